// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>
#include <cstdint>

// The probe's answer, also its exit status.
enum VolAnswer : int {
  volJffs2 = 0,
  volNotJffs2 = 1,
};

// Stream state. The answer rests on the first byte that is not 0xFF: its
// stream offset must be a multiple of 8 and it must open the JFFS2 node magic
// 0x1985, stored little-endian (0x85 0x19); the two bytes may arrive apart.
struct VolProbe {
  enum Stage { scanning, wantSecondMagicByte, decided };
  Stage stage = scanning;
  VolAnswer answer = volNotJffs2;
  std::uint64_t offset = 0;  // stream offset of the next byte fed
};

// Returns true once the answer is known; later bytes change nothing.
bool feedVolProbe(VolProbe& probe, const std::uint8_t* bytes, std::size_t count);

// The answer at the end of input (or when reading fails: volNotJffs2 unless
// already decided).
VolAnswer finishVolProbe(const VolProbe& probe);

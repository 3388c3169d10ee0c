// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "volstream.h"

#include <array>
#include <cstring>

namespace {

// Judges a stream by its first byte that is not 0xFF, keeping only a stage, an answer and an
// offset between calls. feedVolProbe skips erased bytes, then settles the answer through decide,
// or waits for one more byte when a chunk ends inside the magic. finishVolProbe answers
// volNotJffs2 for a stream that ended undecided.
constexpr std::size_t erasedSize = 4096;
constexpr std::array<std::uint8_t, erasedSize> makeErased() {
  std::array<std::uint8_t, erasedSize> region{};
  for (auto& byte : region) byte = 0xFF;
  return region;
}
constexpr std::array<std::uint8_t, erasedSize> erased = makeErased();

// Index of the first byte that is not 0xFF, or `count` when there is none.
// Erased flash is passed over a block at a time.
std::size_t firstProgrammed(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  while (at < count) {
    std::size_t length = count - at;
    if (length > erasedSize) length = erasedSize;
    // A mismatch only shows that this block holds a programmed byte; the loop below finds which.
    if (std::memcmp(bytes + at, erased.data(), length) != 0) break;
    at += length;
  }
  while (at < count && bytes[at] == 0xFF) ++at;
  return at;
}

void decide(VolProbe& probe, VolAnswer answer) {
  probe.stage = VolProbe::decided;
  probe.answer = answer;
}

}  // namespace

bool feedVolProbe(VolProbe& probe, const std::uint8_t* bytes, std::size_t count) {
  if (probe.stage == VolProbe::decided || count == 0) return probe.stage == VolProbe::decided;
  if (probe.stage == VolProbe::wantSecondMagicByte) {
    decide(probe, bytes[0] == 0x19 ? volJffs2 : volNotJffs2);
    return true;
  }
  const std::size_t at = firstProgrammed(bytes, count);
  if (at == count) {
    probe.offset += count;
    return false;
  }
  // Alignment counts from the start of the stream, not of the chunk: offset 4097 with at 7 gives
  // 4104, a multiple of 8.
  if ((probe.offset + at) % 8 != 0 || bytes[at] != 0x85) {
    decide(probe, volNotJffs2);
  } else if (at + 1 < count) {
    decide(probe, bytes[at + 1] == 0x19 ? volJffs2 : volNotJffs2);
  } else {
    probe.stage = VolProbe::wantSecondMagicByte;
    probe.offset += count;
  }
  return probe.stage == VolProbe::decided;
}

VolAnswer finishVolProbe(const VolProbe& probe) {
  return probe.stage == VolProbe::decided ? probe.answer : volNotJffs2;
}

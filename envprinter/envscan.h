// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#pragma once

#include <cstddef>
#include <cstdint>

#include "envrecords.h"

// Geometry of the environment area: two copies of 128 KiB each.
constexpr std::size_t envBlockSize = 0x20000;
constexpr int envBlockCount = 2;

// One layout test that passed, in the order the tests were made.
struct EnvLayoutFound {
  int version;           // 1 or 2
  std::uint32_t offset;  // the block's offset in the dump
};

struct EnvScan {
  // Variables of the current valid block, read from the dump, which must
  // outlive it; a count of 0 when no block is valid.
  EnvParameterList current;
  // At most both layouts of both blocks.
  EnvLayoutFound found[2 * envBlockCount];
  int foundCount = 0;
};

// Tests the first two blocks of a dump in both layouts and chooses the current
// valid block. Reports nothing itself: the caller decides what to say.
EnvScan scanEnvBlocks(const std::uint8_t* dump, std::size_t size);

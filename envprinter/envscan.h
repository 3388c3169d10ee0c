#pragma once

#include <cstddef>
#include <cstdint>

#include "envrecords.h"

// Geometry of the environment area: two copies of 128 KiB each.
constexpr std::size_t envBlockSize = 0x20000;
constexpr int envBlockCount = 2;

// Tests the first two blocks of a dump in both layouts and fills `current` with
// the variables of the current valid block. Returns false when no block is
// valid. With `verbose`, each layout found is reported on standard error.
bool scanEnvBlocks(const std::uint8_t* dump, std::size_t size, bool verbose,
                   EnvParameterList& current);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "envscan.h"

#include "crc32.h"

namespace {

// Both layouts start with a little-endian CRC-32 of their data area. Version 1:
// data from offset 4. Version 2: a flag byte at offset 4 (outside the CRC, so
// the bootloader can flip it cheaply), data from offset 5.
constexpr std::size_t crcOffset = 0;
constexpr std::size_t flagOffset = 4;

struct EnvSlot {
  EnvParameterList parameters;  // valid when it has variables
  std::uint8_t mark = 0;        // higher wins between two valid blocks
};

std::uint32_t loadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool isErased(const std::uint8_t* p, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// One layout test: checksum, then decode only on a match.
bool tryLayout(const std::uint8_t* block, std::size_t dataOffset, EnvParameterList& fresh) {
  const std::size_t dataLength = envBlockSize - dataOffset;
  if (computeCrc32(block + dataOffset, dataLength) != loadLe32(block + crcOffset)) return false;
  return parseEnvRecords(block + dataOffset, dataLength, fresh) > 0;
}

}  // namespace

EnvScan scanEnvBlocks(const std::uint8_t* dump, std::size_t size) {
  EnvScan scan;
  EnvSlot slots[envBlockCount];
  std::size_t blocks = size / envBlockSize;
  if (blocks > envBlockCount) blocks = envBlockCount;

  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint8_t* block = dump + i * envBlockSize;
    const auto offset = static_cast<std::uint32_t>(i * envBlockSize);
    if (isErased(block, envBlockSize)) continue;

    EnvParameterList fresh;
    if (tryLayout(block, flagOffset + 1, fresh)) {
      scan.found[scan.foundCount++] = EnvLayoutFound{2, offset};
      slots[i].parameters = fresh;
      slots[i].mark = block[flagOffset] ? block[flagOffset] : 1;
    }
    // Made even after a version 2 match: when both pass, version 1 stands.
    if (tryLayout(block, flagOffset, fresh)) {
      scan.found[scan.foundCount++] = EnvLayoutFound{1, offset};
      slots[i].parameters = fresh;
      slots[i].mark = 1;
    }
  }

  const bool valid0 = slots[0].parameters.count > 0;
  const bool valid1 = slots[1].parameters.count > 0;
  if (valid0 || valid1) {
    const int chosen = (valid1 && (!valid0 || slots[0].mark < slots[1].mark)) ? 1 : 0;
    scan.current = slots[chosen].parameters;
  }
  return scan;
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "envfixture.h"

#include <zlib.h>

namespace envfixture {

// With {"a=1"} and length 8 the result is "a=1" and five NULs: the first ends the record, the
// second ends the list. Records longer than length in total are cut off by the resize.
std::string dataArea(const std::vector<std::string>& records, std::size_t length) {
  std::string area;
  for (const auto& record : records) {
    area += record;
    area += '\0';
  }
  area.resize(length, '\0');
  return area;
}

std::uint32_t zlibCrc(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + offset),
            static_cast<uInt>(bytes.size() - offset)));
}

namespace {
// Fills the first four bytes with the CRC of everything from covered onwards, lowest byte first:
// 0xCBF43926 is stored as 26 39 F4 CB.
std::string withCrc(std::string block, std::size_t covered) {
  const std::uint32_t crc = zlibCrc(block, covered);
  for (int i = 0; i < 4; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
  return block;
}
}  // namespace

std::string blockV1(const std::vector<std::string>& records) {
  return withCrc(std::string(4, '\0') + dataArea(records, blockSize - 4), 4);
}

std::string blockV2(std::uint8_t flag, const std::vector<std::string>& records) {
  // The flag lies outside the checksum, so a test can change it and keep the block valid.
  return withCrc(std::string(4, '\0') + static_cast<char>(flag) + dataArea(records, blockSize - 5),
                 5);
}

std::string erasedBlock() { return std::string(blockSize, '\xFF'); }

}  // namespace envfixture

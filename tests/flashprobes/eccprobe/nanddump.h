// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Raw NAND dumps for the tests: 2048-byte pages, each followed by its 64-byte
// OOB area laid out as real controllers lay it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nanddump {

constexpr std::size_t pageSize = 2048;
constexpr std::size_t oobSize = 64;
constexpr std::size_t recordSize = pageSize + oobSize;

enum class Page {
  Erased,    // never programmed: all 0xFF
  DataOnly,  // data written, OOB left erased (no ECC)
  OobOnly,   // only OOB written (e.g. a clean marker on an erased page)
  Hamming,   // 1-bit hamming: 3 ECC bytes per 512-byte sector in OOB 1 to 12
  Bch8,      // BCH8: 14 ECC bytes per sector in OOB 2 to 57, 58 to 63 erased
  Other,     // software ECC: 24 bytes at the end of OOB, 40 to 63
};

// Bytes that look like data or ECC: random, never all 0xFF over a few bytes.
inline void scribble(std::string& bytes, std::size_t from, std::size_t to, std::mt19937& random) {
  for (std::size_t i = from; i < to; ++i) bytes[i] = static_cast<char>(random() & 0xFF);
  bytes[to - 1] = static_cast<char>(0x5A);  // the region's last byte is surely programmed
}

inline std::string record(Page kind, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(recordSize, '\xFF');
  const bool data = kind != Page::Erased && kind != Page::OobOnly;
  if (data) scribble(bytes, 0, pageSize, random);
  switch (kind) {
    case Page::Erased:
    case Page::DataOnly:
      break;
    case Page::OobOnly:
      scribble(bytes, pageSize + 8, pageSize + 16, random);
      break;
    case Page::Hamming:
      scribble(bytes, pageSize + 1, pageSize + 13, random);
      break;
    case Page::Bch8:
      scribble(bytes, pageSize + 2, pageSize + 58, random);
      break;
    case Page::Other:
      scribble(bytes, pageSize + 40, pageSize + 64, random);
      break;
  }
  return bytes;
}

inline std::string dump(const std::vector<Page>& pages) {
  std::string bytes;
  unsigned seed = 1;
  for (Page page : pages) bytes += record(page, seed++);
  return bytes;
}

inline std::vector<Page> repeat(Page page, std::size_t count) {
  return std::vector<Page>(count, page);
}

inline std::vector<Page> operator+(std::vector<Page> first, const std::vector<Page>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace nanddump

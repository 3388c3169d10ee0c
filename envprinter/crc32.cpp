// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "crc32.h"

std::uint32_t computeCrc32(const std::uint8_t* data, std::size_t length) {
  // Built at first use rather than stored: 1 KiB less in the executable.
  static std::uint32_t table[256];
  static bool tableReady = false;
  if (!tableReady) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    tableReady = true;
  }
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFU;
}

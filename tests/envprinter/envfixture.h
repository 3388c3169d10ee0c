// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Environment dumps built for tests; checksums come from zlib, not from the
// program under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace envfixture {

constexpr std::size_t blockSize = 0x20000;

// A data area: each record followed by its NUL, then NUL padding to `length`.
std::string dataArea(const std::vector<std::string>& records, std::size_t length);

// A layout-1 block (CRC of bytes 4..end) holding `records`.
std::string blockV1(const std::vector<std::string>& records);
// A layout-2 block (flag byte at 4, CRC of bytes 5..end) holding `records`.
std::string blockV2(std::uint8_t flag, const std::vector<std::string>& records);
// A block of 0xFF bytes.
std::string erasedBlock();

std::uint32_t zlibCrc(const std::string& bytes, std::size_t offset);

}  // namespace envfixture

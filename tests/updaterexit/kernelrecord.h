// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Input records built byte by byte from the kernel's documented layout of
// struct input_event (linux/input.h), not from the C library's struct: the
// timestamp as two longs (seconds, then microseconds; 32-bit __sec and __usec
// on 32-bit ARM even with 64-bit time), then __u16 type, __u16 code and
// __s32 value, all in the machine's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are built little-endian");

inline void appendLittleEndian(std::string& bytes, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

// A record for a machine whose long is `longSize` bytes: 16 bytes for 4, 24 for 8.
// The timestamp is filled with a pattern: the program must not look at it.
inline std::string kernelRecord(std::size_t longSize, std::uint16_t type, std::uint16_t code,
                                std::int32_t value) {
  std::string bytes;
  appendLittleEndian(bytes, 0xA5A5A5A5A5A5A5A5U, longSize);  // seconds
  appendLittleEndian(bytes, 0x5A5A5A5A5A5A5A5AU, longSize);  // microseconds
  appendLittleEndian(bytes, type, 2);
  appendLittleEndian(bytes, code, 2);
  appendLittleEndian(bytes, static_cast<std::uint32_t>(value), 4);
  return bytes;
}

// A record of this machine, which is the machine the program under test runs on.
inline std::string machineRecord(std::uint16_t code, std::int32_t value, std::uint16_t type = 1) {
  return kernelRecord(sizeof(long), type, code, value);
}

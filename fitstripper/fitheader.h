// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstdint>

#include "outcome.h"

// The format's own names, kept apart from those of any other code that uses
// them too (a devicetree library beside this one in a test).
namespace fit {

// Flattened devicetree header (format version 17): ten big-endian 32-bit
// fields, kept as the raw bytes read so it can be patched and written back.
struct fdt_header {
  std::uint8_t raw[40];
};

// Byte offsets of the header's fields.
enum class FdtField : unsigned {
  magic = 0,
  totalsize = 4,
  off_dt_struct = 8,
  off_dt_strings = 12,
  off_mem_rsvmap = 16,
  version = 20,
  last_comp_version = 24,
  boot_cpuid_phys = 28,
  size_dt_strings = 32,
  size_dt_struct = 36,
};
// Every field is read and written inside the raw bytes: the last one ends them.
static_assert(static_cast<unsigned>(FdtField::size_dt_struct) + 4 == sizeof fdt_header::raw,
              "the header's last field ends its raw bytes");

constexpr std::uint32_t fdtMagic = 0xd00dfeedU;
constexpr std::uint32_t fdtVersion = 17;

std::uint32_t loadBe32(const std::uint8_t* p);
void storeBe32(std::uint8_t* p, std::uint32_t value);

inline std::uint32_t headerField(const fdt_header& header, FdtField field) {
  return loadBe32(header.raw + static_cast<unsigned>(field));
}
inline void setHeaderField(fdt_header& header, FdtField field, std::uint32_t value) {
  storeBe32(header.raw + static_cast<unsigned>(field), value);
}

// The image as the header check leaves it for the walk.
struct FitImage {
  fdt_header header;
  std::uint64_t fileSize;
};

// Takes the size of the image open on `fd` and tests its header. Returns
// `proceed` or the failure; reads only.
Outcome checkHeader(int fd, FitImage& image);

}  // namespace fit

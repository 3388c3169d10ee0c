// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitheader.h"

#include <sys/stat.h>

#include "fitread.h"

// On the 32-bit device fstat fails (EOVERFLOW) on a file past 2 GiB or
// stamped after 2038 unless both are 64 bits wide.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");
static_assert(sizeof(time_t) == 8, "build with 64-bit time (_TIME_BITS=64)");

namespace fit {

// Converts big-endian words and vets an image's header. The check takes the file size first, then
// reads the raw header, then tests its fields against constants and that size; the first failing
// test decides the outcome.
std::uint32_t loadBe32(const std::uint8_t* p) {
  // Widened before the shift: a top byte such as the magic's 0xd0 would not fit a signed int when
  // shifted by 24.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void storeBe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

Outcome checkHeader(int fd, FitImage& image) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size < 0) return Outcome::cantStat;
  image.fileSize = static_cast<std::uint64_t>(status.st_size);
  // A FIFO or device reports no size: reading it could block for ever.
  if (image.fileSize < sizeof image.header.raw) return Outcome::shortHeader;
  const ReadResult read = readAt(fd, image.fileSize, 0, image.header.raw, sizeof image.header.raw);
  if (read.failed || read.count != sizeof image.header.raw) return Outcome::shortHeader;
  const fdt_header& header = image.header;
  if (headerField(header, FdtField::magic) != fdtMagic) return Outcome::badMagic;
  if (headerField(header, FdtField::version) != fdtVersion) return Outcome::badVersion;
  // An exact match is needed, so trailing bytes are refused as well as a cut file.
  if (headerField(header, FdtField::totalsize) != image.fileSize) return Outcome::sizeMismatch;
  // Summed in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass the test below.
  const std::uint64_t stringsEnd = std::uint64_t{headerField(header, FdtField::off_dt_strings)} +
                                   headerField(header, FdtField::size_dt_strings);
  if (stringsEnd > image.fileSize) return Outcome::badOffsets;
  return Outcome::proceed;
}

}  // namespace fit

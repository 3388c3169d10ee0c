// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Test fixtures for fitslim: a builder of flattened devicetree images, dtc
// for real ones, the output a run is expected to print, and the shared shell
// helpers for cases that need a mount namespace or another user.
#pragma once

#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

namespace fitimage {

// Header field offsets, where the devicetree library's header record has them.
enum Field : unsigned {
  magic = offsetof(::fdt_header, magic),
  totalsize = offsetof(::fdt_header, totalsize),
  off_dt_struct = offsetof(::fdt_header, off_dt_struct),
  off_dt_strings = offsetof(::fdt_header, off_dt_strings),
  off_mem_rsvmap = offsetof(::fdt_header, off_mem_rsvmap),
  version = offsetof(::fdt_header, version),
  last_comp_version = offsetof(::fdt_header, last_comp_version),
  boot_cpuid_phys = offsetof(::fdt_header, boot_cpuid_phys),
  size_dt_strings = offsetof(::fdt_header, size_dt_strings),
  size_dt_struct = offsetof(::fdt_header, size_dt_struct),
};

std::uint32_t getBe32(const std::string& bytes, std::uint64_t offset);
void setBe32(std::string& bytes, std::uint64_t offset, std::uint32_t value);
std::string be32(std::uint32_t value);

// Builds a version-17 image: header, the memory reservation map, then the
// structure and strings blocks (or strings first; or the map last, as the
// format allows and dtc never does). One property value may be a hole, so
// that images of gigabytes stay sparse files.
struct FdtBuilder {
  struct Reservation {
    std::uint64_t address;
    std::uint64_t size;
  };
  std::string structure;
  std::string strings;
  std::size_t holeAt = 0;
  std::uint64_t holeLength = 0;
  bool stringsFirst = false;
  std::vector<Reservation> reservations;
  bool reservationsLast = false;  // behind the strings block, at a multiple of 8

  FdtBuilder& beginNode(const std::string& name);
  FdtBuilder& endNode();
  FdtBuilder& token(std::uint32_t value);
  FdtBuilder& raw(const std::string& bytes);
  // Returns the offset of the value within the structure block.
  std::uint64_t property(const std::string& name, const std::string& value);
  std::uint64_t property(const std::string& name, const std::string& value,
                         std::uint32_t lengthField);
  std::uint64_t sparseProperty(const std::string& name, std::uint64_t length);
  std::uint32_t nameOffset(const std::string& name);
  std::uint64_t structSize() const { return structure.size() + holeLength; }
};

struct BuiltImage {
  std::string head;  // everything before the hole
  std::uint64_t holeLength = 0;
  std::string tail;  // everything after it
  std::uint64_t structOffset = 0;
  std::uint64_t size() const { return head.size() + holeLength + tail.size(); }
  std::string bytes() const;  // only for images without a large hole
};

BuiltImage build(const FdtBuilder& builder);
// Writes the image, leaving its hole unwritten (a sparse file).
void writeImage(const std::string& path, const BuiltImage& image);

// What fitslim prints on standard output, in order: the Filesize line, the
// lines that -v adds, the success line. Each is made from the image and the
// format's rules, never from the program's own code.
struct Trace {
  std::string text;
  // From the header's totalsize and off_dt_strings, and the file's size.
  Trace& filesize(const std::string& header, std::uint64_t fileSize);
  Trace& filesize(const std::string& image) { return filesize(image, image.size()); }
  // A node: the data properties met so far, its depth, and its name's last
  // padded word read big-endian.
  Trace& node(int dataCount, int depth, const std::string& name);
  Trace& property(const std::string& name, std::uint64_t length);
  Trace& found();
  // A removal: the tail of `rest` bytes moves from `src` to `dst` in chunks of
  // 64 KiB, then the length, the header and the file's size are set.
  Trace& removal(std::uint64_t dst, std::uint64_t src, std::uint64_t rest);
  Trace& stolen(std::uint64_t alignedLength, int index);
};

// Compiles devicetree source with dtc in `dir` (so /incbin/ finds files there).
std::string compileDts(const std::string& dir, const std::string& source);

using testsupport::commandLine;
using testsupport::runShell;
using testsupport::shellQuote;

std::string randomBytes(std::size_t length, unsigned seed);

}  // namespace fitimage

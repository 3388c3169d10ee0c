// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitimage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace fitimage {

// Each byte is widened through uint8_t first, because a char of 0x80 or more may be negative and
// would spread one bits over the higher bytes. The bytes 00 00 00 11 (hex) give 17. at() throws
// std::out_of_range when fewer than four bytes follow offset.
std::uint32_t getBe32(const std::string& bytes, std::uint64_t offset) {
  std::uint32_t value = 0;
  for (std::uint64_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<std::uint8_t>(bytes.at(static_cast<std::size_t>(offset + i)));
  return value;
}

// Overwrites four bytes in place with shifts of 24, 16, 8 and 0, and never grows the string. A
// position past the end throws, so the caller sizes the buffer first, as be32 and build do.
void setBe32(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
  for (std::uint64_t i = 0; i < 4; ++i)
    bytes.at(static_cast<std::size_t>(offset + i)) = static_cast<char>(value >> (24 - 8 * i));
}

std::string be32(std::uint32_t value) {
  std::string bytes(4, '\0');
  setBe32(bytes, 0, value);
  return bytes;
}

namespace {
// Ten 32-bit fields, so 40 bytes; the offsets in build count from here.
constexpr std::uint64_t headerSize = sizeof(::fdt_header);

// Rounds up to a multiple of 4 with zero bytes: 5 bytes become 8, while 4 stay 4 and an empty
// string stays empty.
std::string padded(std::string bytes) {
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  return bytes;
}
}  // namespace

// The name's NUL is added before padding, so even the root's empty name takes a whole word and its
// node opens with 8 bytes. Nesting is not tracked; the caller balances it with endNode.
FdtBuilder& FdtBuilder::beginNode(const std::string& name) {
  structure += be32(1) + padded(name + '\0');
  return *this;
}

FdtBuilder& FdtBuilder::endNode() { return token(2); }

// Appends any word unchecked, which is how callers write the closing token 9 themselves.
FdtBuilder& FdtBuilder::token(std::uint32_t value) {
  structure += be32(value);
  return *this;
}

FdtBuilder& FdtBuilder::raw(const std::string& bytes) {
  structure += bytes;
  return *this;
}

// Returns the offset of an equal name already stored, or appends it. The comparison takes in the
// NUL, so "data" does not match the start of a longer name. The walk steps from NUL to NUL and
// therefore needs each stored name to end in one.
std::uint32_t FdtBuilder::nameOffset(const std::string& name) {
  const std::string key = name + '\0';
  for (std::size_t at = 0; at < strings.size();) {
    const std::size_t end = strings.find('\0', at);
    if (strings.compare(at, end + 1 - at, key) == 0) return static_cast<std::uint32_t>(at);
    at = end + 1;
  }
  strings += key;
  return static_cast<std::uint32_t>(strings.size() - key.size());
}

std::uint64_t FdtBuilder::property(const std::string& name, const std::string& value) {
  return property(name, value, static_cast<std::uint32_t>(value.size()));
}

// lengthField is written as given and may disagree with the value, whose own size decides the
// padding. The offset is taken after the three header words and counts an earlier hole through
// structSize(): behind an empty-named root node it is 8 + 12 = 20.
std::uint64_t FdtBuilder::property(const std::string& name, const std::string& value,
                                   std::uint32_t lengthField) {
  structure += be32(3) + be32(lengthField) + be32(nameOffset(name));
  const std::uint64_t at = structSize();
  structure += padded(value);
  return at;
}

// Records where the hole goes instead of storing bytes. The length word keeps the exact length
// while the hole is rounded up to 4, so 5 gives a hole of 8. A length of 0 leaves no hole, as
// holeLength also serves as the flag.
std::uint64_t FdtBuilder::sparseProperty(const std::string& name, std::uint64_t length) {
  if (holeLength) throw std::logic_error("one hole per image");
  structure += be32(3) + be32(static_cast<std::uint32_t>(length)) + be32(nameOffset(name));
  holeAt = structure.size();
  holeLength = (length + 3) / 4 * 4;
  return holeAt;
}

std::string BuiltImage::bytes() const {
  return head + std::string(static_cast<std::size_t>(holeLength), '\0') + tail;
}

// Offsets are computed first, then the blocks are joined in the same order; the two parts must
// change together. By default, with no reservations, the structure starts at 40 + 16 = 56.
BuiltImage build(const FdtBuilder& b) {
  if (b.stringsFirst && b.reservationsLast) throw std::logic_error("one block moved at a time");
  std::string rsvmap;
  for (const FdtBuilder::Reservation& r : b.reservations)
    rsvmap += be32(static_cast<std::uint32_t>(r.address >> 32)) + be32(static_cast<std::uint32_t>(r.address)) +
              be32(static_cast<std::uint32_t>(r.size >> 32)) + be32(static_cast<std::uint32_t>(r.size));
  // A reservation of address 0 and size 0 ends the map, so it takes 16 bytes even when there are
  // no entries.
  rsvmap += std::string(16, '\0');
  // Padding keeps a structure block that follows the strings on a 4-byte boundary. The header's
  // strings size below still gives the unpadded length.
  const std::string strings = b.stringsFirst ? padded(b.strings) : b.strings;
  const std::uint64_t front = b.reservationsLast ? 0 : rsvmap.size();
  const std::uint64_t structOffset = headerSize + front + (b.stringsFirst ? strings.size() : 0);
  const std::uint64_t stringsOffset = b.stringsFirst ? headerSize + front : structOffset + b.structSize();
  const std::uint64_t stringsEnd = stringsOffset + strings.size();
  // Rounds up to 8, as the map holds 64-bit values: strings ending at 61 put it at 64, behind 3
  // bytes of padding.
  const std::uint64_t rsvmapOffset = b.reservationsLast ? (stringsEnd + 7) / 8 * 8 : headerSize;
  const std::string rsvmapPad(static_cast<std::size_t>(b.reservationsLast ? rsvmapOffset - stringsEnd : 0), '\0');
  const std::uint64_t total = headerSize + rsvmap.size() + rsvmapPad.size() + strings.size() + b.structSize();
  std::string header(static_cast<std::size_t>(headerSize), '\0');
  setBe32(header, magic, 0xd00dfeed);
  setBe32(header, totalsize, static_cast<std::uint32_t>(total));
  setBe32(header, off_dt_struct, static_cast<std::uint32_t>(structOffset));
  setBe32(header, off_dt_strings, static_cast<std::uint32_t>(stringsOffset));
  setBe32(header, off_mem_rsvmap, static_cast<std::uint32_t>(rsvmapOffset));
  setBe32(header, version, 17);
  setBe32(header, last_comp_version, 16);
  setBe32(header, size_dt_strings, static_cast<std::uint32_t>(b.strings.size()));
  setBe32(header, size_dt_struct, static_cast<std::uint32_t>(b.structSize()));

  BuiltImage image;
  image.structOffset = structOffset;
  // With a hole, the structure is split at holeAt; without one, all of it is in before and after
  // is empty.
  const std::string before = b.structure.substr(0, b.holeLength ? b.holeAt : b.structure.size());
  const std::string after = b.holeLength ? b.structure.substr(b.holeAt) : std::string();
  if (b.stringsFirst) {
    image.head = header + rsvmap + strings + before;
    image.tail = after;
  } else if (b.reservationsLast) {
    image.head = header + before;
    image.tail = after + strings + rsvmapPad + rsvmap;
  } else {
    image.head = header + rsvmap + before;
    image.tail = after + strings;
  }
  image.holeLength = b.holeLength;
  return image;
}

// The two parts are written at their final positions and the gap between them is never touched, so
// the file system can keep it unallocated.
void writeImage(const std::string& path, const BuiltImage& image) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // A short write counts as a failure too, since the result must equal the full size.
  const auto put = [&](const std::string& bytes, std::uint64_t at) {
    if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) !=
                              static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot write " + path);
  };
  put(image.head, 0);
  put(image.tail, image.head.size() + image.holeLength);
  // Sets the full size even when tail is empty and the file would otherwise end before its hole.
  if (ftruncate(fd, static_cast<off_t>(image.size())) != 0 || close(fd) != 0)
    throw std::runtime_error("cannot size " + path);
}

Trace& Trace::filesize(const std::string& header, std::uint64_t fileSize) {
  text += "Filesize: " + std::to_string(fileSize) + ", totalsize: " + std::to_string(getBe32(header, totalsize)) +
          ", off_dt_strings: " + std::to_string(getBe32(header, off_dt_strings)) + "\n";
  return *this;
}

// The last word is taken after padding: "images" becomes 8 bytes ending in "es" and two zeros, so
// len is 0x65730000 = 1702035456. The empty root name gives 0.
Trace& Trace::node(int dataCount, int depth, const std::string& name) {
  const std::string field = padded(name + '\0');
  text += std::to_string(dataCount) + " FDT_BEGIN_NODE depth=" + std::to_string(depth) +
          ", len=" + std::to_string(getBe32(field, field.size() - 4)) + "\n";
  return *this;
}

Trace& Trace::property(const std::string& name, std::uint64_t length) {
  text += "name: " + name + " (len " + std::to_string(length) + ")\n";
  return *this;
}

Trace& Trace::found() {
  text += "Found right key word position\n";
  return *this;
}

// The progress lines are cumulative: a rest of 140000 gives 65536, 131072 and 140000. A rest of 0
// gives no progress line, but the three closing lines remain.
Trace& Trace::removal(std::uint64_t dst, std::uint64_t src, std::uint64_t rest) {
  text += "dst = " + std::to_string(dst) + ", src = " + std::to_string(src) + ", rest = " + std::to_string(rest) +
          "\n";
  for (std::uint64_t moved = 0; moved < rest;) {
    moved = std::min<std::uint64_t>(moved + 65536, rest);
    text += "Moved " + std::to_string(moved) + " of " + std::to_string(rest) + " bytes\n";
  }
  text += "Write new length\nWrite new header\nTruncate file\n";
  return *this;
}

Trace& Trace::stolen(std::uint64_t alignedLength, int index) {
  text += "Successfully steal " + std::to_string(alignedLength) + " bytes on container " + std::to_string(index) +
          "\n";
  return *this;
}

// The file names are fixed, so a second call with the same dir replaces the first call's files. A
// dtc failure throws with the source in the message.
std::string compileDts(const std::string& dir, const std::string& source) {
  testsupport::writeFile(dir + "/image.dts", source);
  const testsupport::RunResult r = runShell("dtc -q -I dts -O dtb -o " + shellQuote(dir + "/image.dtb") + " " +
                                            shellQuote(dir + "/image.dts"));
  if (r.status != 0) throw std::runtime_error("dtc failed: " + testsupport::describe(r) + "\n" + source);
  return testsupport::readFile(dir + "/image.dtb");
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on any platform and
// failures can be repeated.
std::string randomBytes(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace fitimage

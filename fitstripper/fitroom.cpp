// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitroom.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fitremove.h"
#include "format.h"

namespace fit {

namespace {

// File systems that compress and write every change out of place: a byte
// written takes new flash until garbage collection frees its old copy. Each
// node of data they write carries a header, one per page of up to 4 KiB.
//
// Besides what statfs reports free, a margin the file system keeps for
// itself: for JFFS2, erase blocks its garbage collector needs to move live
// nodes into, and the unused ends of blocks that a node does not fit into.
constexpr std::uint64_t jffs2Margin = std::uint64_t{512} * 1024;
// For UBIFS, LEBs that its journal heads and index updates take while the
// move writes, beyond the budget its statfs already keeps back.
constexpr std::uint64_t ubifsMargin = std::uint64_t{512} * 1024;

struct OutOfPlace {
  std::uint64_t type;        // statfs f_type
  std::uint64_t nodeHeader;  // bytes of header per data node
  std::uint64_t margin;
};
const OutOfPlace outOfPlaceSystems[] = {
    {0x72b6, 68, jffs2Margin},       // JFFS2: struct jffs2_raw_inode
    {0x24051905, 48, ubifsMargin},   // UBIFS: struct ubifs_data_node
};
constexpr std::uint64_t nodeDataSize = 4096;
constexpr std::uint64_t largestNodeHeader = 68;  // JFFS2's

// File systems that copy on write: every byte the move writes takes a new
// block, and the old extents stay referenced until the truncate. So the tail's
// whole length is new space, whatever the value's. Measured on a 300 MiB
// loop-mounted btrfs (kernel 6.18, 4 KiB blocks), a tail of 2 MiB needed
// between 128 and 144 KiB above its length, one of 8 MiB between 512 and
// 576 KiB, one of 32 MiB less than 64 KiB: until writeback, each chunk the
// move writes at an offset that is not block-aligned reserves one block more
// than it holds (1/16 of a 64 KiB chunk). So: one block per chunk, and a
// margin for the file system's own trees. Others that copy every write are
// taken to behave so. XFS copies only extents that are shared (reflinked)
// and was seen to strip with 336 KiB free: the in-place rule holds there.
constexpr std::uint64_t copyOnWriteMargin = std::uint64_t{256} * 1024;
const std::uint64_t copyOnWriteSystems[] = {
    0x9123683e,  // btrfs
    0xca451a4e,  // bcachefs
    0x2fc12fc1,  // ZFS
};

// An overlay reports its own type with the free space of its upper layer,
// where every file written lives once copied up (opening it for writing
// does that), so the upper layer's type decides.
constexpr std::uint64_t overlayType = 0x794c7630;
constexpr std::uint64_t largestMargin = std::max(jffs2Margin, std::max(ubifsMargin, copyOnWriteMargin));

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t roundDown(std::uint64_t value, std::uint64_t block) { return value / block * block; }
std::uint64_t roundUp(std::uint64_t value, std::uint64_t block) {
  return value / block * block + (value % block ? block : 0);
}
std::uint64_t pieces(std::uint64_t length, std::uint64_t piece) { return roundUp(length, piece) / piece; }

// The magic numbers are 32 bits; a 32-bit C library's f_type is a signed int,
// which would stretch those from 0x80000000 up (btrfs's) into other numbers.
std::uint64_t typeOf(const struct statfs& fileSystem) { return static_cast<std::uint32_t>(fileSystem.f_type); }

// Bytes of whole blocks that the holes in [from, to) take once written, with
// one block more for each run to map it. False when the file system cannot
// say where its holes are.
bool holeBlocks(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t block, std::uint64_t& bytes) {
  bytes = 0;
  for (std::uint64_t at = from; at < to;) {
    off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno != ENXIO) return false;
    // ENXIO: no data from here to the end of the file.
    const std::uint64_t dataAt = data < 0 ? to : std::min(static_cast<std::uint64_t>(data), to);
    if (dataAt > at) bytes += roundUp(dataAt, block) - roundDown(at, block) + block;
    if (dataAt >= to) break;
    const off_t hole = lseek(fd, static_cast<off_t>(dataAt), SEEK_HOLE);
    if (hole < 0) return false;
    if (static_cast<std::uint64_t>(hole) <= dataAt) break;  // a file system that cannot tell
    at = static_cast<std::uint64_t>(hole);
  }
  return true;
}

// One line of the mount table at a time. A line is at most a few paths of
// PATH_MAX, escaped; one longer than this is passed over, and an overlay whose
// line it was falls back to the most demanding rule. Static, so nothing is
// allocated for it.
char mountLine[16384];

// The mount table, read a buffer at a time.
struct LineReader {
  int fd;
  char buffer[4096];
  std::size_t used = 0;
  std::size_t next = 0;
  bool ended = false;
};
// Reads the next line into mountLine, without its newline; `whole` is false
// when it was cut to fit. False at the end of the table or on a read error.
bool nextLine(LineReader& reader, std::size_t& length, bool& whole) {
  length = 0;
  whole = true;
  for (;;) {
    while (reader.next < reader.used) {
      const char c = reader.buffer[reader.next++];
      if (c == '\n') return true;
      if (length < sizeof mountLine - 1) mountLine[length++] = c;
      else whole = false;
    }
    if (reader.ended) return length > 0;
    ssize_t count;
    do count = read(reader.fd, reader.buffer, sizeof reader.buffer);
    while (count < 0 && errno == EINTR);
    if (count <= 0) reader.ended = true;
    reader.used = count > 0 ? static_cast<std::size_t>(count) : 0;
    reader.next = 0;
  }
}

// The field of `line` after `count` spaces, up to the next space; its length.
const char* field(const char* line, std::size_t length, int count, std::size_t& fieldLength) {
  std::size_t at = 0;
  for (; count > 0 && at < length; ++at)
    if (line[at] == ' ') --count;
  std::size_t end = at;
  while (end < length && line[end] != ' ') ++end;
  fieldLength = end - at;
  return line + at;
}

bool equals(const char* text, std::size_t length, const char* wanted) {
  return length == std::strlen(wanted) && std::memcmp(text, wanted, length) == 0;
}

// The mount table escapes a space, tab, newline, backslash (and in options a
// comma) as a backslash and three octal digits. Writes a NUL-terminated path
// into `path`; false when it does not fit.
bool unescape(const char* text, std::size_t length, char* path, std::size_t size) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (out + 1 >= size) return false;
    if (text[i] == '\\' && i + 3 < length && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      path[out++] = static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      path[out++] = text[i];
    }
  }
  path[out] = '\0';
  return true;
}

// The upperdir option (unescaped into `path`) of the overlay mount whose line
// is in mountLine; false when it has none.
bool upperOption(std::size_t length, char* path, std::size_t size) {
  // ID parent major:minor root mount-point options [optional...] - type source super-options
  const char* separator = nullptr;
  for (std::size_t at = 0; at + 3 <= length; ++at)
    if (std::memcmp(mountLine + at, " - ", 3) == 0) {
      separator = mountLine + at;
      break;
    }
  if (!separator) return false;
  const char* after = separator + 3;
  const std::size_t rest = length - static_cast<std::size_t>(after - mountLine);
  std::size_t typeLength, optionsLength;
  const char* type = field(after, rest, 0, typeLength);
  const char* options = field(after, rest, 2, optionsLength);
  if (!equals(type, typeLength, "overlay")) return false;
  const char key[] = "upperdir=";
  const std::size_t keyLength = sizeof key - 1;
  for (std::size_t at = 0; at < optionsLength;) {
    std::size_t end = at;
    while (end < optionsLength && options[end] != ',') ++end;
    if (end - at >= keyLength && std::memcmp(options + at, key, keyLength) == 0)
      return unescape(options + at + keyLength, end - at - keyLength, path, size);
    at = end + 1;
  }
  return false;
}

// The mount ID of the file open on `fd` (its mount, so the overlay's for a
// file seen through one), as the kernel writes it in the descriptor's fdinfo
// since Linux 3.15; false when that cannot be read. Not statx's: an emulator
// may claim that field and leave it 0.
bool mountId(int fd, char* id, std::size_t size) {
  char path[40];
  // Fits: the prefix and at most 10 digits.
  (void)formatText(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  LineReader reader{};
  reader.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (reader.fd < 0) return false;
  bool found = false;
  std::size_t length;
  bool whole;
  const char key[] = "mnt_id:";
  while (!found && nextLine(reader, length, whole)) {
    if (length < sizeof key - 1 || std::memcmp(mountLine, key, sizeof key - 1) != 0) continue;
    std::size_t at = sizeof key - 1, out = 0;
    while (at < length && (mountLine[at] == ' ' || mountLine[at] == '\t')) ++at;
    while (at < length && out + 1 < size && mountLine[at] >= '0' && mountLine[at] <= '9') id[out++] = mountLine[at++];
    id[out] = '\0';
    found = out > 0 && at == length;
  }
  close(reader.fd);
  return found;
}

// The upperdir of the overlay mount that holds the file open on `fd`, found
// by its mount ID in the mount table; false when there is none to be found.
bool upperDirectory(int fd, char* path, std::size_t size) {
  char id[24];
  if (!mountId(fd, id, sizeof id)) return false;
  LineReader reader{};
  reader.fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (reader.fd < 0) return false;
  bool found = false;
  std::size_t length;
  bool whole;
  while (nextLine(reader, length, whole)) {
    std::size_t idLength;
    const char* lineId = field(mountLine, length, 0, idLength);
    if (!equals(lineId, idLength, id)) continue;
    found = whole && upperOption(length, path, size);
    break;
  }
  close(reader.fd);
  return found;
}

// The file system of the overlay's upper layer, checked against what the
// overlay reports of it: a path from another mount namespace or root may name
// a different one, or a relative one nothing at all.
bool overlayUpper(int fd, const struct statfs& overlay, struct statfs& upper) {
  char directory[PATH_MAX];
  if (!upperDirectory(fd, directory, sizeof directory) || directory[0] != '/' ||
      statfs(directory, &upper) != 0)
    return false;
  return typeOf(upper) != overlayType && upper.f_blocks == overlay.f_blocks &&
         upper.f_bsize == overlay.f_bsize && upper.f_frsize == overlay.f_frsize;
}

}  // namespace

Outcome checkRoom(int fd, const FitImage& image, const PropertySlot& payload) {
  const std::uint64_t valueEnd = payload.valuePosition + payload.alignedLength;
  const std::uint64_t tailLength = image.fileSize - valueEnd;
  const std::uint64_t newSize = image.fileSize - payload.alignedLength;

  // Every write ends at or below the new size, the header's 40 bytes aside;
  // one that would pass the limit is cut short or stops the program.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < std::max<std::uint64_t>(sizeof image.header.raw, newSize))
    return Outcome::sizeLimitTooLow;

  struct statfs fileSystem {};
  if (fstatfs(fd, &fileSystem) != 0) return Outcome::noFreeSpace;
  bool known = true;
  if (typeOf(fileSystem) == overlayType) {
    struct statfs upper {};
    known = overlayUpper(fd, fileSystem, upper);
    if (known) fileSystem = upper;
  }
  const auto fragment = static_cast<std::uint64_t>(fileSystem.f_frsize > 0 ? fileSystem.f_frsize : 0);
  const auto preferred = static_cast<std::uint64_t>(fileSystem.f_bsize > 0 ? fileSystem.f_bsize : 1);
  const std::uint64_t block = fragment > 0 ? fragment : preferred;
  // The tail lands where the value and the tail itself were; the header and
  // the length field hold non-zero bytes, so they are never holes.
  std::uint64_t needed = 0;
  if (!holeBlocks(fd, payload.valuePosition, payload.valuePosition + tailLength, block, needed))
    return Outcome::noFreeSpace;
  const std::uint64_t type = typeOf(fileSystem);
  for (const OutOfPlace& kind : outOfPlaceSystems) {
    if (type != kind.type) continue;
    // New copies of the tail's bytes go where the value was before any old
    // one is freed: at most as many as the value or the tail is long, none
    // compressed.
    const std::uint64_t written = std::min(payload.alignedLength, tailLength);
    needed += written + pieces(written, nodeDataSize) * kind.nodeHeader + kind.margin;
  }
  bool copiesOnWrite = false;
  for (std::uint64_t kind : copyOnWriteSystems) copiesOnWrite = copiesOnWrite || type == kind;
  if (copiesOnWrite) needed += tailLength + pieces(tailLength, moveChunkSize) * block + copyOnWriteMargin;
  // An upper layer that cannot be found may be any of them: the whole tail
  // written out of place and copied on write, with the largest margin.
  if (!known)
    needed += tailLength + pieces(tailLength, nodeDataSize) * largestNodeHeader +
              pieces(tailLength, moveChunkSize) * block + largestMargin;
  // No blocks at all: a file system without a size limit.
  if (needed == 0 || fileSystem.f_blocks == 0) return Outcome::proceed;
  const auto available = static_cast<std::uint64_t>(fileSystem.f_bavail);
  const std::uint64_t free = available > unlimited / block ? unlimited : available * block;
  return needed <= free ? Outcome::proceed : Outcome::noFreeSpace;
}

}  // namespace fit

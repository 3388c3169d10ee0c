// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitroom.h"

#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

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

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t roundDown(std::uint64_t value, std::uint64_t block) { return value / block * block; }
std::uint64_t roundUp(std::uint64_t value, std::uint64_t block) {
  return value / block * block + (value % block ? block : 0);
}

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
  const auto fragment = static_cast<std::uint64_t>(fileSystem.f_frsize > 0 ? fileSystem.f_frsize : 0);
  const auto preferred = static_cast<std::uint64_t>(fileSystem.f_bsize > 0 ? fileSystem.f_bsize : 1);
  const std::uint64_t block = fragment > 0 ? fragment : preferred;
  // The tail lands where the value and the tail itself were; the header and
  // the length field hold non-zero bytes, so they are never holes.
  std::uint64_t needed = 0;
  if (!holeBlocks(fd, payload.valuePosition, payload.valuePosition + tailLength, block, needed))
    return Outcome::noFreeSpace;
  for (const OutOfPlace& kind : outOfPlaceSystems) {
    if (static_cast<std::uint64_t>(fileSystem.f_type) != kind.type) continue;
    // New copies of the tail's bytes go where the value was before any old
    // one is freed: at most as many as the value or the tail is long, none
    // compressed.
    const std::uint64_t written = std::min(payload.alignedLength, tailLength);
    needed += written + roundUp(written, nodeDataSize) / nodeDataSize * kind.nodeHeader + kind.margin;
  }
  if (needed == 0) return Outcome::proceed;
  const auto available = static_cast<std::uint64_t>(fileSystem.f_bavail);
  const std::uint64_t free = available > unlimited / block ? unlimited : available * block;
  return needed <= free ? Outcome::proceed : Outcome::noFreeSpace;
}

}  // namespace fit

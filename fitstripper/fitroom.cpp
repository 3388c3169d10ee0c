// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitroom.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mounttable.h"
#include "movechunk.h"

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

// The magic numbers are 32 bits, and so is each table's entry: a wider one
// only takes room in the program.
struct OutOfPlace {
  std::uint32_t type;        // statfs f_type
  std::uint32_t nodeHeader;  // bytes of header per data node
  std::uint32_t margin;
};
const OutOfPlace outOfPlaceSystems[] = {
    {0x72b6, 68, jffs2Margin},       // JFFS2: struct jffs2_raw_inode
    {0x24051905, 48, ubifsMargin},   // UBIFS: struct ubifs_data_node
};
constexpr std::uint64_t nodeDataSize = 4096;
constexpr std::uint64_t largestNodeHeader = 68;  // JFFS2's

// File systems that copy on write: every byte the move writes takes a new
// block, and the old extents stay referenced until the truncate, so the tail's
// whole length is new space, whatever the value's. Until writeback, a chunk
// written at an offset that is not block-aligned reserves one block more than
// it holds: one block per chunk. And a margin for the file system's own trees,
// which every copy updates. A file that one of them writes in place
// (FS_NOCOW_FL) does so only where it shares no extent.
constexpr std::uint64_t copyOnWriteMargin = std::uint64_t{256} * 1024;
const std::uint32_t copyOnWriteSystems[] = {
    0x9123683e,  // btrfs
    0xca451a4e,  // bcachefs
    0x2fc12fc1,  // ZFS
};
// File systems that write in place but let files share extents (reflinks,
// which cp makes by default where it can): a shared block that the move
// writes over is copied to a new one, and the other file keeps the old. The
// file says which of its extents it shares (FIEMAP); where it cannot say, on
// these every block the move writes is taken as shared. The copies update the
// same kind of trees as copy-on-write does, so the same margin.
const std::uint32_t sharingSystems[] = {
    0x58465342,  // XFS
    0x7461636f,  // OCFS2
};

// An overlay reports its own type with the figures of its upper layer, where
// every file written lives once copied up (opening it for writing does that),
// so the upper layer's type decides the rule and the overlay's figures the
// room.
constexpr std::uint32_t overlayType = 0x794c7630;
constexpr std::uint64_t largestMargin = std::max(jffs2Margin, std::max(ubifsMargin, copyOnWriteMargin));

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

std::uint64_t roundDown(std::uint64_t value, std::uint64_t block) { return value / block * block; }
std::uint64_t roundUp(std::uint64_t value, std::uint64_t block) {
  return value / block * block + (value % block ? block : 0);
}
std::uint64_t pieces(std::uint64_t length, std::uint64_t piece) { return roundUp(length, piece) / piece; }

template <std::size_t count>
bool listed(const std::uint32_t (&types)[count], std::uint32_t type) {
  for (std::uint32_t listedType : types)
    if (listedType == type) return true;
  return false;
}

// The magic numbers are 32 bits; a 32-bit C library's f_type is a signed int,
// which would stretch those from 0x80000000 up (btrfs's) into other numbers.
std::uint32_t typeOf(const struct statfs& fileSystem) { return static_cast<std::uint32_t>(fileSystem.f_type); }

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

// The request's type as this C library declares ioctl (an unsigned long in
// some, an int in others): the kernel's 32-bit number either way.
template <typename Request>
Request requestOf(int (*)(int, Request, ...));
using IoctlRequest = decltype(requestOf(&ioctl));

// An ioctl on the file, again when a signal interrupts it.
int control(int fd, std::uint32_t request, void* argument) {
  int result;
  do result = ioctl(fd, static_cast<IoctlRequest>(request), argument);
  while (result < 0 && errno == EINTR);
  return result;
}

// A FIEMAP request and room for a few extents behind it; static, so nothing
// is allocated for it. Its fields are copied in and out by their offsets, as
// the request's header ends in a flexible array.
constexpr std::uint32_t extentsPerCall = 32;
alignas(struct fiemap_extent) unsigned char extentRequest[sizeof(struct fiemap) +
                                                          extentsPerCall * sizeof(struct fiemap_extent)];

template <typename Field>
void putField(std::size_t offset, Field value) {
  std::memcpy(extentRequest + offset, &value, sizeof value);
}
template <typename Field>
Field takeField(std::size_t offset) {
  Field value;
  std::memcpy(&value, extentRequest + offset, sizeof value);
  return value;
}

// Adds to `bytes` the whole blocks in [from, to) that the file shares with
// another file (or snapshot), none counted twice: `counted` is the end of
// the last block counted, the ranges asked about one after another upwards.
// False when the file cannot tell.
bool sharedBlocks(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t block, std::uint64_t& counted,
                  std::uint64_t& bytes) {
  for (std::uint64_t at = from; at < to;) {
    std::memset(extentRequest, 0, sizeof extentRequest);
    putField<std::uint64_t>(offsetof(struct fiemap, fm_start), at);
    putField<std::uint64_t>(offsetof(struct fiemap, fm_length), to - at);
    putField<std::uint32_t>(offsetof(struct fiemap, fm_extent_count), extentsPerCall);
    if (control(fd, FS_IOC_FIEMAP, extentRequest) != 0) return false;
    const std::uint32_t mapped =
        std::min(takeField<std::uint32_t>(offsetof(struct fiemap, fm_mapped_extents)), extentsPerCall);
    if (mapped == 0) break;  // holes from here on
    std::uint64_t next = at;
    bool last = false;
    for (std::uint32_t i = 0; i < mapped; ++i) {
      struct fiemap_extent extent {};
      std::memcpy(&extent, extentRequest + sizeof(struct fiemap) + i * sizeof extent, sizeof extent);
      const std::uint64_t end = extent.fe_length > unlimited - extent.fe_logical
                                    ? unlimited
                                    : extent.fe_logical + extent.fe_length;
      const std::uint64_t start = std::max<std::uint64_t>(extent.fe_logical, from), stop = std::min(end, to);
      if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) && start < stop) {
        const std::uint64_t first = std::max(roundDown(start, block), counted);
        const std::uint64_t after = roundUp(stop, block);
        if (after > first) bytes += after - first;
        counted = std::max(counted, after);
      }
      next = std::max(next, end);
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
    }
    if (last || next >= to) break;
    if (next <= at) return false;  // no way forward: it cannot tell
    at = next;
  }
  return true;
}

// The shared blocks among those the removal writes: the header's, the
// length field's and where the tail lands. False when the file cannot tell.
bool sharedBlocksWritten(int fd, const PropertySlot& payload, std::uint64_t to, std::uint64_t block,
                         std::uint64_t& bytes) {
  bytes = 0;
  std::uint64_t counted = 0;
  const std::uint64_t header = sizeof(fdt_header::raw);
  return sharedBlocks(fd, 0, header, block, counted, bytes) &&
         sharedBlocks(fd, payload.lengthPosition, payload.lengthPosition + 4, block, counted, bytes) &&
         sharedBlocks(fd, payload.valuePosition, to, block, counted, bytes);
}

// Whether the file is one that its file system writes in place although it
// copies on write otherwise. False when the flags cannot be read.
bool writtenInPlace(int fd) {
  int flags = 0;
  return control(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL);
}

// The same file system seen twice: every figure that statfs gives of it but
// those an overlay puts in of its own (type, name length, ID, mount flags).
bool sameFigures(const struct statfs& a, const struct statfs& b) {
  return a.f_bsize == b.f_bsize && a.f_frsize == b.f_frsize && a.f_blocks == b.f_blocks &&
         a.f_bfree == b.f_bfree && a.f_bavail == b.f_bavail && a.f_files == b.f_files && a.f_ffree == b.f_ffree;
}

// The type of the file system of the overlay's upper layer. Its folder, as
// the mount table gives it, is the mounter's path: another mount namespace
// or root may find another file system there, or a relative path nothing.
// The overlay's own figures are the upper layer's, so the folder's must be
// those, free counts included. Those move with any write to it and with its
// own background work (garbage collection, commits), so a few looks, each
// taking both back to back. False when the folder cannot be trusted.
bool upperLayerType(int fd, struct statfs& overlay, std::uint32_t& type) {
  char directory[PATH_MAX];
  if (!overlayUpperDirectory(fd, directory, sizeof directory) || directory[0] != '/') return false;
  for (int look = 0; look < 3; ++look) {
    if (look > 0 && fstatfs(fd, &overlay) != 0) return false;
    struct statfs upper {};
    if (statfs(directory, &upper) != 0) return false;
    if (sameFigures(upper, overlay)) {
      type = typeOf(upper);
      return type != overlayType;
    }
  }
  return false;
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
  if (fstatfs(fd, &fileSystem) != 0) return Outcome::fileSystemQueryFailed;
  std::uint32_t type = typeOf(fileSystem);
  // An upper layer that cannot be found or trusted may be any of them.
  const bool known = type != overlayType || upperLayerType(fd, fileSystem, type);
  const auto fragment = static_cast<std::uint64_t>(fileSystem.f_frsize > 0 ? fileSystem.f_frsize : 0);
  const auto preferred = static_cast<std::uint64_t>(fileSystem.f_bsize > 0 ? fileSystem.f_bsize : 1);
  const std::uint64_t block = fragment > 0 ? fragment : preferred;
  // The tail lands where the value and the tail itself were: the move writes
  // [from, to). The header and the length field hold non-zero bytes, so they
  // are never holes, and they lie before it.
  const std::uint64_t from = payload.valuePosition, to = payload.valuePosition + tailLength;
  std::uint64_t needed = 0;
  if (!holeBlocks(fd, from, to, block, needed)) return Outcome::fileSystemQueryFailed;

  const OutOfPlace* outOfPlace = nullptr;
  for (const OutOfPlace& kind : outOfPlaceSystems)
    if (type == kind.type) outOfPlace = &kind;
  if (!known) {
    // The whole tail written out of place and copied on write, with the
    // largest margin.
    needed += tailLength + pieces(tailLength, nodeDataSize) * largestNodeHeader +
              pieces(tailLength, moveChunkSize) * block + largestMargin;
  } else if (outOfPlace) {
    // New copies of the tail's bytes go where the value was before any old
    // one is freed: at most as many as the value or the tail is long, none
    // compressed.
    const std::uint64_t written = std::min(payload.alignedLength, tailLength);
    needed += written + pieces(written, nodeDataSize) * outOfPlace->nodeHeader + outOfPlace->margin;
  } else {
    // The image was opened for writing, which has copied it up already where
    // it lives on an overlay: its extent map and flags, asked through the
    // overlay, are those of the upper copy that the move writes, and a
    // copy-up made by sharing the lower file's extents shows them shared.
    // (Before the copy-up they would have been the lower file's, which the
    // move never writes.)
    std::uint64_t shared = 0;
    if (listed(copyOnWriteSystems, type)) {
      // In place only for a file that says so and shares nothing it writes.
      if (!writtenInPlace(fd) || !sharedBlocksWritten(fd, payload, to, block, shared) || shared > 0)
        needed += tailLength + pieces(tailLength, moveChunkSize) * block + copyOnWriteMargin;
    } else if (sharedBlocksWritten(fd, payload, to, block, shared)) {
      if (shared > 0) needed += shared + copyOnWriteMargin;
    } else if (listed(sharingSystems, type)) {
      // Every block it writes: the header's, the length field's, the tail's.
      needed += 2 * block + (to > from ? roundUp(to, block) - roundDown(from, block) : 0) + copyOnWriteMargin;
    }
  }
  // No blocks at all: a file system without a size limit.
  if (needed == 0 || fileSystem.f_blocks == 0) return Outcome::proceed;
  const auto available = static_cast<std::uint64_t>(fileSystem.f_bavail);
  const std::uint64_t free = available > unlimited / block ? unlimited : available * block;
  return needed <= free ? Outcome::proceed : Outcome::noFreeSpace;
}

}  // namespace fit

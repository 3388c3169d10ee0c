// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitremove.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace fit {

namespace {

// For chunks the kernel will not copy itself; static so nothing is allocated
// while moving.
std::uint8_t moveBuffer[moveChunkSize];

// The header with every field that the removal shifts lowered.
fdt_header patchedHeader(const fdt_header& header, const PropertySlot& payload) {
  // checkRemovable has made sure that no field below can drop under zero.
  const auto removed = static_cast<std::uint32_t>(payload.alignedLength);
  fdt_header patched = header;
  const auto lower = [&](FdtField field) {
    setHeaderField(patched, field, headerField(header, field) - removed);
  };
  lower(FdtField::totalsize);
  lower(FdtField::size_dt_struct);
  const FdtField offsets[] = {FdtField::off_dt_struct, FdtField::off_dt_strings, FdtField::off_mem_rsvmap};
  for (FdtField field : offsets)
    if (headerField(header, field) > payload.valuePosition) lower(field);
  return patched;
}

bool seekTo(int fd, std::uint64_t position) {
  return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

// One write of all of `bytes` at the current position.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  ssize_t written;
  do written = write(fd, bytes, length);
  while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(length);
}

Outcome writeHeader(int fd, const fdt_header& header) {
  if (!seekTo(fd, 0)) return Outcome::headerSeekFailed;
  if (!writeAll(fd, header.raw, sizeof header.raw)) return Outcome::headerWriteFailed;
  return Outcome::proceed;
}

// Moves `length` bytes from `from` down to `to`, front to back, a chunk at a
// time. The removed value is longer than a chunk, so a chunk's source never
// overlaps its destination and the kernel may copy it in place without a trip
// through this process; where it refuses (EXDEV, ENOSYS, EOPNOTSUPP, EINVAL on
// older kernels and some file systems) or fails, that chunk and the rest go
// through the buffer with one read and one write each, whose own failures end
// the move.
Outcome moveTail(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t length, bool verbose,
                 Writer& trace) {
  bool inKernel = true;
  std::uint64_t left = length;
  while (left > 0) {
    const std::size_t want = left < moveChunkSize ? static_cast<std::size_t>(left) : moveChunkSize;
    ssize_t moved = 0;
    if (inKernel) {
      off_t source = static_cast<off_t>(from), target = static_cast<off_t>(to);
      moved = copy_file_range(fd, &source, fd, &target, want, 0);
      inKernel = moved > 0;
    }
    if (!inKernel) {
      // A read that yields fewer bytes than asked for moves what came.
      do moved = pread(fd, moveBuffer, want, static_cast<off_t>(from));
      while (moved < 0 && errno == EINTR);
      if (moved <= 0) return Outcome::moveReadFailed;
      ssize_t written;
      do written = pwrite(fd, moveBuffer, static_cast<std::size_t>(moved), static_cast<off_t>(to));
      while (written < 0 && errno == EINTR);
      if (written < moved) return Outcome::moveWriteFailed;
    }
    const auto count = static_cast<std::uint64_t>(moved);
    from += count;
    to += count;
    left -= count;
    if (verbose)
      putFormatted(trace, "Moved %u of %u bytes\n", static_cast<unsigned>(length - left),
                   static_cast<unsigned>(length));
  }
  return Outcome::proceed;
}

// While the image is rewritten, the trace waits for nothing: a reader that
// lags loses lines (and the run says so) rather than holding a half-moved
// image until a watchdog's kill. Lines already held go out under the same
// rule. The wait it had comes back once the image is whole.
struct NoWaitWhileRewriting {
  Writer& trace;
  int waitMs;

  explicit NoWaitWhileRewriting(Writer& writer) : trace(writer), waitMs(writer.waitMs) {
    trace.waitMs = waitNever;
  }
  ~NoWaitWhileRewriting() { trace.waitMs = waitMs; }
  NoWaitWhileRewriting(const NoWaitWhileRewriting&) = delete;
  NoWaitWhileRewriting& operator=(const NoWaitWhileRewriting&) = delete;
};

}  // namespace

Outcome checkRemovable(const FitImage& image, const PropertySlot& payload) {
  const std::uint64_t valueEnd = payload.valuePosition + payload.alignedLength;
  const std::uint64_t structEnd = std::uint64_t{headerField(image.header, FdtField::off_dt_struct)} +
                                  headerField(image.header, FdtField::size_dt_struct);
  if (valueEnd > image.fileSize || valueEnd > structEnd) return Outcome::corruptValue;
  // A block that starts inside the removed bytes has no place left to point to.
  const FdtField movableBlocks[] = {FdtField::off_dt_strings, FdtField::off_mem_rsvmap};
  for (FdtField field : movableBlocks) {
    const std::uint32_t offset = headerField(image.header, field);
    if (offset > payload.valuePosition && offset < valueEnd) return Outcome::corruptValue;
  }
  return Outcome::proceed;
}

Outcome removePayload(int fd, const FitImage& image, const PropertySlot& payload, bool verbose,
                      Writer& trace) {
  const std::uint64_t valueEnd = payload.valuePosition + payload.alignedLength;
  const std::uint64_t tailLength = image.fileSize - valueEnd;
  if (verbose)
    putFormatted(trace, "dst = %lld, src = %lld, rest = %lld\n",
                 static_cast<long long>(payload.valuePosition), static_cast<long long>(valueEnd),
                 static_cast<long long>(tailLength));
  // The new header goes to storage before the first byte moves: from then on
  // its totalsize no longer matches the file until the truncate, so a run cut
  // short anywhere in the move fails the next run's size check instead of
  // being taken for an intact image and moved a second time.
  const fdt_header header = patchedHeader(image.header, payload);
  const NoWaitWhileRewriting rewriting(trace);
  if (verbose) findRoute(trace);
  Outcome outcome = writeHeader(fd, header);
  if (outcome != Outcome::proceed) return outcome;
  if (fdatasync(fd) != 0) return Outcome::flushFailed;

  outcome = moveTail(fd, valueEnd, payload.valuePosition, tailLength, verbose, trace);
  if (outcome != Outcome::proceed) return outcome;

  if (!seekTo(fd, payload.lengthPosition)) return Outcome::lengthSeekFailed;
  if (verbose) put(trace, "Write new length\n");
  const std::uint8_t zeroLength[4] = {0, 0, 0, 0};
  if (!writeAll(fd, zeroLength, sizeof zeroLength)) return Outcome::lengthWriteFailed;

  // Written again where it always was: a length or value lying inside the
  // header's 40 bytes has been overwritten since.
  if (verbose) put(trace, "Write new header\n");
  outcome = writeHeader(fd, header);
  if (outcome != Outcome::proceed) return outcome;

  if (verbose) put(trace, "Truncate file\n");
  // The moved bytes reach storage before the file is cut: a truncate that
  // lands first would leave a file whose size agrees with its new header
  // around a half-moved tail.
  if (fdatasync(fd) != 0) return Outcome::flushFailed;
  if (ftruncate(fd, static_cast<off_t>(headerField(header, FdtField::totalsize))) != 0)
    return Outcome::truncateFailed;
  // The new size on storage too, before anyone is told the image is done.
  if (fdatasync(fd) != 0) return Outcome::flushFailed;
  return Outcome::removed;
}

}  // namespace fit

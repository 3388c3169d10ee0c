// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "dumpload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "envscan.h"

// On the 32-bit device fstat fails (EOVERFLOW) on a file past 2 GiB or
// stamped after 2038 unless both are 64 bits wide.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");
static_assert(sizeof(time_t) == 8, "build with 64-bit time (_TIME_BITS=64)");

namespace {

// Reads until `wanted` bytes are in or the input ends; false on a read error.
bool readUpTo(int fd, std::uint8_t* buffer, std::size_t wanted, std::size_t& got) {
  got = 0;
  while (got < wanted) {
    const ssize_t count = read(fd, buffer + got, wanted - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

// Devices and FIFOs report size 0 whatever they hold.
bool hasNoSize(const struct stat& status) {
  return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode);
}

LoadResult readDump(int fd, Dump& dump) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return LoadResult::cantStat;
  const bool stream = hasNoSize(status);
  if (stream) {
    dump.wanted = envBlockSize * envBlockCount;
  } else {
    // Sizes are signed 32-bit on the device: a larger dump cannot be held.
    if (status.st_size < 0 || status.st_size > INT_MAX) return LoadResult::cantAllocate;
    dump.wanted = static_cast<std::size_t>(status.st_size);
  }
  // One byte more, so that an empty file still gets a buffer.
  void* memory = mmap(nullptr, dump.wanted + 1, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return LoadResult::cantAllocate;
  dump.data = static_cast<std::uint8_t*>(memory);
  const bool readOk = readUpTo(fd, dump.data, dump.wanted, dump.size);
  // A file is wanted whole; a stream ends where it ends.
  if (!readOk || (!stream && dump.size < dump.wanted)) {
    releaseDump(dump);
    return LoadResult::cantRead;
  }
  return LoadResult::loaded;
}

}  // namespace

LoadResult loadDump(const char* path, Dump& dump) {
  dump = Dump{};
  // A FIFO is opened as every reader opens one: the open waits for a writer,
  // so the writer may start before or after us. Everything else keeps the
  // non-blocking open it always had, so a device's open does not change: a
  // serial line does not wait for carrier, a drive without a medium opens.
  struct stat named {};
  const bool fifo = stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
  const int fd = open(path, O_RDONLY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0) return LoadResult::cantOpen;
  // Reads block as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return LoadResult::cantOpen;
  }
  const LoadResult result = readDump(fd, dump);
  close(fd);
  return result;
}

void releaseDump(Dump& dump) {
  if (dump.data) (void)munmap(dump.data, dump.wanted + 1);
  dump.data = nullptr;
}

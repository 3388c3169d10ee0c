// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "fitread.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace fit {

ReadResult readAt(int fd, std::uint64_t end, std::uint64_t position, std::uint8_t* buffer,
                  std::size_t length) {
  ReadResult result;
  if (position >= end) return result;
  if (length > end - position) length = static_cast<std::size_t>(end - position);
  while (result.count < length) {
    const ssize_t got = pread(fd, buffer + result.count, length - result.count,
                              static_cast<off_t>(position + result.count));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.failed = true;
      break;
    }
    if (got == 0) break;  // the file shrank under us: its end came early
    result.count += static_cast<std::size_t>(got);
  }
  return result;
}

}  // namespace fit

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Waits until the descriptor takes more bytes; false when poll itself fails.
bool waitUntilWritable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  for (;;) {
    if (poll(&writable, 1, -1) >= 0) return true;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

void writeAll(Output& out, const char* bytes, std::size_t count) {
  while (count > 0 && !out.failed) {
    const ssize_t done = write(out.fd, bytes, count);
    if (done > 0) {
      bytes += done;
      count -= static_cast<std::size_t>(done);
    } else if (done < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                               waitUntilWritable(out.fd)))) {
      continue;
    } else {
      out.failed = true;
    }
  }
}

}  // namespace

void put(Output& out, const char* bytes, std::size_t count) {
  if (out.failed) return;
  if (count > sizeof out.buffer - out.used) {
    writeAll(out, out.buffer, out.used);
    out.used = 0;
    // What the buffer cannot hold goes straight out.
    if (count >= sizeof out.buffer) {
      writeAll(out, bytes, count);
      return;
    }
  }
  std::memcpy(out.buffer + out.used, bytes, count);
  out.used += count;
}

void put(Output& out, const char* text) { put(out, text, std::strlen(text)); }

void put(Output& out, const std::string& text) { put(out, text.data(), text.size()); }

bool flush(Output& out) {
  writeAll(out, out.buffer, out.used);
  out.used = 0;
  return !out.failed;
}

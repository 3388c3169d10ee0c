// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "writeout.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A descriptor that poll calls writable and write still refuses (an eventfd
// near its limit, a driver that lies) gets this many pauses before its bytes
// are given up on: about a second, idle, however long the wait allowed.
constexpr int refusalLimit = 20;
constexpr int refusalPauseMs = 50;

long long nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What a write that was put off may still wait: -1 for as long as it takes.
struct Patience {
  long long deadline;  // CLOCK_MONOTONIC milliseconds, for a bounded wait
  int refusals;        // times poll said writable since the last byte went out
};

int msLeft(const Outlet& out, const Patience& patience) {
  if (out.waitMs < 0) return -1;
  const long long left = patience.deadline - nowMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until the descriptor may take more bytes; false when it may no
// longer wait.
bool waitUntilWritable(const Outlet& out, Patience& patience) {
  if (out.waitMs == 0) return false;
  if (patience.refusals > 0) {
    // Writable and refused all the same: polling again would return at once.
    if (patience.refusals >= refusalLimit) return false;
    int pause = msLeft(out, patience);
    if (pause == 0) return false;
    if (pause < 0 || pause > refusalPauseMs) pause = refusalPauseMs;
    poll(nullptr, 0, pause);
  }
  pollfd writable{out.fd, POLLOUT, 0};
  for (;;) {
    const int left = msLeft(out, patience);
    if (left == 0) return false;
    const int ready = poll(&writable, 1, left);
    if (ready > 0) {
      ++patience.refusals;
      return true;
    }
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
}

}  // namespace

bool writeOut(const Outlet& out, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  Patience patience{out.waitMs > 0 ? nowMs() + out.waitMs : 0, 0};
  while (count > 0) {
    const ssize_t done = write(out.fd, next, count);
    if (done > 0) {
      next += done;
      count -= static_cast<std::size_t>(done);
      patience.refusals = 0;
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitUntilWritable(out, patience)) return false;
    } else {
      return false;
    }
  }
  return true;
}

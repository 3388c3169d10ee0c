// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "writeout.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format.h"

namespace {

// A descriptor that poll calls writable and write still refuses (an eventfd
// near its limit, a driver that lies) gets this many pauses before its bytes
// are given up on: about a second, idle, however long the wait allowed.
constexpr int refusalLimit = 20;
constexpr int refusalPauseMs = 50;

// What one attempt to write came to.
struct Sent {
  std::size_t count;  // bytes written
  bool broken;        // a failure no wait mends (EPIPE, ENOSPC, ...): the rest is lost
};

// Until when a write may wait: -1 for as long as it takes.
int msLeft(long long deadline) {
  if (deadline < 0) return -1;
  const long long left = deadline - monotonicMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` may take more bytes; false when it may no longer wait.
// `refusals`: times poll said writable since the last byte went out.
bool waitUntilWritable(int fd, long long deadline, int& refusals) {
  if (refusals > 0) {
    // Writable and refused all the same: polling again would return at once.
    if (refusals >= refusalLimit) return false;
    int pause = msLeft(deadline);
    if (pause == 0) return false;
    if (pause < 0 || pause > refusalPauseMs) pause = refusalPauseMs;
    poll(nullptr, 0, pause);
  }
  pollfd writable{fd, POLLOUT, 0};
  for (;;) {
    const int left = msLeft(deadline);
    if (left == 0) return false;
    const int ready = poll(&writable, 1, left);
    if (ready > 0) {
      ++refusals;
      return true;
    }
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
}

// One write through the route; as write(2).
ssize_t writeRoute(const Writer& out, const char* bytes, std::size_t count) {
  switch (out.route) {
    case Route::socket: return send(out.fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Route::own: return write(out.routeFd, bytes, count);
    case Route::direct:
    case Route::shared: return write(out.fd, bytes, count);
    case Route::unknown:
    case Route::none: break;
  }
  errno = EAGAIN;
  return -1;
}

int routePollFd(const Writer& out) { return out.route == Route::own ? out.routeFd : out.fd; }

// Writes as much of `bytes` as out.waitMs allows.
Sent send(Writer& out, const char* bytes, std::size_t count) {
  Sent sent{0, false};
  const bool answer = out.waitMs < 0;
  if (!answer) {
    findRoute(out);
    if (out.route == Route::none || out.route == Route::unknown) return sent;
  }
  const long long deadline = answer ? -1 : monotonicMs() + out.waitMs;
  int refusals = 0;
  while (sent.count < count) {
    const char* next = bytes + sent.count;
    const std::size_t left = count - sent.count;
    const ssize_t done = answer ? write(out.fd, next, left) : writeRoute(out, next, left);
    if (done > 0) {
      sent.count += static_cast<std::size_t>(done);
      refusals = 0;
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (out.waitMs == 0) break;
      if (!waitUntilWritable(answer ? out.fd : routePollFd(out), deadline, refusals)) break;
    } else {
      sent.broken = true;
      break;
    }
  }
  return sent;
}

unsigned linesIn(const char* bytes, std::size_t count) {
  unsigned lines = 0;
  for (std::size_t i = 0; i < count; ++i) lines += bytes[i] == '\n' ? 1U : 0U;
  return lines == 0 ? 1U : lines;
}

// Counts what is given up on: a writer with a loss note says it later, one
// without stops.
void lose(Writer& out, unsigned lines) {
  if (out.lossNote) out.lost += lines;
  else out.failed = true;
}

// Writes what is held; what cannot go out now stays, unless the writer broke.
void drain(Writer& out) {
  if (out.used == 0) return;
  const Sent sent = send(out, out.buffer, out.used);
  if (sent.broken) {
    lose(out, linesIn(out.buffer + sent.count, out.used - sent.count));
    out.used = 0;
    return;
  }
  std::memmove(out.buffer, out.buffer + sent.count, out.used - sent.count);
  out.used -= sent.count;
  if (out.used > 0 && out.waitMs < 0) {
    // An answer that could not go out however long it waited.
    lose(out, linesIn(out.buffer, out.used));
    out.used = 0;
  }
}

// After lost lines, the note goes out where they were lost: once all that
// came before them has gone. True when new lines may follow.
bool sayLoss(Writer& out) {
  if (out.lost == 0) return true;
  drain(out);
  if (out.used > 0) return false;
  char note[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = formatText(note, sizeof note, out.lossNote, out.lost);
#pragma GCC diagnostic pop
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof note) return false;
  const Sent sent = send(out, note, static_cast<std::size_t>(length));
  if (sent.broken || sent.count == 0) return false;
  // The rest of a note begun is held, so that it ends its line.
  std::memcpy(out.buffer, note + sent.count, static_cast<std::size_t>(length) - sent.count);
  out.used = static_cast<std::size_t>(length) - sent.count;
  out.lost = 0;
  return true;
}

}  // namespace

void findRoute(Writer& out) {
  if (out.route != Route::unknown && out.route != Route::none) return;
  if (out.route == Route::unknown) {
    struct stat status {};
    if (fstat(out.fd, &status) != 0) return;
    out.kind = status.st_mode & S_IFMT;
  }
  out.route = Route::none;
  if (out.kind == S_IFREG || out.kind == S_IFBLK) {
    out.route = Route::direct;
    return;
  }
  if (out.kind == S_IFSOCK) {
    out.route = Route::socket;
    return;
  }
  if (out.kind == S_IFIFO || out.kind == S_IFCHR) {
    char path[32];
    (void)formatText(path, sizeof path, "/proc/self/fd/%d", out.fd);
    // No controlling terminal taken; not inherited by what the program starts.
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
      struct stat theirs {}, ours {};
      // The same file, not whatever the path led to (a device that gives a
      // new one at each open).
      if (fstat(out.fd, &theirs) == 0 && fstat(own, &ours) == 0 && theirs.st_dev == ours.st_dev &&
          theirs.st_ino == ours.st_ino && theirs.st_rdev == ours.st_rdev) {
        out.routeFd = own;
        out.route = Route::own;
        return;
      }
      close(own);
    }
  }
  const int flags = fcntl(out.fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) out.route = Route::shared;
}

long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void openWriter(Writer& out, int fd, Buffering buffering, int waitMs, const char* lossNote,
                std::size_t block) {
  // A writer set up again lets go of the descriptor of its own open, which
  // nothing else holds.
  if (out.route == Route::own && out.routeFd >= 0) close(out.routeFd);
  out.fd = fd;
  out.buffering = buffering;
  out.waitMs = waitMs;
  out.lossNote = lossNote;
  out.block = block < writerCapacity ? block : writerCapacity;
  out.failed = false;
  out.lost = 0;
  out.route = Route::unknown;
  out.routeFd = -1;
  out.kind = 0;
  out.used = 0;
}

Buffering bufferingFor(int fd) { return isatty(fd) ? Buffering::lines : Buffering::blocks; }

void put(Writer& out, const char* bytes, std::size_t count) {
  if (out.failed || count == 0) return;
  if (!sayLoss(out)) {
    lose(out, 1);
    return;
  }
  // What the block cannot take waits for the block to go first; what no
  // block holds goes straight out after it.
  if (out.used + count > out.block) drain(out);
  if (out.failed) return;
  if (out.used == 0 && count >= out.block) {
    const Sent sent = send(out, bytes, count);
    bytes += sent.count;
    count -= sent.count;
    if (sent.broken || (count > 0 && out.waitMs < 0)) {
      lose(out, linesIn(bytes, count));
      return;
    }
  }
  if (count > writerCapacity - out.used) {
    lose(out, linesIn(bytes, count));
    return;
  }
  std::memcpy(out.buffer + out.used, bytes, count);
  out.used += count;
  // A full block waits for the next byte, as the C library's does.
  if (out.buffering == Buffering::none ||
      (out.buffering == Buffering::lines && std::memchr(bytes, '\n', count)))
    drain(out);
}

void put(Writer& out, const char* text) { put(out, text, std::strlen(text)); }

void putFormatted(Writer& out, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  char line[256];
  std::va_list arguments;
  va_start(arguments, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = formatText(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof line) {
    put(out, line, static_cast<std::size_t>(length));
    return;
  }
  // A long path in a message: formatted again at its full length, in pages
  // of its own (no allocator in a static program for this rare line).
  const auto size = static_cast<std::size_t>(length) + 1;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    if (!out.failed) lose(out, 1);
    return;
  }
  char* whole = static_cast<char*>(memory);
  va_start(arguments, format);
  (void)formatText(whole, size, format, arguments);
  va_end(arguments);
#pragma GCC diagnostic pop
  put(out, whole, size - 1);
  (void)munmap(memory, size);
}

bool flush(Writer& out) {
  if (!out.failed && sayLoss(out)) drain(out);
  return !out.failed && out.lost == 0 && out.used == 0;
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Stand-ins for all that holdreboot reaches outside itself in-process: the
// device's system calls, the one-second pause, the clock, the reboot script
// and the output streams. One FakeSystem is live at a time; the fake calls
// act on it. Shared by the unit tests, the loop tests and the fuzzer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "holdreboot.h"

// A writer whose output a test can read back: a scratch file, so nothing
// ever waits. Unbuffered, so that lines of two writers on one Capture, and
// the transcript, keep their order.
struct Capture {
  std::FILE* file = std::tmpfile();
  Writer writer{};
  Capture() { openWriter(writer, file ? fileno(file) : -1, Buffering::none, waitNever); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    if (file) std::fclose(file);
  }
  std::string text() {
    (void)flush(writer);
    std::string bytes;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = file ? pread(fileno(file), chunk, sizeof chunk, at) : 0;
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
    return bytes;
  }
};

// One read's result: the bytes delivered, or -1 with `error`.
struct FakeRead {
  std::string bytes;
  int error = 0;
};

struct FakeSystem {
  std::deque<FakeRead> reads;   // one per read, in order
  std::vector<int> openErrors;  // failures of the opens before one succeeds
  std::size_t nextOpen = 0;
  int nextDescriptor = 4;
  // Where the reads, opens, closes and pauses are written, in order; with
  // the error lines in the same stream a test sees the order of both.
  Writer* transcript = nullptr;
  bool misused = false;  // a read past the script, or of more than was asked

  std::time_t now = 0;
  std::deque<int> rebootResults;  // one per attempt; 0 once they run out
  int reboots = 0;

  FakeSystem() { current() = this; }
  ~FakeSystem() { current() = nullptr; }
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  static FakeSystem*& current() {
    static FakeSystem* live = nullptr;
    return live;
  }

  void note(const std::string& line) {
    if (transcript) put(*transcript, (line + "\n").c_str());
  }
};

inline int fakeOpen() {
  FakeSystem& fake = *FakeSystem::current();
  if (fake.nextOpen < fake.openErrors.size()) {
    const int error = fake.openErrors[fake.nextOpen++];
    fake.note(std::string("open ") + strerrorname_np(error));
    errno = error;
    return -1;
  }
  fake.note("open " + std::to_string(fake.nextDescriptor));
  return fake.nextDescriptor++;
}

inline long long fakeRead(int descriptor, unsigned char* bytes, std::size_t size) {
  FakeSystem& fake = *FakeSystem::current();
  fake.note("read " + std::to_string(descriptor));
  if (fake.reads.empty() || fake.reads.front().bytes.size() > size) {
    fake.misused = true;
    errno = EIO;
    return -1;
  }
  const FakeRead read = fake.reads.front();
  fake.reads.pop_front();
  if (read.error != 0) {
    errno = read.error;
    return -1;
  }
  if (!read.bytes.empty()) std::memcpy(bytes, read.bytes.data(), read.bytes.size());
  errno = EBADMSG;  // stale: only a failed read's errno means anything
  return static_cast<long long>(read.bytes.size());
}

inline void fakeClose(int descriptor) { FakeSystem::current()->note("close " + std::to_string(descriptor)); }

inline void fakePause() { FakeSystem::current()->note("pause"); }

inline std::time_t fakeClock() { return FakeSystem::current()->now; }

inline int fakeReboot() {
  FakeSystem& fake = *FakeSystem::current();
  ++fake.reboots;
  if (fake.rebootResults.empty()) return 0;
  const int result = fake.rebootResults.front();
  fake.rebootResults.pop_front();
  return result;
}

inline const DeviceCalls fakeDeviceCalls{fakeOpen, fakeRead, fakeClose, fakePause};

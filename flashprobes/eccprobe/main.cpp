// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// eccprobe: tells from NAND pages with OOB on standard input which ECC scheme
// the programmed pages carry; the answer is the exit status.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "eccstream.h"
#include "help.h"

namespace {

// Many records per read; a multiple of the record size keeps file reads
// record-aligned so no bytes need gathering.
std::uint8_t input[eccRecordSize * 62];
EccProbe probe;

// A caller may hand down a non-blocking descriptor: no data yet is not an
// error, so it is waited for as a blocking read would.
bool waitForInput() {
  pollfd readable{0, POLLIN, 0};
  for (;;) {
    if (poll(&readable, 1, -1) >= 0) return true;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

EccVerdict probeStandardInput() {
  for (;;) {
    const ssize_t got = read(0, input, sizeof input);
    if (got == 0) return finishEccProbe(probe);
    if (got < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForInput()) continue;
      return eccIoError;
    }
    feedEccProbe(probe, input, static_cast<std::size_t>(got));
  }
}

// Init scripts and supervisors may start the probe with descriptors 0 to 2
// closed. /dev/null takes each closed number, lowest first, so that no
// descriptor opened later can pass for a standard stream. Returns whether
// standard input was open.
bool openStandardStreams() {
  const bool inputOpen = fcntl(0, F_GETFD) != -1;
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) break;
  return inputOpen;
}

}  // namespace

int main(int argc, char** argv) {
  const bool inputOpen = openStandardStreams();
  if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
    std::fputs(eccprobe::help, stdout);
    return 0;
  }
  // A closed standard input answers as a read that fails.
  if (!inputOpen) return eccIoError;
  return probeStandardInput();
}

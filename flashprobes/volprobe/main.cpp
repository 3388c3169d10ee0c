// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// volprobe: tells whether the flash contents on standard input hold a JFFS2
// file system; the answer is the exit status.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "volstream.h"

namespace {

// 0 is the only answer that names a status; every other outcome is 1. The
// help's text is an interface: scripts match it byte for byte, "version 1.0"
// included, which is not the release's version.
const char* const help =
    "volprobe version 1.0\n"
    "   reads from stdin binary data\n"
    "   returns exit code 0 if binary is a jffs2 file system\n";

std::uint8_t input[128 * 1024];

// A caller may hand down a non-blocking descriptor: no data yet is not an
// error, so it is waited for as a blocking read would.
bool waitForInput() {
  pollfd readable{0, POLLIN, 0};
  for (;;) {
    if (poll(&readable, 1, -1) >= 0) return true;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

// Reads only as far as the first data that is not erased.
VolAnswer probeStandardInput() {
  VolProbe probe;
  for (;;) {
    const ssize_t got = read(0, input, sizeof input);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForInput()) continue;
    if (got <= 0) return finishVolProbe(probe);
    if (feedVolProbe(probe, input, static_cast<std::size_t>(got))) return probe.answer;
  }
}

// Init scripts and supervisors may start the probe with descriptors 0 to 2
// closed. /dev/null takes each closed number, lowest first, so that no
// descriptor opened later can pass for a standard stream. A closed standard
// input then reads as empty, which answers 1 as a failed read does.
void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) break;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
    std::fputs(help, stdout);
    return 0;
  }
  return probeStandardInput();
}

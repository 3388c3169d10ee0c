// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "closedstreams.h"

#include <fcntl.h>

#include <cerrno>

StandardStreams openStandardStreams() {
  StandardStreams streams{true, true};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 0) streams.inputWasOpen = false;
    // open() takes the lowest free number, which is this one.
    if (open("/dev/null", O_RDWR) != fd) {
      streams.allOpen = false;
      break;
    }
  }
  return streams;
}

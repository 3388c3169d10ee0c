// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// holdreboot: runs the reboot script once two buttons have both been held
// for more than ten seconds, so the device leaves the updater. This file is
// the process: what the caller handed over, and the real system calls.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "holdreboot.h"

// The end-to-end tests build this file a second time with their own paths.
#ifndef HOLDREBOOT_DEVICE_PATH
#define HOLDREBOOT_DEVICE_PATH "/dev/input/event0"
#endif
#ifndef HOLDREBOOT_SCRIPT_PATH
#define HOLDREBOOT_SCRIPT_PATH "/var/www/cgi-bin/reboot.cgi"
#endif

namespace {

// A caller may leave a standard stream closed. Then the device would take
// its number and the reboot script would inherit the device as that stream.
// Each closed one gets /dev/null; open takes the lowest free number.
void openStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream)
    if (fcntl(stream, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) < 0) return;
}

// Blocking, with no other flags: no time is spent until a record arrives.
int openDevice() { return open(HOLDREBOOT_DEVICE_PATH, O_RDONLY); }

long long readDevice(int descriptor, unsigned char* bytes, std::size_t size) {
  return read(descriptor, bytes, size);
}

void closeDevice(int descriptor) { close(descriptor); }

void pauseOneSecond() {
  timespec left{1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::time_t readClock() { return std::time(nullptr); }

int runReboot() { return std::system(HOLDREBOOT_SCRIPT_PATH); }

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  // An ignored SIGCHLD, inherited from a server or supervisor, would let the
  // script's status be reaped before system() can collect it.
  signal(SIGCHLD, SIG_DFL);
  return runHoldReboot(argc, argv, {openDevice, readDevice, closeDevice, pauseOneSecond},
                       readClock, runReboot);
}

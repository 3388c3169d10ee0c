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

#include "closedstreams.h"
#include "holdreboot.h"
#include "lines.h"
#include "writeout.h"

// The end-to-end tests build this file a second time with their own paths,
// relative ones, so that each case runs in a folder of its own, and a clock
// of their own (below).
#ifndef HOLDREBOOT_DEVICE_PATH
#define HOLDREBOOT_DEVICE_PATH "/dev/input/event0"
#endif
#ifndef HOLDREBOOT_SCRIPT_PATH
#define HOLDREBOOT_SCRIPT_PATH "/var/www/cgi-bin/reboot.cgi"
#endif

namespace {

// Blocking: no time is spent until a record arrives. Close-on-exec: the
// reboot script, and any daemon it starts, must not keep the device open.
int openDevice() { return open(HOLDREBOOT_DEVICE_PATH, O_RDONLY | O_CLOEXEC); }

long long readDevice(int descriptor, unsigned char* bytes, std::size_t size) {
  return read(descriptor, bytes, size);
}

void closeDevice(int descriptor) { close(descriptor); }

void pauseOneSecond() {
  timespec left{1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

#ifdef HOLDREBOOT_TEST_CLOCK
// The tests' build only: while the file HOLDREBOOT_TEST_CLOCK exists, its
// whole seconds since the epoch stand for the clock; otherwise the C
// library's clock is read, as in the installed program.
std::time_t readClock() {
  const int descriptor = open(HOLDREBOOT_TEST_CLOCK, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::time(nullptr);
  char text[32] = {};
  const ssize_t length = read(descriptor, text, sizeof text - 1);
  close(descriptor);
  return length > 0 ? static_cast<std::time_t>(std::strtoll(text, nullptr, 10)) : 0;
}
#else
std::time_t readClock() { return std::time(nullptr); }
#endif

// Standard output (debug lines) and error, buffered as the C library would
// buffer them; neither ever waits for a log but before the script.
Writer standardOutput;
Writer standardError;

void setDisposition(int signalNumber, void (*disposition)(int)) {
  struct sigaction action {};
  action.sa_handler = disposition;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

// The script starts as system()'s child always would: with SIGPIPE at its
// default, which a shell started with it ignored could not restore, and with
// our caller's signal mask, which system() hands on. Nothing is written while
// the script runs, so the default cannot end this program.
int runReboot() {
  setDisposition(SIGPIPE, SIG_DFL);
  const int result = std::system(HOLDREBOOT_SCRIPT_PATH);
  setDisposition(SIGPIPE, SIG_IGN);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // A caller may leave a standard stream closed. Then the device would take
  // its number and the reboot script would inherit the device as that
  // stream; the guard's /dev/null keeps it off. If it cannot, the program
  // goes on all the same: the way out matters more than its lines.
  openStandardStreams();
  // An ignored SIGCHLD, inherited from a server or supervisor, would let the
  // script's status be reaped before system() can collect it.
  setDisposition(SIGCHLD, SIG_DFL);
  // A line that cannot be written is lost, as any write the program ignores:
  // a reader that went away (`holdreboot 2>&1 | logger`, logger restarted)
  // must not end the way out at the very moment it is taken.
  setDisposition(SIGPIPE, SIG_IGN);
  const char* lost = rowOf(holdreboot::outcomes, holdreboot::Outcome::linesLost).message;
  openWriter(standardOutput, STDOUT_FILENO, bufferingFor(STDOUT_FILENO), waitNever, lost);
  openWriter(standardError, STDERR_FILENO, Buffering::none, waitNever, lost);
  const int status =
      runHoldReboot(argc, argv, {openDevice, readDevice, closeDevice, pauseOneSecond}, readClock,
                    runReboot, standardOutput, standardError);
  // What goes out at once; the rest is lost, as a stream's buffer at exit.
  (void)flush(standardOutput);
  (void)flush(standardError);
  return status;
}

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
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "closedstreams.h"
#include "holdreboot.h"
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

// How long a line may wait for a log that lags: a logger that is merely slow
// (busy, descheduled for a moment) drains a pipe well within it, and it is
// short against the ten-second hold and a watchdog's patience. The way out
// writes at most two things before the script runs, the reset line and the
// debug lines still buffered, so a hung logger holds it up for two seconds
// at most; a line not written by then is lost.
constexpr int logWaitMs = 1000;

Outlet standardOutput{STDOUT_FILENO, logWaitMs};
Outlet standardError{STDERR_FILENO, logWaitMs};

// The C library's streams give up on a write that a signal interrupts or
// that a non-blocking descriptor puts off, and the line is lost. Ours try it
// again, waiting up to logWaitMs. Any other failure loses the rest of the
// line, and the stream is told it went out: a stream that knows of a failed
// write is left in a state that garbles the lines after it.
ssize_t writeLog(void* cookie, const char* bytes, std::size_t size) {
  (void)writeOut(*static_cast<const Outlet*>(cookie), bytes, size);
  return static_cast<ssize_t>(size);
}

// Puts `stream` (stdout or stderr) on a stream of ours over the outlet's
// descriptor, buffered as the C library buffers it; keeps it where there is
// no memory for one.
void retryWrites(std::FILE*& stream, Outlet& outlet, int buffering) {
  cookie_io_functions_t calls{nullptr, writeLog, nullptr, nullptr};
  std::FILE* retrying = fopencookie(&outlet, "w", calls);
  if (!retrying) return;
  // Only fails for a bad mode: the stream then keeps its default buffering.
  (void)setvbuf(retrying, nullptr, buffering, BUFSIZ);
  stream = retrying;
}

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
  retryWrites(stdout, standardOutput, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
  retryWrites(stderr, standardError, _IONBF);
  return runHoldReboot(argc, argv, {openDevice, readDevice, closeDevice, pauseOneSecond},
                       readClock, runReboot);
}

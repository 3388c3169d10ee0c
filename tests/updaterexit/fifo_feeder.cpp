// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Test helper: plays a scenario into the FIFO that stands in for the input
// device, and moves the clock between records: the sandboxed build's own
// test clock, or libfaketime's. A program of its own
// rather than a thread or a forked child of the test, because neither runs
// under qemu-user here.
//
//   fifo_feeder <fifo> <clock file> <actions file>
//
// Actions, one a line:
//   c <seconds>  set the clock, in libfaketime's format
//   t <seconds>  set the clock, as whole seconds (the test clock)
//   w <hex>      one write (opening the FIFO first when it is not open)
//   d            wait until the program has read everything
//   s            write one byte and wait until it is read (proof that the
//                records before it are handled)
//   p <ms>       pause
//   o            open the FIFO for writing, waiting for the program to open it
//   x            close the FIFO: the program reads end of file
//   r, m         remove the FIFO; make it again
//   u            note the system's uptime, as /proc/uptime gives it, in the
//                file `sent` of the working folder
// Afterwards the FIFO stays open, as a device would, until the test kills
// the helper.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

// The clock file may name a date past 2038.
static_assert(sizeof(std::time_t) == 8, "build with 64-bit time (_TIME_BITS=64)");

namespace {

using Clock = std::chrono::steady_clock;

void sleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// In libfaketime's absolute format, or as whole seconds; the file is
// replaced whole, so the program never reads half of it.
bool setClock(const std::string& path, std::time_t at, bool seconds) {
  std::tm parts{};
  if (!gmtime_r(&at, &parts)) return false;
  char text[64];
  if (seconds)
    std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(at));
  else
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S\n", &parts);
  const std::string fresh = path + ".new";
  std::FILE* file = std::fopen(fresh.c_str(), "w");
  if (!file) return false;
  const bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written && std::rename(fresh.c_str(), path.c_str()) == 0;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string fifo = argv[1], clockFile = argv[2];
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);  // a reader gone early gives EPIPE
  const auto deadline = Clock::now() + std::chrono::seconds(120);

  int fd = -1;
  // Without O_NONBLOCK the open would wait for a reader too, but could not
  // give up at the deadline: ENXIO until the program has it open.
  auto openWriter = [&] {
    while (fd < 0 && Clock::now() < deadline) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) sleepMs(1);
    }
    return fd >= 0 && fcntl(fd, F_SETFL, 0) == 0;
  };
  auto drained = [&] {
    int left = 1;
    while (Clock::now() < deadline && ioctl(fd, FIONREAD, &left) == 0 && left > 0) sleepMs(1);
    return left == 0;
  };

  std::ifstream actions(argv[3]);
  std::string line;
  bool ok = true;
  while (ok && std::getline(actions, line)) {
    if (line.empty()) continue;
    const char* argument = line.size() > 2 ? line.c_str() + 2 : "";
    switch (line[0]) {
      case 'c':
      case 't':
        ok = setClock(clockFile, static_cast<std::time_t>(std::atoll(argument)), line[0] == 't');
        break;
      case 'p':
        sleepMs(std::atoll(argument));
        break;
      case 'o':
        ok = openWriter();
        break;
      case 'x':
        ok = fd >= 0 && close(fd) == 0;
        fd = -1;
        break;
      case 'r':
        ok = unlink(fifo.c_str()) == 0;
        break;
      case 'u': {
        std::ifstream uptime("/proc/uptime");
        std::string seconds;
        ok = static_cast<bool>(uptime >> seconds) && static_cast<bool>(std::ofstream("sent") << seconds << "\n");
        break;
      }
      case 'm':
        ok = mkfifo(fifo.c_str(), 0600) == 0;
        break;
      case 'w': {
        const std::string bytes = fromHex(argument);
        ok = openWriter() &&
             write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        break;
      }
      case 'd':
        ok = openWriter() && drained();
        break;
      case 's':
        ok = openWriter() && write(fd, "", 1) == 1 && drained();
        break;
      default:
        return 2;
    }
  }
  if (!ok) std::fprintf(stderr, "fifo_feeder: action failed: %s\n", line.c_str());
  while (Clock::now() < deadline) sleepMs(50);
  return ok ? 0 : 1;
}

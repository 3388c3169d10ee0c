// holdreboot: runs the reboot script once two buttons have both been held
// for more than ten seconds, so the device leaves the updater.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "watcher.h"

// The end-to-end tests build this file a second time with their own paths.
#ifndef HOLDREBOOT_DEVICE_PATH
#define HOLDREBOOT_DEVICE_PATH "/dev/input/event0"
#endif
#ifndef HOLDREBOOT_SCRIPT_PATH
#define HOLDREBOOT_SCRIPT_PATH "/var/www/cgi-bin/reboot.cgi"
#endif

namespace {

// Every way the program ends by itself, and the entry's own lines.
enum Status { statusRebooted = 0, statusCantOpen = 1 };
const char* const msgCantOpen = "Error can't open keyboard device: %s\n";
const char* const msgCorrupt = "Error corrupt keyboard data\n";

std::time_t readClock(void*) { return std::time(nullptr); }

int runReboot(void*) { return std::system(HOLDREBOOT_SCRIPT_PATH); }

}  // namespace

int main(int argc, char** argv) {
  WatcherState state;
  state.debugMode = argc >= 2 && std::strcmp(argv[1], "debug") == 0;

  const int device = open(HOLDREBOOT_DEVICE_PATH, O_RDONLY);
  if (device < 0) {
    std::fprintf(stderr, msgCantOpen, std::strerror(errno));
    return statusCantOpen;
  }

  const WatcherHooks hooks{readClock, runReboot, nullptr, stdout, stderr};
  // Blocking reads: nothing happens, and no time is spent, until a record arrives.
  for (;;) {
    unsigned char bytes[kInputRecordSize];
    InputRecord record{};
    if (!decodeInputRecord(bytes, read(device, bytes, sizeof bytes), record)) {
      std::fputs(msgCorrupt, stderr);
      continue;
    }
    if (handleRecord(state, hooks, record) == WatchOutcome::rebooted) {
      close(device);
      return statusRebooted;
    }
  }
}

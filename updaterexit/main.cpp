// holdreboot: runs the reboot script once two buttons have both been held
// for more than ten seconds, so the device leaves the updater.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "watcher.h"
#include "watchloop.h"

// The end-to-end tests build this file a second time with their own paths.
#ifndef HOLDREBOOT_DEVICE_PATH
#define HOLDREBOOT_DEVICE_PATH "/dev/input/event0"
#endif
#ifndef HOLDREBOOT_SCRIPT_PATH
#define HOLDREBOOT_SCRIPT_PATH "/var/www/cgi-bin/reboot.cgi"
#endif

namespace {

// Every way the program ends by itself, and the entry's own line.
enum Status { statusRebooted = 0, statusCantOpen = 1 };
const char* const msgCantOpen = "Error can't open keyboard device: %s\n";

std::time_t readClock(void*) { return std::time(nullptr); }

int runReboot(void*) { return std::system(HOLDREBOOT_SCRIPT_PATH); }

// Blocking, with no other flags: no time is spent until a record arrives.
int openDevice(void*) { return open(HOLDREBOOT_DEVICE_PATH, O_RDONLY); }

long long readDevice(void*, int device, unsigned char* bytes, std::size_t size) {
  return read(device, bytes, size);
}

void closeDevice(void*, int device) { close(device); }

void pauseOneSecond(void*) {
  timespec left{1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A caller may leave a standard stream closed. Then the device would take
// its number and the reboot script would inherit the device as that stream.
// Each closed one gets /dev/null; open takes the lowest free number.
void openStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream)
    if (fcntl(stream, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardStreams();
  // An ignored SIGCHLD, inherited from a server or supervisor, would let the
  // script's status be reaped before system() can collect it.
  signal(SIGCHLD, SIG_DFL);
  WatcherState state;
  state.debugMode = debugRequested(argc, argv);

  int device = openDevice(nullptr);
  if (device < 0) {
    std::fprintf(stderr, msgCantOpen, std::strerror(errno));
    return statusCantOpen;
  }

  const WatcherHooks hooks{readClock, runReboot, nullptr, stdout, stderr};
  const DeviceHooks deviceHooks{openDevice, readDevice, closeDevice,
                                pauseOneSecond, nullptr, stderr};
  while (watchNext(state, hooks, deviceHooks, device) != WatchOutcome::rebooted) {
  }
  close(device);
  return statusRebooted;
}

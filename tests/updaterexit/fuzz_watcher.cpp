// The watch loop under a fake clock and a fake device. Input: the debug flag
// byte, then steps. A step byte with the top bit set moves the clock by the
// signed 16-bit number that follows. Otherwise it is one read: with bit 5 set
// the read fails (EINTR, EIO or ENODEV, by the low 5 bits modulo 3);
// otherwise its low 5 bits are the length of the bytes it delivers, taken
// from the input, at most the platform's record size (a whole record only at
// exactly that size; 0 is end of file). Bit 6 makes the reboot script fail if this read's
// record triggers it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watcher.h"
#include "watchloop.h"

namespace {

struct Fake {
  std::time_t now = 1767225600;
  bool failReboot = false;
  int attempts = 0;
  // The next read's result.
  const std::uint8_t* bytes = nullptr;
  long long length = 0;
  int error = 0;
  int reopens = 0;
};

std::time_t fakeClock(void* context) { return static_cast<Fake*>(context)->now; }

int fakeReboot(void* context) {
  auto* fake = static_cast<Fake*>(context);
  ++fake->attempts;
  return fake->failReboot ? 1 : 0;
}

long long fakeRead(void* context, int, unsigned char* bytes, std::size_t size) {
  auto* fake = static_cast<Fake*>(context);
  if (fake->error != 0) {
    errno = fake->error;
    return -1;
  }
  if (static_cast<std::size_t>(fake->length) > size) std::abort();
  if (fake->length > 0) std::memcpy(bytes, fake->bytes, static_cast<std::size_t>(fake->length));
  return fake->length;
}

int fakeOpen(void* context) { return 3 + ++static_cast<Fake*>(context)->reopens; }
void fakeClose(void*, int) {}
void fakePause(void*) {}

bool isButton(std::uint16_t code) { return code == 59 || code == 105 || code == 106 || code == 167; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (size == 0 || !sink) return 0;
  Fake fake;
  const WatcherHooks hooks{fakeClock, fakeReboot, &fake, sink, sink};
  const DeviceHooks deviceHooks{fakeOpen, fakeRead, fakeClose, fakePause, &fake, sink};
  WatcherState state;
  state.debugMode = data[0] & 1;
  int device = 3;
  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op & 0x80) {
      std::int16_t step = 0;
      if (size - at >= sizeof step) std::memcpy(&step, data + at, sizeof step);
      at += size - at >= sizeof step ? sizeof step : size - at;
      fake.now += step;
      continue;
    }
    static const int errors[] = {EINTR, EIO, ENODEV};
    fake.error = op & 0x20 ? errors[(op & 0x1F) % 3] : 0;
    // A read never delivers more than the one record it asks for.
    std::size_t wanted = op & 0x20 ? 0 : op & 0x1FU;
    if (wanted > inputRecordSize) wanted = inputRecordSize;
    const std::size_t length = wanted <= size - at ? wanted : size - at;
    fake.bytes = data + at;
    fake.length = static_cast<long long>(length);
    at += length;
    InputRecord record{};
    const bool whole = fake.error == 0 &&
                       decodeInputRecord(fake.bytes, fake.length, record);
    if (fake.error == 0 && length == inputRecordSize && !whole) std::abort();

    fake.failReboot = op & 0x40;
    const WatcherState before = state;
    const int attempts = fake.attempts;
    const int reopens = fake.reopens;
    const WatchOutcome outcome = watchNext(state, hooks, deviceHooks, device);
    const bool attempted = fake.attempts != attempts;
    const bool gone = (fake.error == 0 && length == 0) || fake.error == ENODEV;
    // Only a vanished device is opened again, and then nothing counts as pressed.
    if ((fake.reopens != reopens) != gone) std::abort();
    if (gone && (state.pressTime1 != 0 || state.pressTime2 != 0 || device != 3 + fake.reopens))
      std::abort();
    // Anything but a whole record or a vanished device leaves the state alone.
    if (!whole && !gone &&
        (state.pressTime1 != before.pressTime1 || state.pressTime2 != before.pressTime2))
      std::abort();
    if (!whole && attempted) std::abort();
    // A reboot needs both buttons pressed (before or by this record).
    if (attempted && (state.pressTime1 != 0 || state.pressTime2 != 0) &&
        outcome != WatchOutcome::rebooted)
      std::abort();
    if (outcome == WatchOutcome::rebooted) {
      if (!attempted || fake.failReboot) std::abort();
      state = WatcherState{};  // the program would have ended here
      state.debugMode = data[0] & 1;
      continue;
    }
    if (whole && !attempted && !isButton(record.code) &&
        (state.pressTime1 != before.pressTime1 || state.pressTime2 != before.pressTime2))
      std::abort();
  }
  return 0;
}

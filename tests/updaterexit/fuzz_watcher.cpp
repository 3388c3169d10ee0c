// Record handling under a fake clock. Input: the debug flag byte, then steps.
// A step byte with the top bit set moves the clock by the signed 16-bit number
// that follows; otherwise its low 5 bits are the length of one read (a whole
// record only at exactly the platform's record size) taken from the input, and
// bit 6 makes the reboot script fail if this record triggers it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watcher.h"

namespace {

struct Fake {
  std::time_t now = 1767225600;
  bool failReboot = false;
  int attempts = 0;
};

std::time_t fakeClock(void* context) { return static_cast<Fake*>(context)->now; }

int fakeReboot(void* context) {
  auto* fake = static_cast<Fake*>(context);
  ++fake->attempts;
  return fake->failReboot ? 1 : 0;
}

bool isButton(std::uint16_t code) { return code == 59 || code == 105 || code == 106 || code == 167; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (size == 0 || !sink) return 0;
  Fake fake;
  const WatcherHooks hooks{fakeClock, fakeReboot, &fake, sink, sink};
  WatcherState state;
  state.debugMode = data[0] & 1;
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
    const std::size_t wanted = op & 0x1F;
    const std::size_t length = wanted <= size - at ? wanted : size - at;
    unsigned char bytes[32] = {};
    std::memcpy(bytes, data + at, length);
    at += length;
    InputRecord record{};
    if (!decodeInputRecord(bytes, static_cast<long long>(length), record)) {
      if (length == kInputRecordSize) std::abort();
      continue;
    }
    fake.failReboot = op & 0x40;
    const WatcherState before = state;
    const int attempts = fake.attempts;
    const WatchOutcome outcome = handleRecord(state, hooks, record);
    const bool attempted = fake.attempts != attempts;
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
    if (!attempted && !isButton(record.code) &&
        (state.pressTime1 != before.pressTime1 || state.pressTime2 != before.pressTime2))
      std::abort();
  }
  return 0;
}

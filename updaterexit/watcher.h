// The watcher's handling of one input record: debug line, press, hold test,
// release. The clock and the reboot runner come in as hooks so the handling
// can be driven without a device or real time.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// One read takes one Linux input subsystem `input_event` record of the
// platform's own size: 16 bytes on the 32-bit device, 24 on a 64-bit host.
// Only `type`, `code` and `value` are used, in native byte order.
constexpr std::size_t kInputRecordSize = sizeof(input_event);
static_assert(kInputRecordSize == 16 || kInputRecordSize == 24, "unexpected input_event layout");

struct InputRecord {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};

struct WatcherState {
  bool debugMode = false;
  std::time_t pressTime1 = 0;  // 0: button 1 not pressed
  std::time_t pressTime2 = 0;  // 0: button 2 not pressed
};

struct WatcherHooks {
  std::time_t (*readClock)(void* context);
  int (*runReboot)(void* context);  // the script's result; 0 is success
  void* context;
  std::FILE* out;  // debug lines
  std::FILE* err;  // reboot lines
};

enum class WatchOutcome { keepWatching, rebooted };

// False when `length` is not exactly one whole record (a short or failed read).
bool decodeInputRecord(const unsigned char* bytes, long long length, InputRecord& record);

WatchOutcome handleRecord(WatcherState& state, const WatcherHooks& hooks, const InputRecord& record);

// The watcher's handling of one input record: debug line, press, hold test,
// release. The clock and the reboot runner come in as hooks so the handling
// can be driven without a device or real time.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Press times are clock readings: a 32-bit clock stops at 2038-01-19, and
// with it the way out of the updater.
static_assert(sizeof(std::time_t) == 8, "build with 64-bit time (_TIME_BITS=64)");

// One read takes one Linux input subsystem `input_event` record: the
// timestamp as two longs (32-bit __sec and __usec on the 32-bit device, even
// with 64-bit time), then __u16 type, __u16 code and __s32 value, in native
// byte order. 16 bytes on the device, 24 on a 64-bit host. Only `type`,
// `code` and `value` are used.
constexpr std::size_t inputRecordSize = sizeof(input_event);
static_assert(inputRecordSize == 2 * sizeof(long) + 8, "unexpected input_event layout");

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

// True when the first argument is exactly "debug"; any later ones are ignored.
bool debugRequested(int argc, const char* const* argv);

// False when `length` is not exactly one whole record (a short or failed read).
bool decodeInputRecord(const unsigned char* bytes, long long length, InputRecord& record);

WatchOutcome handleRecord(WatcherState& state, const WatcherHooks& hooks, const InputRecord& record);

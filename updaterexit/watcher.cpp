/*
 * Turns a raw input record into press times and, once both buttons have been held long enough, a
 * run of the reboot script. decodeInputRecord unpacks the bytes; handleRecord then maps the key
 * code to a button and updates the WatcherState that the caller keeps between records. The clock
 * is read only while a record is handled, so a hold that passes the limit takes effect with the
 * next record, whatever its key.
 */
#include "watcher.h"

#include <cstddef>
#include <cstring>

namespace {

// Lines written while a record is handled.
const char* const lineRecord = "KEY> type: %d, code: %d, value: %d\n";
// "Button1 pressed on %d\n" and the like; the number is a press time.
const char* const linePressed = "Button%d pressed on %lld\n";
const char* const lineReleased = "Button%d released on %lld\n";
const char* const lineReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";
const char* const lineRebootFailed = "Error cant reboot device\n";

constexpr std::time_t holdSeconds = 10;

// Which logical button a key code feeds: 0, 1, or -1 for neither.
int buttonOf(std::uint16_t code) {
  // Two codes share one press time, so a release of either clears the button even if the other key
  // is still down.
  switch (code) {
    case KEY_F1:
    case KEY_LEFT:
      return 0;
    case KEY_RIGHT:
    case KEY_RECORD:
      return 1;
    default:
      return -1;
  }
}

// now - pressTime > holdSeconds, exactly, whatever the clock reads.
bool heldLongEnough(std::time_t now, std::time_t pressTime) {
  // The subtraction overflows only when the two readings have opposite signs, and then their order
  // alone decides: a positive now is far past a negative pressTime, and the reverse is not held.
  long long difference = 0;
  if (__builtin_sub_overflow(static_cast<long long>(now), static_cast<long long>(pressTime),
                             &difference))
    return now > pressTime;
  return difference > holdSeconds;
}

template <typename T>
T loadNative(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

}  // namespace

bool debugRequested(int argc, const char* const* argv) {
  return argc >= 2 && std::strcmp(argv[1], "debug") == 0;
}

bool decodeInputRecord(const unsigned char* bytes, long long length, InputRecord& record) {
  if (length != static_cast<long long>(inputRecordSize)) return false;
  record.type = loadNative<std::uint16_t>(bytes, offsetof(input_event, type));
  record.code = loadNative<std::uint16_t>(bytes, offsetof(input_event, code));
  record.value = loadNative<std::int32_t>(bytes, offsetof(input_event, value));
  return true;
}

WatchOutcome handleRecord(WatcherState& state, const WatcherHooks& hooks, const InputRecord& record) {
  std::time_t* pressTimes[2] = {&state.pressTime1, &state.pressTime2};
  const int button = buttonOf(record.code);

  if (state.debugMode)
    std::fprintf(hooks.out, lineRecord, record.type, record.code, record.value);

  // Zero marks an unpressed button, so further nonzero records for a held key keep the first press
  // time and the hold isn't restarted.
  if (button >= 0 && record.value != 0 && *pressTimes[button] == 0) {
    *pressTimes[button] = hooks.readClock(hooks.context);
    if (state.debugMode)
      std::fprintf(hooks.out, linePressed, button + 1,
                   static_cast<long long>(*pressTimes[button]));
  }

  // Any record runs the hold test, so a release can itself trigger the reboot.
  if (state.pressTime1 != 0 && state.pressTime2 != 0) {
    const std::time_t now = hooks.readClock(hooks.context);
    // With presses at 100 and 105, a record at 115 gives 15 and 10, which is not enough; one at
    // 116 gives 16 and 11 and runs the script.
    if (heldLongEnough(now, state.pressTime1) && heldLongEnough(now, state.pressTime2)) {
      std::fputs(lineReset, hooks.err);
      if (hooks.runReboot(hooks.context) == 0) return WatchOutcome::rebooted;
      std::fputs(lineRebootFailed, hooks.err);
      // Clearing both stops the next record from running the script again; a release handled below
      // then prints no line.
      state.pressTime1 = 0;
      state.pressTime2 = 0;
    }
  }

  if (button >= 0 && record.value == 0) {
    if (state.debugMode && *pressTimes[button] != 0)
      std::fprintf(hooks.out, lineReleased, button + 1,
                   static_cast<long long>(*pressTimes[button]));
    *pressTimes[button] = 0;
  }
  return WatchOutcome::keepWatching;
}

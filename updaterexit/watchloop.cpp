/*
 * Reads the input device one record at a time and passes whole records to handleRecord. readRecord
 * sorts each read into a record, a retry or a reopened device, and replaces the caller's
 * descriptor when it reopens. watchNext makes one such read per call, so the caller repeats it
 * until the outcome is rebooted.
 */
#include "watchloop.h"

#include <cerrno>

namespace {

const char* const lineCorrupt = "Error corrupt keyboard data\n";

}  // namespace

int openOrWait(const DeviceHooks& hooks) {
  for (;;) {
    const int device = hooks.openDevice(hooks.context);
    if (device >= 0) return device;
    hooks.pauseOneSecond(hooks.context);
  }
}

ReadOutcome readRecord(const DeviceHooks& hooks, int& device, InputRecord& record) {
  unsigned char bytes[inputRecordSize];
  const long long length = hooks.readDevice(hooks.context, device, bytes, sizeof bytes);
  // Saved before the fputs and close calls below, which may overwrite errno.
  const int error = length < 0 ? errno : 0;
  if (decodeInputRecord(bytes, length, record)) return ReadOutcome::record;
  if (error == EINTR) return ReadOutcome::again;
  std::fputs(lineCorrupt, hooks.err);
  if (length > 0) return ReadOutcome::again;

  // The same read would fail again at once: at most one line a second.
  const bool gone = length == 0 || error == ENODEV;
  // The old descriptor is closed before the pause, and openOrWait then blocks until a new one
  // exists, so the caller never gets a closed one back.
  if (gone) hooks.closeDevice(hooks.context, device);
  hooks.pauseOneSecond(hooks.context);
  if (!gone) return ReadOutcome::again;
  device = openOrWait(hooks);
  return ReadOutcome::reopened;
}

WatchOutcome watchNext(WatcherState& state, const WatcherHooks& hooks,
                       const DeviceHooks& deviceHooks, int& device) {
  InputRecord record{};
  switch (readRecord(deviceHooks, device, record)) {
    case ReadOutcome::record:
      return handleRecord(state, hooks, record);
    case ReadOutcome::reopened:
      state.pressTime1 = 0;
      state.pressTime2 = 0;
      return WatchOutcome::keepWatching;
    case ReadOutcome::again:
      break;
  }
  return WatchOutcome::keepWatching;
}

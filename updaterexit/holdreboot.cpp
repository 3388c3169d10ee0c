// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "holdreboot.h"

#include <cerrno>
#include <cstring>

#include "errortext.h"
#include "lines.h"

bool debugRequested(int argc, const char* const* argv) {
  return argc >= 2 && std::strcmp(argv[1], "debug") == 0;
}

Turn handleRecord(Watch& watch, const InputRecord& record, std::time_t now, RunReboot runReboot) {
  if (watch.debugMode) std::fprintf(watch.out, lineRecord, record.type, record.code, record.value);
  const HoldAction action = applyRecord(watch.rule, record, now);
  if (watch.debugMode && action.change == ButtonChange::pressed)
    std::fprintf(watch.out, linePressed, action.button, static_cast<long long>(action.pressTime));
  if (action.reboot) {
    std::fputs(lineReset, watch.err);
    // A script that reboots ends the program with its buffer unwritten: the
    // presses that led here go to the log first.
    std::fflush(watch.out);
    if (runReboot() == 0) return Turn::rebooted;
    std::fputs(lineRebootFailed, watch.err);
  }
  if (watch.debugMode && action.change == ButtonChange::released)
    std::fprintf(watch.out, lineReleased, action.button, static_cast<long long>(action.pressTime));
  return Turn::keepWatching;
}

Turn watchNext(Watch& watch, ReadClock readClock, RunReboot runReboot) {
  InputRecord record{};
  const ReadOutcome outcome = readInputRecord(watch.device, record);
  if (outcome == ReadOutcome::record) return handleRecord(watch, record, readClock(), runReboot);
  std::fputs(lineCorrupt, watch.err);
  if (recoverInputDevice(watch.device, outcome)) forgetPresses(watch.rule);
  return Turn::keepWatching;
}

int runHoldReboot(int argc, const char* const* argv, const DeviceCalls& calls, ReadClock readClock,
                  RunReboot runReboot) {
  Watch watch;
  watch.debugMode = debugRequested(argc, argv);
  watch.device.calls = calls;
  if (!openInputDevice(watch.device)) {
    std::fprintf(watch.err, lineCantOpen, errorText(errno));
    return statusCantOpen;
  }
  while (watchNext(watch, readClock, runReboot) != Turn::rebooted) {
  }
  closeInputDevice(watch.device);
  return statusRebooted;
}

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

// The formats are lines.h's constants, not literals here.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

using holdreboot::Outcome;

// The writer of the stream the outcome's row names, and the row's line.
Writer& writerOf(Watch& watch, Outcome outcome) {
  return rowOf(holdreboot::outcomes, outcome).stream == Stream::output ? *watch.out : *watch.err;
}
const char* lineOf(Outcome outcome) { return rowOf(holdreboot::outcomes, outcome).message; }
void tell(Watch& watch, Outcome outcome) { put(writerOf(watch, outcome), lineOf(outcome)); }

int msUntil(long long deadline) {
  const long long left = deadline - monotonicMs();
  return left <= 0 ? waitNever : static_cast<int>(left);
}

// The reset line, and the debug lines of the presses that led here: a
// script that reboots ends the program with its buffer unwritten. Both
// together wait at most logWaitMs; then neither waits again.
void tellReset(Watch& watch) {
  const long long deadline = monotonicMs() + logWaitMs;
  Writer& log = writerOf(watch, Outcome::reset);
  log.waitMs = msUntil(deadline);
  put(log, lineOf(Outcome::reset));
  watch.out->waitMs = msUntil(deadline);
  (void)flush(*watch.out);
  log.waitMs = waitNever;
  watch.out->waitMs = waitNever;
}

}  // namespace

Turn handleRecord(Watch& watch, const InputRecord& record, std::time_t now, RunReboot runReboot) {
  if (watch.debugMode) putFormatted(*watch.out, lineRecord, record.type, record.code, record.value);
  const HoldAction action = applyRecord(watch.rule, record, now);
  if (watch.debugMode && action.change == ButtonChange::pressed)
    putFormatted(*watch.out, linePressed, action.button, static_cast<long long>(action.pressTime));
  if (action.reboot) {
    tellReset(watch);
    if (runReboot() == 0) return Turn::rebooted;
    tell(watch, Outcome::rebootFailed);
  }
  if (watch.debugMode && action.change == ButtonChange::released)
    putFormatted(*watch.out, lineReleased, action.button, static_cast<long long>(action.pressTime));
  return Turn::keepWatching;
}

Turn watchNext(Watch& watch, ReadClock readClock, RunReboot runReboot) {
  InputRecord record{};
  const ReadOutcome outcome = readInputRecord(watch.device, record);
  if (outcome == ReadOutcome::record) return handleRecord(watch, record, readClock(), runReboot);
  tell(watch, Outcome::corruptData);
  if (recoverInputDevice(watch.device, outcome)) forgetPresses(watch.rule);
  return Turn::keepWatching;
}

int runHoldReboot(int argc, const char* const* argv, const DeviceCalls& calls, ReadClock readClock,
                  RunReboot runReboot, Writer& out, Writer& err) {
  Watch watch;
  watch.out = &out;
  watch.err = &err;
  watch.debugMode = debugRequested(argc, argv);
  watch.device.calls = calls;
  if (!openInputDevice(watch.device)) {
    char text[errorTextSize];
    errorText(errno, text, sizeof text);
    // The program ends here: its one line may wait as the reset line does,
    // a second in all, so the flush on the way out does not wait again.
    Writer& log = writerOf(watch, Outcome::cantOpen);
    log.waitMs = logWaitMs;
    putFormatted(log, lineOf(Outcome::cantOpen), text);
    log.waitMs = waitNever;
    return statusCantOpen;
  }
  while (watchNext(watch, readClock, runReboot) != Turn::rebooted) {
  }
  closeInputDevice(watch.device);
  return statusRebooted;
}

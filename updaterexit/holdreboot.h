// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The program: its argument, every line it writes and the watch loop, which
// reads the device, applies the hold rule and runs the reboot script. The
// clock and the script come in as functions, so the loop can be driven
// without real time or a reboot.
#pragma once

#include <ctime>

#include "holdrule.h"
#include "inputdevice.h"
#include "writeout.h"

using ReadClock = std::time_t (*)();
using RunReboot = int (*)();  // the script's result; 0 is success

struct Watch {
  bool debugMode = false;
  InputDevice device;
  HoldRule rule;
  // Neither waits: the watch loop never waits for a log. A line that cannot
  // go out at once is held while there is room, else lost, and the loss is
  // told once the stream takes lines again.
  Writer* out = nullptr;  // debug lines
  Writer* err = nullptr;  // every other line
};

// How long the line before the script and the debug lines still held may
// wait for a log that lags, in all: a logger that is merely slow (busy,
// descheduled for a moment) takes them well within it, and it is short
// against the ten-second hold and a watchdog's patience. What has not gone
// out by then is lost.
constexpr int logWaitMs = 1000;

enum class Turn { keepWatching, rebooted };

// True when the first argument is exactly "debug"; any later ones are ignored.
bool debugRequested(int argc, const char* const* argv);

// One whole record, read when the clock said `now`: its lines, and the
// reboot script when the hold is complete.
Turn handleRecord(Watch& watch, const InputRecord& record, std::time_t now, RunReboot runReboot);

// One read, and the record's handling when it is whole. A device that went
// away cannot report releases, so after a reopen neither button counts as
// pressed until it reports a press again.
Turn watchNext(Watch& watch, ReadClock readClock, RunReboot runReboot);

// Everything after the process's start-up: the exit status.
int runHoldReboot(int argc, const char* const* argv, const DeviceCalls& calls, ReadClock readClock,
                  RunReboot runReboot, Writer& out, Writer& err);

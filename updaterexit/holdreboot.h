// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The program: its argument, every line it writes and the watch loop, which
// reads the device, applies the hold rule and runs the reboot script. The
// clock and the script come in as functions, so the loop can be driven
// without real time or a reboot.
#pragma once

#include <cstdio>
#include <ctime>

#include "holdrule.h"
#include "inputdevice.h"

using ReadClock = std::time_t (*)();
using RunReboot = int (*)();  // the script's result; 0 is success

struct Watch {
  bool debugMode = false;
  InputDevice device;
  HoldRule rule;
  std::FILE* out = stdout;  // debug lines
  std::FILE* err = stderr;  // every other line
};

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
                  RunReboot runReboot);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The hold rule: two buttons, each fed by two key codes, held together for
// more than ten seconds. It takes one decoded record and the clock's reading
// as the record arrived, and gives what is to be done; it writes nothing and
// calls nothing.
#pragma once

#include <ctime>

#include "inputdevice.h"

// Press times are clock readings: a 32-bit clock stops at 2038-01-19, and
// with it the way out of the updater.
static_assert(sizeof(std::time_t) == 8, "build with 64-bit time (_TIME_BITS=64)");

struct HoldRule {
  std::time_t pressTime1 = 0;  // 0: button 1 not pressed
  std::time_t pressTime2 = 0;  // 0: button 2 not pressed
};

enum class ButtonChange { none, pressed, released };

struct HoldAction {
  // A press registered, or a registered press released, for the debug line:
  // the button (1 or 2) and the press time set or cleared.
  ButtonChange change = ButtonChange::none;
  int button = 0;
  std::time_t pressTime = 0;
  // Both buttons held long enough: run the reboot script. Both press times
  // are cleared already, so a failed script needs a new hold.
  bool reboot = false;
};

// Press, hold test and release, in that order: a press counts before the
// hold test, and the hold test runs for every record before the record's own
// release, so the release of a held button can itself trigger the reboot.
HoldAction applyRecord(HoldRule& rule, const InputRecord& record, std::time_t now);

// Neither button counts as pressed until it reports a press again.
void forgetPresses(HoldRule& rule);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "holdrule.h"

#include <cstdint>

namespace {

// Must be exceeded: pressed at 100, a button is held long enough at 111, not at 110.
constexpr std::time_t holdSeconds = 10;

// Which button a key code feeds: 1, 2, or 0 for neither.
int buttonOf(std::uint16_t code) {
  switch (code) {
    case KEY_F1:
    case KEY_LEFT:
      return 1;
    case KEY_RIGHT:
    case KEY_RECORD:
      return 2;
    default:
      return 0;
  }
}

// now - pressTime > holdSeconds, exactly, whatever the clock reads.
bool heldLongEnough(std::time_t now, std::time_t pressTime) {
  long long difference = 0;
  // On overflow the times are further apart than a long long can express, so their order alone
  // decides.
  if (__builtin_sub_overflow(static_cast<long long>(now), static_cast<long long>(pressTime),
                             &difference))
    return now > pressTime;
  return difference > holdSeconds;
}

}  // namespace

HoldAction applyRecord(HoldRule& rule, const InputRecord& record, std::time_t now) {
  HoldAction action;
  const int button = buttonOf(record.code);
  std::time_t* const pressTime = button == 1   ? &rule.pressTime1
                                 : button == 2 ? &rule.pressTime2
                                               : nullptr;

  // A repeat finds the time already set and leaves it, so the hold counts from the first press.
  if (pressTime && record.value != 0 && *pressTime == 0) {
    *pressTime = now;
    action = {ButtonChange::pressed, button, now, false};
  }

  // Tested before a release clears its time, so the release that ends a long hold still triggers.
  if (rule.pressTime1 != 0 && rule.pressTime2 != 0 && heldLongEnough(now, rule.pressTime1) &&
      heldLongEnough(now, rule.pressTime2)) {
    action.reboot = true;
    // Without this the next record would ask for another reboot after a failed one.
    forgetPresses(rule);
  }

  if (pressTime && record.value == 0) {
    // The press time is copied into the action before it is cleared.
    if (*pressTime != 0) action = {ButtonChange::released, button, *pressTime, action.reboot};
    *pressTime = 0;
  }
  return action;
}

void forgetPresses(HoldRule& rule) {
  rule.pressTime1 = 0;
  rule.pressTime2 = 0;
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// holdreboot's statuses and lines: the program writes through these, and the
// checks of the manual page and the fault sweep read them too.
#pragma once

#include "outcometable.h"

namespace holdreboot {

// The ends of a run and the lines on standard error, which may come while
// the program watches on (noStatus). The texts are an interface: scripts
// match them byte for byte, so they stay exactly as they are, misspellings
// ("cant") included.
enum class Outcome { rebooted, cantOpen, corruptData, reset, rebootFailed };
inline constexpr OutcomeRow<Outcome> outcomes[] = {
    {Outcome::rebooted, 0, Stream::none, nullptr},
    {Outcome::cantOpen, 1, Stream::error, "Error can't open keyboard device: %s\n"},
    {Outcome::corruptData, noStatus, Stream::error, "Error corrupt keyboard data\n"},
    {Outcome::reset, noStatus, Stream::error, "UPDATER RESET: REBOOT NORMAL FIRMWARE\n"},
    {Outcome::rebootFailed, noStatus, Stream::error, "Error cant reboot device\n"},
};
static_assert(eachOutcomeOnce(outcomes, Outcome::rebooted, Outcome::rebootFailed),
              "one row for each outcome");

}  // namespace holdreboot

// The names the watch loop writes through.
inline constexpr int statusRebooted =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::rebooted).status;
inline constexpr int statusCantOpen =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::cantOpen).status;
inline constexpr const char* lineCantOpen =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::cantOpen).message;
inline constexpr const char* lineCorrupt =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::corruptData).message;
inline constexpr const char* lineReset =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::reset).message;
inline constexpr const char* lineRebootFailed =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::rebootFailed).message;

// Standard output, in debug mode: no outcomes, no diagnostics. "Button1
// pressed on %d\n" and the like; the number is a press time.
inline constexpr const char* lineRecord = "KEY> type: %d, code: %d, value: %d\n";
inline constexpr const char* linePressed = "Button%d pressed on %lld\n";
inline constexpr const char* lineReleased = "Button%d released on %lld\n";

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// holdreboot's statuses and lines: the program writes through these, and the
// checks of the manual page and the fault sweep read them too.
#pragma once

#include "outcometable.h"

// The lines on standard error, which may come while the program watches on
// (noStatus). The texts are an interface: scripts match them byte for byte,
// so they stay exactly as they are, misspellings ("cant") included. The
// program writes each through its row below, on the row's stream.
inline constexpr const char* lineCantOpen = "Error can't open keyboard device: %s\n";
inline constexpr const char* lineCorrupt = "Error corrupt keyboard data\n";
inline constexpr const char* lineReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";
inline constexpr const char* lineRebootFailed = "Error cant reboot device\n";
// On the stream that lost them, where they were lost, once it takes lines
// again; %u is how many.
inline constexpr const char* lineLost = "Error lost %u lines\n";

namespace holdreboot {

// The ends of a run and the lines.
enum class Outcome { rebooted, cantOpen, corruptData, reset, rebootFailed, linesLost };
inline constexpr OutcomeRow<Outcome> outcomes[] = {
    {Outcome::rebooted, 0, Stream::none, nullptr},
    {Outcome::cantOpen, 1, Stream::error, lineCantOpen},
    {Outcome::corruptData, noStatus, Stream::error, lineCorrupt},
    {Outcome::reset, noStatus, Stream::error, lineReset},
    {Outcome::rebootFailed, noStatus, Stream::error, lineRebootFailed},
    // Or on standard output, where debug lines were lost.
    {Outcome::linesLost, noStatus, Stream::error, lineLost},
};
static_assert(eachOutcomeOnce(outcomes, Outcome::rebooted, Outcome::linesLost),
              "one row for each outcome");

}  // namespace holdreboot

// The statuses the watch loop ends with.
inline constexpr int statusRebooted =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::rebooted).status;
inline constexpr int statusCantOpen =
    rowOf(holdreboot::outcomes, holdreboot::Outcome::cantOpen).status;

// Standard output, in debug mode: no outcomes, no diagnostics. "Button1
// pressed on %d\n" and the like; the number is a press time.
inline constexpr const char* lineRecord = "KEY> type: %d, code: %d, value: %d\n";
inline constexpr const char* linePressed = "Button%d pressed on %lld\n";
inline constexpr const char* lineReleased = "Button%d released on %lld\n";

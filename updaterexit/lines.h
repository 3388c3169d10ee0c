// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// holdreboot's lines and statuses: the program writes through these, and the
// checks of the manual page and the fault sweep read them too.
#pragma once

// Every line the program writes, and the statuses it ends with by itself.
// The texts are an interface: scripts match them byte for byte, so they stay
// exactly as they are, misspellings ("cant") included.
enum Status { statusRebooted = 0, statusCantOpen = 1 };
// Standard error.
inline constexpr const char* lineCantOpen = "Error can't open keyboard device: %s\n";
inline constexpr const char* lineCorrupt = "Error corrupt keyboard data\n";
inline constexpr const char* lineReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";
inline constexpr const char* lineRebootFailed = "Error cant reboot device\n";
// On the stream that lost them, where they were lost, once it takes lines
// again; %u is how many.
inline constexpr const char* lineLost = "Error lost %u lines\n";
// Standard output, in debug mode. "Button1 pressed on %d\n" and the like;
// the number is a press time.
inline constexpr const char* lineRecord = "KEY> type: %d, code: %d, value: %d\n";
inline constexpr const char* linePressed = "Button%d pressed on %lld\n";
inline constexpr const char* lineReleased = "Button%d released on %lld\n";

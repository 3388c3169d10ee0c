// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

// What the guard found and left.
struct StandardStreams {
  bool inputWasOpen;  // descriptor 0 was open before the guard ran
  bool allOpen;       // descriptors 0 to 2 are all open now
};

// Init scripts, supervisors and servers may start a program with descriptor
// 0, 1 or 2 closed. A file opened later would then take that number, and
// output would go into it, or input come from it. Each closed one is opened
// on /dev/null, lowest first, so that lost output is simply lost and closed
// input reads as empty. Stops at the first that cannot be opened; what a
// program does then is its own affair.
StandardStreams openStandardStreams();

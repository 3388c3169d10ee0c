// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>

// How long a write waits, in milliseconds, when the descriptor (non-blocking,
// as a caller may hand it down and share it) puts bytes off. Output that is
// the program's answer waits as a blocking write would; output that reports
// on the work waits a bounded time, or not at all, and is then lost.
constexpr int waitAsLongAsItTakes = -1;

struct Outlet {
  int fd;
  int waitMs;  // waitAsLongAsItTakes, or a bound (0: no wait)
};

// Writes all of `bytes`; EINTR is retried. False when some could not be
// written: a failure other than EAGAIN (EPIPE, ENOSPC, ...), the wait's bound
// reached, or a descriptor that poll calls writable while write keeps
// refusing it (given up on after a few idle pauses, never spun on).
bool writeOut(const Outlet& out, const void* bytes, std::size_t count);

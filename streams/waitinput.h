// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

// A caller may hand down a non-blocking descriptor: no data yet is not an
// error. Waits until `fd` has data or its end, as a blocking read would;
// false when the wait itself fails.
bool waitForInput(int fd);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The text of a system error number in a line that scripts match: Linux's
// numbers in glibc's wording, whatever C library the program is built on
// (musl words many of them otherwise, "I/O error" for "Input/output error").
#pragma once

// The text of `error`; "Unknown error <n>" for a number Linux does not use,
// in a buffer that the next such call overwrites.
const char* errorText(int error);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// printf's formatting for the conversions that the programs' texts use, with
// none of the C library's printf: a static program then carries a few
// hundred bytes instead of the library's whole formatter. The output is the
// same bytes as vsnprintf's on any C library.
#pragma once

#include <cstdarg>
#include <cstddef>

// %d, %i, %u and %x, each with an optional 0 flag, a width and the length l
// or ll; %s (a null pointer reads "(null)"); %%. As vsnprintf: writes at most
// size - 1 bytes and a NUL into `text` (nothing when size is 0) and returns
// the whole text's length. Any other conversion, flag or precision returns
// -1, as does a length past INT_MAX.
int formatText(char* text, std::size_t size, const char* format, std::va_list arguments);
int formatText(char* text, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

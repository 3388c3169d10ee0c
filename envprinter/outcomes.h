// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// bootvars' statuses and messages: main reports through this table, and the
// checks of the manual page and the fault sweep read it too.
#pragma once

#include "outcometable.h"

namespace bootvars {

// Frozen interface text like the messages, "Version 1.0" included: it is
// not the release's version, and stays as it is when that changes.
inline constexpr const char* usage =
    "bootvars [-h] [-v] [-n] [-d] <dump file> [name1] [name2] ...\n"
    "\n"
    "   -h   help\n"
    "   -v   verbose\n"
    "   -n   content only of a single name\n"
    "   -d   dump content of current valid block\n"
    "\n"
    "   Version 1.0\n";

// Every end of a run. nameNotFound ends the run only with -n; otherwise its
// line is written and the run goes on. These texts and statuses are an
// interface: scripts match them byte for byte, misspellings ("Enviroment")
// included.
enum Outcome {
  succeeded,
  help,
  nameNotFound,
  noFileName,
  noParameterName,
  cantOpen,
  cantStat,
  cantAllocate,
  cantRead,
  noValidBlock,
  cantWrite,
};
inline constexpr OutcomeRow<Outcome> outcomes[] = {
    {succeeded, 0, Stream::none, nullptr},
    {help, 0, Stream::output, usage},
    {nameNotFound, 1, Stream::error, "Enviroment parameter '%s' not found\n"},
    {noFileName, 10, Stream::error, "Input file name is not given\n"},
    {noParameterName, 11, Stream::error, "Input parameter name is not given\n"},
    {cantOpen, 12, Stream::error, "Error: Can't open '%s' file\n"},
    {cantStat, 13, Stream::error, "Error: Can't stat '%s' file\n"},
    {cantAllocate, 14, Stream::error, "Error: Can't allocate memory for data\n"},
    {cantRead, 15, Stream::error, "Error: Can't read all data (%d of %d)\n"},
    {noValidBlock, 16, Stream::error, "Warning: No valid enviroment parameter data found\n"},
    {cantWrite, 17, Stream::error, "Error: Can't write output\n"},
};
static_assert(eachOutcomeOnce(outcomes, succeeded, cantWrite), "one row for each outcome");

}  // namespace bootvars

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// bootvars' statuses and messages: main reports through this table, and the
// checks of the manual page and the fault sweep read it too.
#pragma once

// Every outcome but plain success: its exit status and its line on standard
// error. nameNotFound ends the run only with -n; otherwise its line is written
// and the run goes on. These texts and statuses are an interface: scripts
// match them byte for byte, misspellings ("Enviroment") included.
enum Outcome {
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
struct OutcomeLine {
  int status;
  const char* message;
};
inline constexpr OutcomeLine outcomes[] = {
    {1, "Enviroment parameter '%s' not found\n"},
    {10, "Input file name is not given\n"},
    {11, "Input parameter name is not given\n"},
    {12, "Error: Can't open '%s' file\n"},
    {13, "Error: Can't stat '%s' file\n"},
    {14, "Error: Can't allocate memory for data\n"},
    {15, "Error: Can't read all data (%d of %d)\n"},
    {16, "Warning: No valid enviroment parameter data found\n"},
    {17, "Error: Can't write output\n"},
};

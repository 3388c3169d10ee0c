// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The one shape of every program's table of outcomes: each way a run ends
// (or, for holdreboot, each line it writes while it runs on), with its exit
// status, the stream its line goes to and the line. main reports through the
// table, and the checks of the manual pages and the fault sweep read the same
// table through the test program outcome_table.
#pragma once

#include <cstddef>

enum class Stream {
  none,    // the status alone
  output,  // standard output
  error,   // standard error
  help,    // a line of the help's list of statuses, written only with the help
};

// A line that ends no run: the program goes on.
inline constexpr int noStatus = -1;

template <typename Outcome>
struct OutcomeRow {
  Outcome outcome;
  int status;
  Stream stream;
  const char* message;  // a printf format, or nullptr with Stream::none
};

// The row of `outcome`. Rows are found by their outcome, never by their
// place, so the table's order carries no meaning; eachOutcomeOnce below makes
// sure there is a row to find.
template <typename Outcome, std::size_t count>
constexpr const OutcomeRow<Outcome>& rowOf(const OutcomeRow<Outcome> (&table)[count],
                                           Outcome outcome) {
  std::size_t i = 0;
  while (i + 1 < count && table[i].outcome != outcome) ++i;
  return table[i];
}

// True when each outcome from `first` to `last` has exactly one row, no row
// has any other outcome, and a row without a stream has no message and one
// with a stream has one. For a static_assert beside each table.
template <typename Outcome, std::size_t count>
constexpr bool eachOutcomeOnce(const OutcomeRow<Outcome> (&table)[count], Outcome first,
                               Outcome last) {
  const auto value = [](Outcome outcome) { return static_cast<long>(outcome); };
  for (long wanted = value(first); wanted <= value(last); ++wanted) {
    int rows = 0;
    for (const OutcomeRow<Outcome>& row : table) rows += value(row.outcome) == wanted ? 1 : 0;
    if (rows != 1) return false;
  }
  for (const OutcomeRow<Outcome>& row : table) {
    if (value(row.outcome) < value(first) || value(row.outcome) > value(last)) return false;
    if ((row.stream == Stream::none) != (row.message == nullptr)) return false;
  }
  return true;
}

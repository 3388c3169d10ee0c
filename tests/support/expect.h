// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// What an end-to-end case expects of a run, and the one check of it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "run.h"

namespace testsupport {

struct Expected {
  int status = 0;
  std::string out;
  std::string err;
};

// Status, standard output and standard error, byte for byte. A failure names
// `what` (usually the row) and shows where each stream first differs.
void expectRun(const RunResult& result, const Expected& expected, const std::string& what = "");

// Rows print as their name in GoogleTest's messages; bring it into a test's
// namespace with `using testsupport::operator<<;`. (A generic PrintTo cannot
// do this: it ties with GoogleTest's own PrintTo template and does not compile.)
template <class Row, class = decltype(std::declval<const Row&>().name)>
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name;
}

}  // namespace testsupport

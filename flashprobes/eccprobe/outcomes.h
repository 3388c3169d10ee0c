// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// eccprobe's answers, its exit statuses: main ends through this table and
// prints the help's list of statuses from it, and the checks of the manual
// page and the fault sweep read it too.
#pragma once

#include "eccstream.h"
#include "outcometable.h"

namespace eccprobe {

// The help's first lines; each answer's line follows, "      <status>: <message>".
// The help's text is an interface: scripts match it byte for byte, the
// misspelt "EEC" included, and "version 1.0", which is not the release's
// version.
inline constexpr const char* helpHead =
    "eccprobe version 1.0\n"
    "   reads from stdin binary data (with oob)\n"
    "   returns\n";
inline constexpr const char* helpAnswerLine = "      %d: %s\n";

inline constexpr OutcomeRow<EccVerdict> answers[] = {
    {eccHamming, 0, Stream::help, "ECC code is hamming"},
    {eccBch8, 1, Stream::help, "ECC code is BCH8"},
    {eccOther, 2, Stream::help, "ECC code is other"},
    {eccUndefined, 3, Stream::help, "ECC code is undefined"},
    {eccInconsistent, 4, Stream::help, "EEC code is inconsistent"},
    {eccIoError, 5, Stream::help, "I/O error"},
};
static_assert(eachOutcomeOnce(answers, eccHamming, eccIoError), "one row for each answer");

// The help lists the answers in the table's order, which is the statuses' order.
constexpr bool inStatusOrder() {
  for (std::size_t i = 1; i < sizeof answers / sizeof answers[0]; ++i)
    if (answers[i].status <= answers[i - 1].status) return false;
  return true;
}
static_assert(inStatusOrder(), "the help lists the statuses in order");

}  // namespace eccprobe

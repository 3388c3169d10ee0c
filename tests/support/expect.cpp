// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "expect.h"

#include <cstddef>
#include <cstdio>
#include <sstream>

namespace testsupport {
namespace {

// Checks a finished run and gathers its mismatches in status, standard output and standard error,
// so that one test failure reports them together. byteDiff finds the first difference in a stream
// and quotes both sides from shortly before it. The quoting is done here: newlines, backslashes
// and bytes outside printable ASCII become escapes, and a range past the end is cut short.
std::string escaped(const std::string& bytes, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      // Four characters, such as \x85, and the terminating null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// Empty when equal; otherwise the first differing offset with some context.
std::string byteDiff(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // A difference at byte 100 is shown from byte 84, one at byte 10 from 0; the test keeps the
  // unsigned subtraction from wrapping.
  const std::size_t from = at > 16 ? at - 16 : 0;
  std::ostringstream s;
  s << "differs at byte " << at << " (lengths " << actual.size() << " and " << expected.size()
    << ")\n    actual:   \"" << escaped(actual, from, 80) << "\"\n    expected: \""
    << escaped(expected, from, 80) << "\"\n";
  return s.str();
}

}  // namespace

void expectRun(const RunResult& result, const Expected& expected, const std::string& what) {
  std::ostringstream failures;
  // A signal or a timeout fails the run even when the status matches.
  if (result.signal != 0 || result.timedOut || result.status != expected.status)
    failures << "  status " << result.status << ", expected " << expected.status
             << (result.signal ? " (killed by a signal)" : "")
             << (result.timedOut ? " (timed out)" : "") << "\n";
  const std::string out = byteDiff(result.out, expected.out);
  if (!out.empty()) failures << "  stdout " << out;
  const std::string err = byteDiff(result.err, expected.err);
  if (!err.empty()) failures << "  stderr " << err;
  if (!failures.str().empty())
    ADD_FAILURE() << (what.empty() ? "run" : what) << ":\n" << failures.str() << describe(result);
}

}  // namespace testsupport

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// What a stream that loses lines may show: the lines written, with a note
// where lines were lost.
#pragma once

#include <string>
#include <vector>

// Whether `text` is `expected` with lines lost: each line is the next one
// expected, or the note "Error lost %u lines" standing where that many were
// lost; the lines missing at the end may be lost unsaid (the program ended
// first). Empty when it is; else what is wrong.
inline std::string lossyCopyOf(const std::string& text, const std::vector<std::string>& expected) {
  const std::string noteStart = "Error lost ", noteEnd = " lines";
  std::size_t next = 0, at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return "a line without its end: " + text.substr(at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind(noteStart, 0) == 0 && line.size() > noteStart.size() + noteEnd.size() &&
        line.compare(line.size() - noteEnd.size(), noteEnd.size(), noteEnd) == 0) {
      const std::size_t lost = std::stoul(line.substr(noteStart.size()));
      if (lost == 0 || next + lost > expected.size()) return "a note of too many: " + line;
      next += lost;
      continue;
    }
    if (next >= expected.size() || line + "\n" != expected[next])
      return "line " + std::to_string(next) + " is \"" + line + "\", expected \"" +
             (next < expected.size() ? expected[next] : "nothing") + "\"";
    ++next;
  }
  return "";
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Prints every program's exit statuses and failure messages from the tables
// the programs themselves use, one "program<TAB>status<TAB>message" line
// each: the one source that the manual pages' check and the fault sweep
// compare against. A status without a message has an empty third field; a
// message that ends no run (holdreboot watches on) has "-" for its status.
// Messages are the printf formats as they stand, without the newline.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "envprinter/outcomes.h"
#include "fitstripper/endings.h"
#include "flashprobes/eccprobe/help.h"
#include "flashprobes/volprobe/volstream.h"
#include "updaterexit/lines.h"

namespace {

void row(const char* program, const std::string& status, const char* message = "") {
  std::string text = message;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::printf("%s\t%s\t%s\n", program, status.c_str(), text.c_str());
}
void row(const char* program, int status, const char* message = "") {
  row(program, std::to_string(status), message);
}

void printBootvars() {
  row("bootvars", 0);  // success has no line
  for (const OutcomeLine& outcome : outcomes) row("bootvars", outcome.status, outcome.message);
}

// Standard output's texts (the help, the success line) are no diagnostics.
void printFitslim() {
  for (const fit::Ending& ending : fit::endings) {
    const bool onError = ending.shows == fit::Shows::plainError || ending.shows == fit::Shows::path ||
                         ending.shows == fit::Shows::sizesAndPath;
    row("fitslim", ending.status, onError ? ending.message : "");
  }
}

// The help's "      <status>: <answer>" lines.
void printEccprobe() {
  for (const char* line = eccprobe::help; *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
    const std::size_t digits = text.find_first_not_of(' ');
    const std::size_t colon = text.find(':', digits);
    if (digits != std::string::npos && colon != std::string::npos && colon > digits &&
        text.find_first_not_of("0123456789", digits) == colon)
      row("eccprobe", text.substr(digits, colon - digits));
    line = end ? end + 1 : line + text.size();
  }
}

void printVolprobe() {
  row("volprobe", volJffs2);
  row("volprobe", volNotJffs2);
}

// Standard error's lines; the debug lines on standard output are no
// diagnostics.
void printHoldreboot() {
  row("holdreboot", statusRebooted);
  row("holdreboot", statusCantOpen, lineCantOpen);
  row("holdreboot", "-", lineCorrupt);
  row("holdreboot", "-", lineReset);
  row("holdreboot", "-", lineRebootFailed);
  row("holdreboot", "-", lineLost);
}

}  // namespace

int main() {
  printBootvars();
  printFitslim();
  printEccprobe();
  printVolprobe();
  printHoldreboot();
  return std::fflush(stdout) == 0 ? 0 : 1;
}

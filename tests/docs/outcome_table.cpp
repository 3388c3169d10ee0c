// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Prints every program's exit statuses and failure messages from the tables
// the programs themselves use, one "program<TAB>status<TAB>message" line
// each: the one source that the manual pages' check and the fault sweep
// compare against. A status without a message has an empty third field; a
// message that ends no run (holdreboot watches on) has "-" for its status.
// Messages are the printf formats as they stand, without the newline.
#include <cstdio>
#include <string>

#include "envprinter/outcomes.h"
#include "fitstripper/endings.h"
#include "flashprobes/eccprobe/outcomes.h"
#include "flashprobes/volprobe/outcomes.h"
#include "updaterexit/lines.h"

namespace {

// Every row of one program's table. A message counts only where it goes to
// standard error: the help and the success line on standard output, and the
// help's list of statuses, are no diagnostics.
template <typename Outcome, std::size_t count>
void print(const char* program, const OutcomeRow<Outcome> (&table)[count]) {
  for (const OutcomeRow<Outcome>& row : table) {
    std::string message = row.stream == Stream::error ? row.message : "";
    if (!message.empty() && message.back() == '\n') message.pop_back();
    const std::string status = row.status == noStatus ? "-" : std::to_string(row.status);
    std::printf("%s\t%s\t%s\n", program, status.c_str(), message.c_str());
  }
}

}  // namespace

int main() {
  print("bootvars", bootvars::outcomes);
  print("fitslim", fit::endings);
  print("eccprobe", eccprobe::answers);
  print("volprobe", volprobe::answers);
  print("holdreboot", holdreboot::outcomes);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// The ways scripts hand bytes to a program's standard input; a probe's answer
// must not depend on which one is used.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "run.h"

namespace testsupport {

enum class Feed { File, Pipe, PipePieces, LateNonBlockingPipe };
inline const char* const feedNames[] = {"File", "Pipe", "PipePieces", "LateNonBlockingPipe"};
inline void PrintTo(Feed feed, std::ostream* out) { *out << feedNames[static_cast<int>(feed)]; }

// Options that feed `input`: from a scratch file, through a pipe in one write,
// through a pipe in writes of the cycled `pieces` sizes, or so through a
// non-blocking pipe whose writer starts late (the program's first reads find
// nothing there yet).
inline RunOptions feedOptions(const std::string& input, Feed feed,
                              const std::vector<std::size_t>& pieces) {
  RunOptions options;
  if (feed == Feed::File) {
    options.stdinMode = StdinMode::File;
    options.stdinPath = makeTempDir() + "/input.bin";
    writeFile(options.stdinPath, input);
  } else {
    options.input = input;
    if (feed != Feed::Pipe) options.pieces = pieces;
    if (feed == Feed::LateNonBlockingPipe) {
      options.nonBlockingPipes = true;
      options.lateMs = 200;
    }
  }
  return options;
}

}  // namespace testsupport

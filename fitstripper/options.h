// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstdint>

namespace fit {

// The command line.
struct StripOptions {
  bool help = false;
  bool verbose = false;
  bool dryRun = false;
  std::int32_t index = -1;
  const char* imagePath = nullptr;
};

StripOptions parseCommandLine(int argc, char** argv);

// Signed decimal in the manner of atoi, but saturating instead of undefined
// on overflow.
std::int32_t convertIndex(const char* text);

}  // namespace fit

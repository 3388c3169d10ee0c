// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "options.h"

#include <climits>
#include <cstring>

namespace fit {

// Reads the arguments in one pass from left to right. The first one that matches no option becomes
// the image path, and later ones are dropped. A -p in last place has no value to convert, so it
// falls through and may itself become the path.
StripOptions parseCommandLine(int argc, char** argv) {
  StripOptions options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0) options.help = true;
    else if (std::strcmp(arg, "-v") == 0) options.verbose = true;
    else if (std::strcmp(arg, "-d") == 0) options.dryRun = true;
    else if (std::strcmp(arg, "-p") == 0 && i + 1 < argc) options.index = convertIndex(argv[++i]);
    else if (!options.imagePath) options.imagePath = arg;
  }
  return options;
}

std::int32_t convertIndex(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulated in 64 bits and clamped, so any run of digits is defined.
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Stopping at 2147483648, one past INT_MAX, lets a negative number still reach INT_MIN, while
    // a positive one is cut to INT_MAX below.
    if (value > std::int64_t{INT_MAX} + 1) value = std::int64_t{INT_MAX} + 1;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > INT_MAX ? INT_MAX : value);
}

}  // namespace fit

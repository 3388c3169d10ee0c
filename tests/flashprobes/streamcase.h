// A whole input stream for a probe and the answer it must give, however the
// stream is split.
#pragma once

#include <string>

#include "expect.h"

namespace probecases {

using testsupport::operator<<;

struct StreamCase {
  const char* name;
  std::string (*input)();
  int status;
  // Also run end to end through each feed; the other rows' splits are shown
  // in-process and by the fuzzers.
  bool endToEnd = false;
};
constexpr bool endToEnd = true;

}  // namespace probecases

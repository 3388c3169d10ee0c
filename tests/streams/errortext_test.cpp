// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The texts of system errors against glibc's own strerror, the wording that
// the lines keep on every C library: every number Linux gives, the ones it
// leaves unused, and numbers out of its range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errortext.h"

namespace {

TEST(ErrorText, EveryNumberAsGlibcWordsIt) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the oracle is glibc's strerror";
#else
  for (int error = -2; error <= 300; ++error) {
    if (error == 0) continue;  // no error: no line prints it
    char text[errorTextSize];
    EXPECT_EQ(std::string(errorText(error, text, sizeof text)), std::string(std::strerror(error)))
        << error;
  }
#endif
}

}  // namespace

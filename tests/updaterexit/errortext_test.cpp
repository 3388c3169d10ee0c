// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The texts of system errors against glibc's own strerror, the wording the
// lines keep on every C library: every number Linux has, the ones it leaves
// unused, and numbers out of its range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "errortext.h"

namespace {

TEST(ErrorText, EveryNumberAsGlibcWordsIt) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the oracle is glibc's strerror";
#else
  for (int error = -2; error <= 300; ++error)
    EXPECT_EQ(std::string(errorText(error)), std::string(std::strerror(error))) << error;
#endif
}

}  // namespace

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The writer's own open of a descriptor: it belongs to the writer, so a
// writer set up again (a fuzzer's every input) must not keep the old one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "writeout.h"

namespace {

int openDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count;
}

TEST(Writer, SetUpAgainKeepsNoOldRoute) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  static Writer out{};
  openWriter(out, null, Buffering::blocks, waitNever);
  findRoute(out);
  if (out.route != Route::own) GTEST_SKIP() << "no /proc to open /dev/null again through";
  const int before = openDescriptors();
  for (int i = 0; i < 50; ++i) {
    openWriter(out, null, Buffering::blocks, waitNever);
    findRoute(out);
    ASSERT_EQ(out.route, Route::own);
  }
  EXPECT_EQ(openDescriptors(), before);
  close(null);
}

}  // namespace

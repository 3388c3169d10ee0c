// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Failing storage, seen from outside: strace fails one read of the image at
// a time. Each run ends with the image removed as dtc makes it with the
// value empty, or unchanged with a failure status; never a success over
// other bytes.
#include <gtest/gtest.h>

#include <string>

#include <libfdt.h>

#include "expect.h"
#include "fitimage.h"
#include "rowname.h"
#include "run.h"

using namespace fitimage;
using testsupport::describe;
using testsupport::readFile;
using testsupport::RunResult;

namespace {

// Failures and test names show the row's name.
using testsupport::operator<<;

// A FIT image of three sub-images, kernel (index 0) and ramdisk (1), both
// large, and a small fdt, whose strings block starts at a multiple of 4 KiB
// with the name "data": a reader in blocks of 4 KiB makes a fresh read for
// each "data" name it looks up there.
class AlignedStrings : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::writeFile(dir + "/kernel.bin", randomBytes(200001, 31));
    testsupport::writeFile(dir + "/ramdisk.bin", randomBytes(70001, 32));
    testsupport::writeFile(dir + "/fdt.bin", randomBytes(3000, 33));
    const std::string unpadded = compileDts(dir, source(0, false));
    const std::uint32_t strings = fdt_off_dt_strings(unpadded.data());
    const std::uint32_t padding = (4096 - strings % 4096) % 4096;
    original = compileDts(dir, source(padding, false));
    ASSERT_EQ(fdt_off_dt_strings(original.data()) % 4096, 0u);
    ASSERT_EQ(std::string(fdt_string(original.data(), 0)), "data");
    stripped = compileDts(dir, source(padding, true));
    testsupport::writeFile(path, original);
  }

  static std::string source(std::uint32_t padding, bool kernelEmptied) {
    const auto subImage = [](const std::string& name, const std::string& data) {
      return "    " + name + " {\n      " + data + "\n      description = \"" + name +
             "\";\n      hash-1 { algo = \"crc32\"; };\n    };\n";
    };
    std::string zeros;
    for (std::uint32_t i = 0; i < padding; ++i) zeros += " 00";
    return "/dts-v1/;\n/ {\n  images {\n" +
           subImage("kernel-1", kernelEmptied ? "data;" : "data = /incbin/(\"kernel.bin\");") +
           subImage("ramdisk-1", "data = /incbin/(\"ramdisk.bin\");") +
           subImage("fdt-1", "data = /incbin/(\"fdt.bin\");") + "  };\n  pad { padding = [" + zeros + "]; };\n};\n";
  }

  std::string dir = testsupport::makeTempDir();
  std::string path = dir + "/image.itb";
  std::string original;
  std::string stripped;
};

// One failed read of the image, each read in turn and by either call that
// reads (strace fails the n-th call on the image's path with EIO): the run
// removes the kernel exactly or fails with the image unchanged, and a read
// error never passes for a walk that found nothing (255).
TEST_F(AlignedStrings, EachFailedReadEndsTheRunBeforeAnyWrite) {
  if (testsupport::underValgrind()) GTEST_SKIP() << "strace and memcheck do not trace one program together";
  if (runShell("strace -V").status != 0) GTEST_SKIP() << "no strace";
  const std::string command = commandLine(FITSLIM_PATH, {"-p", "0", path});
  const std::string expectedOut = Trace().filesize(original).stolen(200004, 0).text;
  const std::string log = dir + "/trace";
  int injected = 0;
  for (const std::string call : {"read", "pread64"}) {
    for (int n = 1;; ++n) {
      testsupport::writeFile(path, original);
      // A sanitizer's leak check cannot run under ptrace.
      const RunResult r = runShell("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -o " +
                                   shellQuote(log) + " -P " + shellQuote(path) +
                                   " -e trace=" + call + " -e signal=none -e inject=" + call +
                                   ":error=EIO:when=" + std::to_string(n) + " " + command);
      const std::string after = readFile(path);
      const std::string where = call + " " + std::to_string(n) + ": " + describe(r);
      ASSERT_EQ(r.signal, 0) << where;
      const bool failedOne = readFile(log).find("(INJECTED)") != std::string::npos;
      if (r.status == 0) {
        EXPECT_EQ(r.out, expectedOut) << where;
        EXPECT_EQ(r.err, "") << where;
        EXPECT_TRUE(after == stripped) << where << "\nsuccess over an image that is not dtc's with kernel-1 empty";
      } else {
        EXPECT_TRUE(failedOne) << where;
        EXPECT_NE(r.status, 255) << where << "\na read error taken for a walk that found nothing";
        EXPECT_EQ(r.out.find("Successfully"), std::string::npos) << where;
        EXPECT_NE(r.err, "") << where;
        EXPECT_TRUE(after == original) << where << "\nthe image changed";
      }
      if (!failedOne) break;  // the image is read fewer than n times
      ++injected;
      ASSERT_LT(n, 10000) << "the reads never end";
    }
  }
  EXPECT_GT(injected, 0) << "no read of the image was failed";
}

}  // namespace

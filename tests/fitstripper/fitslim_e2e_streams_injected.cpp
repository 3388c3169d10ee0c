// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim's output on a terminal that its user stops with Ctrl-S while the
// image is rewritten: the preloaded fault library stops the terminal at the
// first sync of the image, which comes right after the new header's write.
#include <gtest/gtest.h>

#include <string>

#include "expect.h"
#include "fitimage.h"
#include "run.h"

using namespace fitimage;
using testsupport::readFile;
using testsupport::RunResult;

namespace {

std::string source(bool emptied) {
  return std::string("/dts-v1/;\n/ {\n  images {\n    kernel-1 {\n") +
         (emptied ? "      data;\n" : "      data = /incbin/(\"kernel.bin\");\n") +
         "    };\n    rootfs-1 { data = /incbin/(\"rootfs.bin\"); };\n  };\n};\n";
}

// Some 400 chunks moved, a trace line each: more than the stream holds. The
// lines before the stop have gone out; the move's are lost, not waited for,
// the removal completes and the status says so.
TEST(StoppedTerminal, LosesTheTraceNotTheRemoval) {
  const std::string dir = testsupport::makeTempDir(), path = dir + "/image.itb";
  testsupport::writeFile(dir + "/kernel.bin", randomBytes(70001, 45));
  testsupport::writeFile(dir + "/rootfs.bin", randomBytes(24 * 1024 * 1024, 46));
  const std::string original = compileDts(dir, source(false));
  testsupport::writeFile(path, original);
  testsupport::RunOptions options;
  options.terminalOutput = true;
  options.extraEnv = {std::string("LD_PRELOAD=") + FAULT_LIBRARY_PATH, "FITSLIM_STOP_OUTPUT=1"};
  options.timeoutSeconds = 30;
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path}, options);
  // The lines up to the move's first, which the stop catches on its way.
  const std::string before = Trace().filesize(original).text;
  EXPECT_EQ(r.out.substr(0, before.size()), before) << testsupport::describe(r);
  EXPECT_EQ(r.out.find("Moved"), std::string::npos) << testsupport::describe(r);
  const std::size_t lastLine = r.out.rfind('\n', r.out.size() - 2);
  EXPECT_EQ(r.out.compare(lastLine + 1, 6, "dst = "), 0) << "the last line before the move is not the last shown";
  testsupport::expectRun(r, {29, r.out, "Error: Can't write output\n"}, "stopped");
  const std::string after = readFile(path);
  EXPECT_TRUE(after == compileDts(dir, source(true))) << "not the image dtc makes with kernel-1's data empty";
  const RunResult again = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  testsupport::expectRun(again, {255, Trace().filesize(after).text, ""}, "again");
}

}  // namespace

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim's output and its standard streams: closed, a reader gone, a
// reader stalled. Whatever becomes of the lines, the image comes out as on
// /dev/null: removed as dtc makes it with the value empty, or untouched.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Started by a supervisor or init script, the program may find a standard
// stream closed: the image must not take its number, or the trace lands in
// the image once it outgrows its buffer. Many nodes with long names before the
// payload make a trace of several KiB while the walk reads ahead through
// bytes that stay. Each run is compared with the same run whose streams are on
// /dev/null: same status, same messages, and an image equal byte for byte,
// dtc's image with the value emptied after a removal, the untouched one after
// a dry run.
struct ClosedCase {
  const char* name;
  bool stdinClosed;
  bool stdoutClosed;
  bool dryRun;
};

const ClosedCase closedCases[] = {
    {"StdoutRemoval", false, true, false},  {"StdoutDryRun", false, true, true},
    {"StdinRemoval", true, false, false},   {"StdinDryRun", true, false, true},
    {"BothRemoval", true, true, false},     {"BothDryRun", true, true, true},
};

class ClosedStreams : public testing::TestWithParam<ClosedCase> {};

std::string manyNodesSource(bool emptied) {
  std::string source = "/dts-v1/;\n/ {\n  images {\n";
  for (int i = 0; i < 200; ++i) source += "    node-" + std::to_string(i) + std::string(50, 'n') + " { };\n";
  source += emptied ? "    kernel { data; };\n" : "    kernel { data = /incbin/(\"kernel.bin\"); };\n";
  return source + "  };\n};\n";
}

TEST_P(ClosedStreams, LeaveTheImageAsOnDevNull) {
  const ClosedCase& c = GetParam();
  const std::string dir = testsupport::makeTempDir(), path = dir + "/image.itb";
  testsupport::writeFile(dir + "/kernel.bin", randomBytes(100000, 13));
  const std::string original = compileDts(dir, manyNodesSource(false));
  testsupport::writeFile(path, original);
  const std::vector<std::string> args =
      c.dryRun ? std::vector<std::string>{"-d", "-v", "-p", "0", path}
               : std::vector<std::string>{"-v", "-p", "0", path};
  testsupport::RunOptions onNull;
  onNull.stdinMode = testsupport::StdinMode::File;
  onNull.stdinPath = "/dev/null";
  onNull.stdoutPath = "/dev/null";
  const RunResult reference = testsupport::run(FITSLIM_PATH, args, onNull);
  ASSERT_EQ(reference.status, c.dryRun ? 255 : 0) << describe(reference);
  const std::string clean = readFile(path);
  EXPECT_TRUE(clean == (c.dryRun ? original : compileDts(dir, manyNodesSource(true))));

  testsupport::writeFile(path, original);
  testsupport::RunOptions closed = onNull;
  if (c.stdinClosed) closed.stdinMode = testsupport::StdinMode::Closed;
  if (c.stdoutClosed) closed.closeStdout = true;
  const RunResult r = testsupport::run(FITSLIM_PATH, args, closed);
  testsupport::expectRun(r, {reference.status, "", reference.err}, c.name);
  EXPECT_TRUE(readFile(path) == clean) << "not the image of the run on /dev/null";
}

INSTANTIATE_TEST_SUITE_P(Fitslim, ClosedStreams, testing::ValuesIn(closedCases), testsupport::RowName());

// Standard output closed, and no /dev/null to put there: an empty tmpfs over
// /dev, as a bare container or an early initramfs may have it. Opening the
// image would give it descriptor 1, and the trace would go into the image:
// the program stops before it with status 3, the image untouched.
struct NoDevNullCase {
  const char* name;
  std::vector<std::string> args;  // the image's path follows
};

const NoDevNullCase noDevNullCases[] = {{"Removal", {"-v", "-p", "0"}}, {"DryRun", {"-d", "-v", "-p", "0"}}};

class NoDevNull : public testing::TestWithParam<NoDevNullCase> {};

TEST_P(NoDevNull, ClosedStdoutLeavesTheImageUntouched) {
  const NoDevNullCase& c = GetParam();
  const std::string probe = "mount -t tmpfs none /dev && [ ! -e /dev/null ]";
  if (testsupport::runShell("unshare --mount sh -c " + testsupport::shellQuote(probe)).status != 0)
    GTEST_SKIP() << "no mount namespace here";
  const std::string dir = testsupport::makeTempDir(), path = dir + "/image.itb";
  testsupport::writeFile(dir + "/kernel.bin", randomBytes(100000, 14));
  const std::string original = compileDts(dir, manyNodesSource(false));
  testsupport::writeFile(path, original);
  // Under the emulator when there is one; never valgrind, which would open
  // its report on the closed descriptor.
  std::string command;
  for (const std::string& word : testsupport::emulatorPrefix()) command += testsupport::shellQuote(word) + " ";
  command += testsupport::shellQuote(FITSLIM_PATH);
  for (const std::string& arg : c.args) command += " " + testsupport::shellQuote(arg);
  command += " " + testsupport::shellQuote(path) + " >&-";
  const RunResult r =
      testsupport::runShell("unshare --mount sh -c " + testsupport::shellQuote(probe + " && exec " + command));
  testsupport::expectRun(r, {3, "", "Error: Can't open '" + path + "' file\n"}, c.name);
  EXPECT_TRUE(readFile(path) == original) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(Fitslim, NoDevNull, testing::ValuesIn(noDevNullCases), testsupport::RowName());

// Standard output a pipe whose reader has gone before the first line: every
// write fails. A reader that goes away loses the lines, never the removal;
// the status says the lines were lost.
struct GoneReaderCase {
  const char* name;
  bool verbose;
};

const GoneReaderCase goneReaderCases[] = {{"Traced", true}, {"Quiet", false}};

class GoneReader : public testing::TestWithParam<GoneReaderCase> {};

// Runs the program with standard output the write end of a pipe whose read
// end is closed, SIGPIPE at its default as a shell leaves it; standard error
// to a file. Returns the wait status.
int runIntoClosedPipe(const std::vector<std::string>& args, const std::string& errPath) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  std::vector<std::string> words = testsupport::commandFor(FITSLIM_PATH);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || dup2(ends[1], STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(120);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    _exit(121);
  }
  close(ends[1]);
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

TEST_P(GoneReader, LosesTheLinesNotTheRemoval) {
  const GoneReaderCase& c = GetParam();
  const std::string dir = testsupport::makeTempDir(), path = dir + "/image.itb";
  testsupport::writeFile(dir + "/kernel.bin", randomBytes(70001, 41));
  testsupport::writeFile(dir + "/rootfs.bin", randomBytes(32 * 1024 * 1024, 42));  // the tail
  const auto source = [](bool emptied) {
    return std::string("/dts-v1/;\n/ {\n  images {\n    kernel-1 {\n") +
           (emptied ? "      data;\n" : "      data = /incbin/(\"kernel.bin\");\n") +
           "    };\n    rootfs-1 { data = /incbin/(\"rootfs.bin\"); };\n  };\n};\n";
  };
  const std::string original = compileDts(dir, source(false));
  testsupport::writeFile(path, original);
  std::vector<std::string> args = {"-p", "0", path};
  if (c.verbose) args.insert(args.begin(), "-v");
  const int status = runIntoClosedPipe(args, dir + "/err");
  ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                 << "\n" << readFile(dir + "/err");
  EXPECT_EQ(WEXITSTATUS(status), 29) << readFile(dir + "/err");
  EXPECT_EQ(readFile(dir + "/err"), "Error: Can't write output\n");
  const std::string after = readFile(path);
  EXPECT_TRUE(after == compileDts(dir, source(true))) << "not the image dtc makes with kernel-1's data empty";
  // Done means done: the same command again finds nothing to remove.
  const RunResult again = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  testsupport::expectRun(again, {255, Trace().filesize(after).text, ""}, "again");
}

INSTANTIATE_TEST_SUITE_P(Fitslim, GoneReader, testing::ValuesIn(goneReaderCases), testsupport::RowName());

// Standard output a pipe whose reader is alive but does not keep up: full
// from the start, as another writer of the pipe left it, handed down
// non-blocking or blocking (a supervisor's log that hung, a shell pipeline
// into a reader that sleeps), or read a few bytes at a time. The trace of a
// long move fills the buffer while the image is rewritten; waiting there
// would hold a half-moved image until a watchdog's kill. The lines are lost
// instead, the removal completes and the status says so.
struct StalledCase {
  const char* name;
  bool blocking;
  bool slowReader;  // reads 64 bytes every 100 ms; else never while the program runs
};

const StalledCase stalledCases[] = {
    {"NonBlockingPipe", false, false},
    {"BlockingPipe", true, false},
    {"SlowReaderOfABlockingPipe", true, true},
};

class StalledReader : public testing::TestWithParam<StalledCase> {};

// An image whose move traces some 400 chunks, a line each: more than the
// stream buffers. `emptied`: its source with kernel-1's data empty.
std::string longMoveSource(bool emptied) {
  return std::string("/dts-v1/;\n/ {\n  images {\n    kernel-1 {\n") +
         (emptied ? "      data;\n" : "      data = /incbin/(\"kernel.bin\");\n") +
         "    };\n    rootfs-1 { data = /incbin/(\"rootfs.bin\"); };\n  };\n};\n";
}

std::string writeLongMoveImage(const std::string& dir) {
  testsupport::writeFile(dir + "/kernel.bin", randomBytes(70001, 43));
  testsupport::writeFile(dir + "/rootfs.bin", randomBytes(24 * 1024 * 1024, 44));
  const std::string path = dir + "/image.itb";
  testsupport::writeFile(path, compileDts(dir, longMoveSource(false)));
  return path;
}

TEST_P(StalledReader, LosesTheTraceNotTheRemoval) {
  const StalledCase& c = GetParam();
  const std::string dir = testsupport::makeTempDir(), path = writeLongMoveImage(dir);
  const testsupport::StalledPipe stalled(c.blocking);
  testsupport::RunOptions options;
  if (c.slowReader) {
    options.fillStdout = true;
    options.slowReadBytes = 64;
    options.slowReadPauseMs = 100;
  } else {
    options.stdoutFd = stalled.writeEnd;
  }
  options.timeoutSeconds = 30;
  const int flags = fcntl(stalled.writeEnd, F_GETFL);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path}, options);
  testsupport::expectRun(r, {29, "", "Error: Can't write output\n"}, c.name);
  // The pipe's flags are its callers' too: left as they were.
  EXPECT_EQ(fcntl(stalled.writeEnd, F_GETFL), flags);
  const std::string after = readFile(path);
  EXPECT_TRUE(after == compileDts(dir, longMoveSource(true))) << "not the image dtc makes with kernel-1's data empty";
  const RunResult again = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  testsupport::expectRun(again, {255, Trace().filesize(after).text, ""}, "again");
}

INSTANTIATE_TEST_SUITE_P(Fitslim, StalledReader, testing::ValuesIn(stalledCases), testsupport::RowName());

}  // namespace

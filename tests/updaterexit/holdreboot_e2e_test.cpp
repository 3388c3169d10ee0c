// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// End-to-end runs of holdreboot, for what only a real process shows: the
// fixed paths, records of the machine's real size through a device file, the
// script run through the shell, the exit status, the buffering of standard
// output, the clock read through the C library, and a device that fails or
// goes away. The hold rule itself is tested in-process.
//
// The sandboxed build has relative paths: each case runs it in a folder of
// its own (the test's working folder), where it reads a FIFO that
// fifo_feeder writes the case's records into and runs a stand-in reboot
// script. So the cases run in parallel. Its clock is the whole seconds in
// the file `testclock` while that exists, which fifo_feeder sets between
// records; without it, the C library's clock, faked by libfaketime where it
// can be, or real. Standard output is a pipe, so the debug lines appear only
// just before the script runs or when the program exits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "expect.h"
#include "kernelrecord.h"
#include "lossy.h"
#include "rowname.h"
#include "run.h"

namespace {

using testsupport::describe;
using testsupport::Expected;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

// In the case's working folder.
const std::string devicePath = "event0";
const std::string scriptPath = "reboot.cgi";
const std::string runsPath = "runs";
const std::string statusesPath = "statuses";
const std::string testClockPath = "testclock";
const std::string fakeClockPath = "faketime";
const std::string actionsPath = "actions";
const std::string seenPath = "seen";

const std::string lineCorrupt = "Error corrupt keyboard data\n";
// A write of one byte, read as a short record, proves the earlier records are
// handled; it costs one corrupt-data line on standard error.
const std::string lineSync = lineCorrupt;
const std::string lineReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";
const std::string lineCantReboot = "Error cant reboot device\n";
const std::string lineNoDevice = "Error can't open keyboard device: No such file or directory\n";

// Records the clock it ran at (the test clock while there is one), and the
// system's uptime when it started, and exits with the status on its run's
// line of `statuses`, 0 when there is none.
const char* const standInScript = R"(#!/bin/sh
cut -d ' ' -f 1 /proc/uptime >>started
{ cat testclock 2>/dev/null || date +%s; } >>runs
n=$(wc -l <runs)
status=$(sed -n "${n}p" statuses 2>/dev/null)
exit "${status:-0}"
)";

std::string keyLine(int code, int value, int type = 1) {
  return "KEY> type: " + std::to_string(type) + ", code: " + std::to_string(code) +
         ", value: " + std::to_string(value) + "\n";
}
std::string synLine() { return keyLine(0, 0, 0); }
std::string pressed(int button, long long at) {
  return "Button" + std::to_string(button) + " pressed on " + std::to_string(at) + "\n";
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// What the test does to the program, in order, as actions for fifo_feeder.
struct Scenario {
  bool fakedClock = false;  // at() moves libfaketime's clock, not the test clock
  bool unsynced = false;    // records written since the last sync
  std::string actions;

  Scenario& add(const std::string& action) {
    actions += action + "\n";
    return *this;
  }
  // The clock may change only while the program waits for a record.
  Scenario& at(long long when) {
    if (unsynced) sync();
    return add((fakedClock ? "c " : "t ") + std::to_string(when));
  }
  Scenario& key(std::uint16_t code, std::int32_t value, std::uint16_t type = 1) {
    unsynced = true;
    return add("w " + hex(machineRecord(code, value, type)));
  }
  Scenario& syn() { return key(0, 0, 0); }
  // One write, then a wait until the program has read all of it.
  Scenario& raw(const std::string& bytes) {
    unsynced = true;
    return add("w " + hex(bytes)).add("d");
  }
  Scenario& sync() {
    unsynced = false;
    return add("s");
  }
  Scenario& pause(int ms) { return add("p " + std::to_string(ms)); }
  // The uptime noted in `sent`, to tell how long after it the script ran.
  Scenario& noteUptime() { return add("u"); }
  // The clock moves on at once, whether the program has handled the records
  // before or not: records still waiting in the FIFO then meet the new time.
  Scenario& jump(long long when) { return add((fakedClock ? "c " : "t ") + std::to_string(when)); }
  // The writer goes away; the FIFO is removed and made again after a while,
  // and a new writer opens it once the program has.
  Scenario& vanishFor(int ms) {
    unsynced = false;
    return add("x").add("p 300").add("r").pause(ms).add("m").add("o");
  }
};

struct Outcome {
  RunResult result;
  std::vector<long long> runs;  // the clock of each script run
  double cpuSeconds = 0;        // the program's, children included
  double wallSeconds = 0;
};

std::string describe(const Outcome& o) {
  std::string runs;
  for (long long r : o.runs) runs += std::to_string(r) + " ";
  return describe(o.result) + "\n--- script runs at --- " + runs + "\n--- CPU " +
         std::to_string(o.cpuSeconds) + " s in " + std::to_string(o.wallSeconds) + " s";
}

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// libfaketime cannot run in an AddressSanitizer program (both want to be
// first to the clock, and the start-up hangs). Debian 12's libfaketime for
// armhf (0.9.10) wraps only the 32-bit time calls: a program built with
// 64-bit time calls __time64 and __clock_gettime64, which it never sees, so
// on the device's 32-bit build the clock cannot be faked. There the case
// with a faked clock is skipped; the test clock and the real-clock case
// cover the hold.
constexpr bool clockCanBeFaked = sizeof(long) >= sizeof(std::time_t);

// $LIB picks the preload library of each program's own architecture: the
// program (under qemu, if any) and the host shell that runs the script.
std::vector<std::string> fakeClockEnvironment() {
  return {"TZ=UTC", "LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1",
          "FAKETIME_TIMESTAMP_FILE=" + std::filesystem::absolute(fakeClockPath).string(),
          "FAKETIME_NO_CACHE=1"};
}

constexpr long long t = 1767225600;  // 2026-01-01 00:00:00 UTC

// Both buttons held for more than ten seconds on the test clock, then one
// more record: the script runs.
Scenario holdThenRecord() {
  Scenario s;
  s.at(t).key(59, 1).key(106, 1).at(t + 11).syn();
  return s;
}

// The press times in the debug lines, in order.
std::vector<long long> pressTimes(const std::string& out) {
  std::vector<long long> presses;
  const std::string mark = " pressed on ";
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
    presses.push_back(std::atoll(out.c_str() + at + mark.size()));
  return presses;
}

class HoldReboot : public testing::Test {
 protected:
  // The case's own folder becomes the working folder of the test and of
  // everything it starts.
  void SetUp() override {
    ASSERT_EQ(chdir(testsupport::makeTempDir().c_str()), 0);
    ASSERT_EQ(mkfifo(devicePath.c_str(), 0600), 0);
    writeFile(scriptPath, standInScript);
    ASSERT_EQ(chmod(scriptPath.c_str(), 0755), 0);
  }

  static RunOptions options(int timeoutSeconds, bool fakeClock = false) {
    RunOptions o;
    o.timeoutSeconds = timeoutSeconds;
    if (fakeClock) o.extraEnv = fakeClockEnvironment();
    return o;
  }

  // Runs the program against the feeder's scenario; the CPU time is the
  // program's alone, taken from the C library's account of reaped children.
  static Outcome play(const Scenario& scenario, const RunOptions& runOptions,
                      const std::string& statuses = "") {
    return play(scenario, statuses, [&] {
      return testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {"debug"}, runOptions);
    });
  }

  // The same, with the program started by `start`.
  static Outcome play(const Scenario& scenario, const std::string& statuses,
                      const std::function<RunResult()>& start) {
    writeFile(statusesPath, statuses);
    writeFile(actionsPath, scenario.actions);
    Outcome outcome;
    const pid_t feeder = testsupport::startHelper(
        FIFO_FEEDER_PATH,
        {devicePath, scenario.fakedClock ? fakeClockPath : testClockPath, actionsPath});
    EXPECT_GT(feeder, 0) << "cannot start the feeder";
    const double cpuBefore = childrenCpuSeconds();
    const auto startedAt = std::chrono::steady_clock::now();
    outcome.result = start();
    outcome.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    outcome.cpuSeconds = childrenCpuSeconds() - cpuBefore;
    // In the XML report (--gtest_output=xml) of every run, failing or not.
    RecordProperty("cpu_ms", static_cast<int>(outcome.cpuSeconds * 1000));
    RecordProperty("wall_ms", static_cast<int>(outcome.wallSeconds * 1000));
    if (feeder > 0) {
      kill(feeder, SIGKILL);
      waitpid(feeder, nullptr, 0);
    }
    std::ifstream runs(runsPath);
    for (long long at = 0; runs >> at;) outcome.runs.push_back(at);
    return outcome;
  }
};

// A device that cannot be opened ends the run with 1 and the system's text
// for the reason, worded as glibc words it whatever the C library the
// program is built on: scripts match the line. A symbolic link loop is a
// reason that musl words otherwise ("Symbolic link loop").
TEST_F(HoldReboot, NoDeviceEndsWithStatus1AndTheSystemsText) {
  struct Row {
    const char* name;
    const char* linkTarget;  // the device a symbolic link to it; none: no device
    std::string line;
  };
  const Row rows[] = {
      {"missing", nullptr, lineNoDevice},
      {"link-loop", devicePath.c_str(),
       "Error can't open keyboard device: Too many levels of symbolic links\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(unlink(devicePath.c_str()), 0);
    if (row.linkTarget) {
      ASSERT_EQ(symlink(row.linkTarget, devicePath.c_str()), 0);
    }
    testsupport::expectRun(testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, options(20)),
                           {1, "", row.line}, "no argument");
    testsupport::expectRun(testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {"debug"}, options(20)),
                           {1, "", row.line}, "debug");
    if (!row.linkTarget) {
      ASSERT_EQ(mkfifo(devicePath.c_str(), 0600), 0);
    }
  }
}

// The installed build keeps its own paths; on a machine without an input
// device it must end at the open.
TEST_F(HoldReboot, InstalledProgramKeepsItsFixedPaths) {
  const std::string binary = readFile(HOLDREBOOT_PATH);
  EXPECT_NE(binary.find("/dev/input/event0"), std::string::npos);
  EXPECT_NE(binary.find("/var/www/cgi-bin/reboot.cgi"), std::string::npos);
  EXPECT_EQ(binary.find("./reboot.cgi"), std::string::npos);
  EXPECT_EQ(binary.find(testClockPath), std::string::npos);
  if (access("/dev/input/event0", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/input/event0";
  testsupport::expectRun(testsupport::run(HOLDREBOOT_PATH, {"debug"}, options(10)),
                         {1, "", lineNoDevice});
}

// A directory opens, but every read of it fails: the line comes once a
// second, not as fast as the reads can fail, and the program stays idle in
// between until it is stopped.
TEST_F(HoldReboot, FailingReadsGiveALineASecond) {
  ASSERT_EQ(unlink(devicePath.c_str()), 0);
  ASSERT_EQ(mkdir(devicePath.c_str(), 0700), 0);
  const Outcome o = play(Scenario{}, options(5));
  EXPECT_TRUE(o.result.timedOut) << describe(o);
  EXPECT_EQ(o.result.out, "");
  std::size_t lines = 0;
  for (std::size_t at = 0; o.result.err.compare(at, lineCorrupt.size(), lineCorrupt) == 0;
       at += lineCorrupt.size())
    ++lines;
  EXPECT_EQ(lines * lineCorrupt.size(), o.result.err.size()) << describe(o);
  EXPECT_GE(lines, 2U) << describe(o);
  EXPECT_LE(static_cast<double>(lines), o.wallSeconds + 1) << describe(o);
  EXPECT_LT(o.cpuSeconds, 0.25 * o.wallSeconds) << describe(o);
}

// Until a script runs, the program never flushes standard output itself: on
// a pipe, debug lines of a program stopped from outside are lost.
TEST_F(HoldReboot, DebugLinesStayInTheBufferUntilExit) {
  Scenario s;
  s.key(59, 1).sync();
  const Outcome o = play(s, options(4));
  EXPECT_TRUE(o.result.timedOut) << describe(o);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, lineSync) << describe(o);
}

// The whole story on the test clock: records of the machine's size, short
// ones dropped; both buttons held for over ten seconds with no record
// arriving, so nothing happens; the device goes away and its path is gone
// for a while; the reopened device starts with neither button pressed, and
// a new hold reboots through the shell.
TEST_F(HoldReboot, VanishedDeviceIsWatchedAgain) {
  const std::string first = machineRecord(59, 1), second = machineRecord(106, 1);
  Scenario s;
  s.at(t).raw(first.substr(0, 10)).raw(first + second.substr(0, second.size() / 2));
  s.key(106, 1).syn().at(t + 11).pause(1000);
  s.vanishFor(2500);
  s.at(t + 12).syn().sync();
  s.key(59, 1).key(106, 1).at(t + 23).syn();
  const Outcome o = play(s, options(60));
  testsupport::expectRun(
      o.result,
      {0,
       keyLine(59, 1) + pressed(1, t) + keyLine(106, 1) + pressed(2, t) + synLine() + synLine() +
           keyLine(59, 1) + pressed(1, t + 12) + keyLine(106, 1) + pressed(2, t + 12) + synLine(),
       lineCorrupt + lineCorrupt + lineSync + lineCorrupt + lineSync + lineSync + lineReset},
      "the whole story");
  EXPECT_EQ(o.runs, (std::vector<long long>{t + 23})) << describe(o);
  EXPECT_LT(o.cpuSeconds, 0.25 * o.wallSeconds) << describe(o);
}

// The C library's real clock, in every build: both buttons held for over
// ten seconds of real time with no record arriving, using no CPU meanwhile;
// the next record runs the script.
TEST_F(HoldReboot, HoldOnTheRealClock) {
  Scenario s;
  s.key(59, 1).key(106, 1).sync().pause(11200).syn();
  const long long before = std::time(nullptr);
  const Outcome o = play(s, options(60));
  const long long after = std::time(nullptr);

  const std::vector<long long> presses = pressTimes(o.result.out);
  ASSERT_EQ(presses.size(), 2U) << describe(o);
  testsupport::expectRun(o.result,
                         {0,
                          keyLine(59, 1) + pressed(1, presses[0]) + keyLine(106, 1) +
                              pressed(2, presses[1]) + synLine(),
                          lineSync + lineReset});
  EXPECT_LE(before, presses[0]);
  EXPECT_LE(presses[0], presses[1]);
  ASSERT_EQ(o.runs.size(), 1U) << describe(o);
  EXPECT_GE(o.runs[0], presses[1] + 11);
  EXPECT_LE(o.runs[0], after);
  EXPECT_LT(o.cpuSeconds, 0.1 * o.wallSeconds) << describe(o);
}

// The script's result as the shell gives it: a status of 255 is a failure,
// and both buttons must then be held again.
TEST_F(HoldReboot, FailedScriptThenANewHold) {
  Scenario s;
  s.at(t).key(59, 1).key(106, 1);
  s.at(t + 11).key(106, 0).key(59, 0);
  s.at(t + 12).key(59, 1).key(106, 1);
  s.at(t + 23).syn();
  const Outcome o = play(s, options(60), "255\n0\n");
  testsupport::expectRun(
      o.result,
      {0,
       keyLine(59, 1) + pressed(1, t) + keyLine(106, 1) + pressed(2, t) + keyLine(106, 0) +
           keyLine(59, 0) + keyLine(59, 1) + pressed(1, t + 12) + keyLine(106, 1) +
           pressed(2, t + 12) + synLine(),
       lineSync + lineReset + lineCantReboot + lineSync + lineSync + lineReset});
  EXPECT_EQ(o.runs, (std::vector<long long>{t + 11, t + 23})) << describe(o);
}

// Past 2038 a hold still reboots, and the debug lines carry the full
// seconds: on the test clock in every build, and on the clock read through
// the C library, faked, where libfaketime can serve.
struct ClockRow {
  const char* name;
  bool faked;
};
const ClockRow clockRows[] = {{"TestClock", false}, {"LibFaketime", true}};

using testsupport::operator<<;

class HoldIn2040 : public HoldReboot, public testing::WithParamInterface<ClockRow> {};

TEST_P(HoldIn2040, Reboots) {
  const ClockRow& row = GetParam();
  if (row.faked && testsupport::addressSanitizer)
    GTEST_SKIP() << "libfaketime cannot run in an AddressSanitizer program";
  if (row.faked && !clockCanBeFaked)
    GTEST_SKIP() << "libfaketime wraps only the 32-bit time calls of a 32-bit C library";
  constexpr long long t2040 = 2208988800;  // 2040-01-01 00:00:00 UTC
  Scenario s;
  s.fakedClock = row.faked;
  s.at(t2040).key(59, 1).key(106, 1).at(t2040 + 10).syn().at(t2040 + 11).syn();
  RunOptions runOptions = options(60);
  if (row.faked) runOptions.extraEnv = fakeClockEnvironment();
  const Outcome o = play(s, runOptions);
  testsupport::expectRun(o.result,
                         {0,
                          keyLine(59, 1) + pressed(1, t2040) + keyLine(106, 1) +
                              pressed(2, t2040) + synLine() + synLine(),
                          lineSync + lineSync + lineReset});
  EXPECT_EQ(o.runs, (std::vector<long long>{t2040 + 11})) << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Clock, HoldIn2040, testing::ValuesIn(clockRows), testsupport::RowName());

// A caller may start the program with a standard stream closed, as a
// daemon's `>&-` or an init script's `<&-` leaves it. The device must not
// take that number: the reboot script would inherit the device as the
// stream, and a CGI-like script writing its header, or reading its request
// body, would fail or hang. A closed stream gives what /dev/null gives.
const char* const cgiScript = R"(#!/bin/sh
set -e
cat >/dev/null
echo Content-type: text/plain
echo
date +%s >>runs
)";
const std::string cgiHeader = "Content-type: text/plain\n\n";

struct StreamRow {
  const char* name;
  testsupport::StdinMode stdinMode;
  bool closeStdout;
  std::string stdoutPath;
  std::string out;  // the script's header, where standard output is captured
};

const StreamRow streamRows[] = {
    {"StdoutClosed", testsupport::StdinMode::Bytes, true, "", ""},
    {"StdoutOnDevNull", testsupport::StdinMode::Bytes, false, "/dev/null", ""},
    {"StdinClosed", testsupport::StdinMode::Closed, false, "", cgiHeader},
    {"StdinOnDevNull", testsupport::StdinMode::File, false, "", cgiHeader},
};

class StandardStream : public HoldReboot, public testing::WithParamInterface<StreamRow> {};

TEST_P(StandardStream, ScriptNeverGetsTheDevice) {
  const StreamRow& row = GetParam();
  writeFile(scriptPath, cgiScript);
  RunOptions o = options(40);
  o.stdinMode = row.stdinMode;
  o.stdinPath = "/dev/null";
  o.closeStdout = row.closeStdout;
  o.stdoutPath = row.stdoutPath;
  const Outcome outcome = play(holdThenRecord(), "", [&] {
    return testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, o);
  });
  testsupport::expectRun(outcome.result, {0, row.out, lineSync + lineReset}, row.name);
  EXPECT_EQ(outcome.runs.size(), 1U) << describe(outcome);
}

INSTANTIATE_TEST_SUITE_P(Caller, StandardStream, testing::ValuesIn(streamRows),
                         testsupport::RowName());

// The reboot script starts as system()'s child would in any caller: SIGPIPE
// at its default (a shell started with it ignored cannot restore it) and no
// descriptor on the input device. It notes what it inherited: its ignored
// signals (grep reports its own, which it has from the shell) and where each
// of its descriptors leads. With the file `to-stderr` it also writes a line
// to its standard error, and fails when it cannot.
const char* const probeScript = R"(#!/bin/sh
set -e
grep '^SigIgn:' /proc/self/status >seen
for fd in /proc/$$/fd/*; do readlink "$fd" || true; done >>seen
[ ! -e to-stderr ] || echo 'reboot.cgi: rebooting' >&2
{ cat testclock 2>/dev/null || date +%s; } >>runs
)";
const std::string lineScript = "reboot.cgi: rebooting\n";

// What the probe script saw: nothing when it was as it should be, else what
// was wrong.
std::string probeFindings() {
  std::string findings;
  std::ifstream seen(seenPath);
  const std::string device = std::filesystem::absolute(devicePath).string();
  std::string line;
  if (!std::getline(seen, line) || line.rfind("SigIgn:", 0) != 0) return "no SigIgn line";
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  if (ignored & (1ULL << (SIGPIPE - 1))) findings += "SIGPIPE ignored (" + line + "); ";
  while (std::getline(seen, line))
    if (line == device) findings += "a descriptor on the device; ";
  return findings;
}

// Lost output never stops the way out: with standard error a pipe whose
// reader has gone, every line is lost and the script still runs. With it
// closed, the script writes to /dev/null, never to the device.
struct LostOutputRow {
  const char* name;
  testsupport::StderrMode stderrMode;
  bool scriptWritesStderr;
  std::string err;
};

const LostOutputRow lostOutputRows[] = {
    {"StderrCaptured", testsupport::StderrMode::Captured, true, lineSync + lineReset + lineScript},
    {"StderrClosed", testsupport::StderrMode::Closed, true, ""},
    {"StderrReaderGone", testsupport::StderrMode::ReaderGone, false, ""},
};

class LostOutput : public HoldReboot, public testing::WithParamInterface<LostOutputRow> {};

TEST_P(LostOutput, ScriptStillRuns) {
  const LostOutputRow& row = GetParam();
  writeFile(scriptPath, probeScript);
  if (row.scriptWritesStderr) writeFile("to-stderr", "");
  RunOptions o = options(40);
  o.stderrMode = row.stderrMode;
  const Outcome outcome = play(holdThenRecord(), "", [&] {
    return testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, o);
  });
  testsupport::expectRun(outcome.result, {0, "", row.err}, row.name);
  EXPECT_EQ(outcome.runs, (std::vector<long long>{t + 11})) << describe(outcome);
  EXPECT_EQ(probeFindings(), "") << describe(outcome);
}

INSTANTIATE_TEST_SUITE_P(Caller, LostOutput, testing::ValuesIn(lostOutputRows),
                         testsupport::RowName());

// A log that has hung (its reader alive but never reading, the pipe full,
// handed down blocking or non-blocking), or a terminal stopped with XOFF
// and never started again: the lines are lost, the watch loop never waits,
// and the line before the script and the debug lines still held wait at
// most a second in all, so the whole run takes little more than that.
enum class Stall { nonBlockingPipe, blockingPipe, terminal };

struct StalledLogRow {
  const char* name;
  bool debug;
  bool stallStdout;
  bool stallStderr;
  Stall stall;
  std::string out;
  std::string err;
};

const StalledLogRow stalledLogRows[] = {
    {"Stderr", false, false, true, Stall::nonBlockingPipe, "", ""},
    {"StdoutInDebugMode", true, true, false, Stall::nonBlockingPipe, "", lineSync + lineReset},
    {"BothInDebugMode", true, true, true, Stall::nonBlockingPipe, "", ""},
    {"BlockingStderr", false, false, true, Stall::blockingPipe, "", ""},
    {"BlockingBothInDebugMode", true, true, true, Stall::blockingPipe, "", ""},
    {"StoppedTerminalInDebugMode", true, true, true, Stall::terminal, "", ""},
};

// Generous against a second: the program's start under valgrind or the
// emulator, the feeder's steps. A wait of two seconds or more would still
// fit; ten would not.
constexpr double stalledRunBoundSeconds = 6;
// From the record that completes the hold to the script's start: the second
// of waiting, and a start of the shell; two seconds of waiting would not fit.
constexpr double scriptDelayBoundSeconds = 1.8;

class StalledLog : public HoldReboot, public testing::WithParamInterface<StalledLogRow> {};

// Seconds from the uptime that the feeder noted to the script's start.
double scriptDelay() {
  double sent = 0, started = 0;
  std::ifstream sentFile("sent"), startedFile("started");
  if (!(sentFile >> sent) || !(startedFile >> started)) return -1;
  return started - sent;
}

TEST_P(StalledLog, ScriptRunsWithinASecond) {
  const StalledLogRow& row = GetParam();
  const testsupport::StalledPipe stalled(row.stall == Stall::blockingPipe);
  RunOptions o = options(40);
  if (row.stall == Stall::terminal) {
    o.terminalOutput = o.terminalErrors = true;
    o.lateMs = 600000;  // never started again
  } else {
    if (row.stallStdout) o.stdoutFd = stalled.writeEnd;
    if (row.stallStderr) o.stderrFd = stalled.writeEnd;
  }
  std::vector<std::string> args;
  if (row.debug) args.emplace_back("debug");
  Scenario s;
  s.at(t).key(59, 1).key(106, 1).at(t + 11).noteUptime().syn();
  const int flags = fcntl(stalled.writeEnd, F_GETFL);
  const Outcome outcome = play(s, "", [&] {
    return testsupport::run(HOLDREBOOT_SANDBOXED_PATH, args, o);
  });
  // The pipe's flags are its callers' too: left as they were.
  EXPECT_EQ(fcntl(stalled.writeEnd, F_GETFL), flags);
  testsupport::expectRun(outcome.result, {0, row.out, row.err}, row.name);
  EXPECT_EQ(outcome.runs, (std::vector<long long>{t + 11})) << describe(outcome);
  EXPECT_LT(outcome.wallSeconds, stalledRunBoundSeconds) << describe(outcome);
  // The line before the script and the debug lines held wait a second in
  // all, not a second each.
  const double delay = scriptDelay();
  EXPECT_GE(delay, 0) << describe(outcome);
  EXPECT_LT(delay, scriptDelayBoundSeconds) << describe(outcome);
}

INSTANTIATE_TEST_SUITE_P(Caller, StalledLog, testing::ValuesIn(stalledLogRows),
                         testsupport::RowName());

// Without a device the program ends at once; its one line waits a second at
// most for a log that has hung, on its way out as well. A log that lags
// 700 ms still gets the line. The wait is timed against the same run with a
// log that reads, which gives the program's own start: the faster of two
// runs of each, and a wait of two seconds (the line's, then the flush's)
// would not fit. Valgrind's own start varies by more than a second on a
// busy machine, so under it only the line is checked.
TEST_F(HoldReboot, NoDeviceLineWaitsASecondAtMostForAStalledLog) {
  ASSERT_EQ(unlink(devicePath.c_str()), 0);
  RunOptions lagging = options(20);
  lagging.fillStderr = true;
  lagging.lateMs = 700;
  testsupport::expectRun(testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, lagging),
                         {1, "", lineNoDevice}, "lagging log");
  if (testsupport::underValgrind()) return;
  const auto fastest = [&](const RunOptions& o) {
    double best = 0;
    for (int i = 0; i < 2; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const RunResult result = testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, o);
      EXPECT_EQ(result.status, 1) << testsupport::describe(result);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (i == 0 || took < best) best = took;
    }
    return best;
  };
  const double free = fastest(options(20));
  const testsupport::StalledPipe stalled(true);
  RunOptions o = options(20);
  o.stderrFd = stalled.writeEnd;
  const double held = fastest(o) - free;
  EXPECT_GT(held, 0.5);
  EXPECT_LT(held, 1.5);
}

// No press shorter than the hold runs the script, and no hold released
// before it was complete, whatever the log does. Both buttons are pressed
// and then released after `heldSeconds`; the program's next line (the
// sync's) meets a log that lags. Half a second after the releases, the clock
// jumps 16 s past the presses: a program that waited for the log would only
// now handle the releases, at a time that makes the old presses look held
// for 16 s. Then a real hold of 11 s on the test clock runs the script, once.
// In debug mode a record comes just before the releases, so that its line,
// and each release's, meet the log first: on a terminal, where each line is
// written as it ends (on a pipe the lines stay in the buffer).
struct StaleRow {
  const char* name;
  Stall stall;
  bool slowReader;  // the filled pipe read 64 bytes at a time, 100 ms apart
  int heldSeconds;
  bool debug = false;
};

const StaleRow staleRows[] = {
    {"ShortPressBlockingPipeFilled", Stall::blockingPipe, false, 1},
    {"ReleasedHoldBlockingPipeFilled", Stall::blockingPipe, false, 5},
    {"ShortPressNonBlockingPipeFilled", Stall::nonBlockingPipe, false, 1},
    {"ReleasedHoldNonBlockingPipeFilled", Stall::nonBlockingPipe, false, 5},
    {"ShortPressSlowReader", Stall::blockingPipe, true, 2},
    {"ReleasedHoldSlowReader", Stall::blockingPipe, true, 5},
    {"ShortPressStoppedTerminal", Stall::terminal, false, 3},
    {"ReleasedHoldStoppedTerminal", Stall::terminal, false, 5},
    {"ShortPressStoppedTerminalInDebugMode", Stall::terminal, false, 2, true},
    {"ReleasedHoldStoppedTerminalInDebugMode", Stall::terminal, false, 5, true},
};

class StaleRecords : public HoldReboot, public testing::WithParamInterface<StaleRow> {};

TEST_P(StaleRecords, NeverCompleteAHold) {
  const StaleRow& row = GetParam();
  Scenario s;
  s.at(t).key(59, 1).key(106, 1).sync();
  s.jump(t + row.heldSeconds);
  if (row.debug) s.syn();
  s.key(59, 0).key(106, 0).pause(500).jump(t + 16).syn();
  s.key(59, 1).key(106, 1).at(t + 27).syn();
  RunOptions o = options(40);
  if (row.stall == Stall::terminal) {
    o.terminalOutput = o.terminalErrors = true;
  } else {
    o.fillStdout = o.fillStderr = true;
    o.nonBlockingPipes = row.stall == Stall::nonBlockingPipe;
  }
  if (row.slowReader) {
    o.slowReadBytes = 64;
    o.slowReadPauseMs = 100;
  } else {
    o.lateMs = 3000;
  }
  std::vector<std::string> args;
  if (row.debug) args.emplace_back("debug");
  const Outcome outcome = play(s, "", [&] {
    return testsupport::run(HOLDREBOOT_SANDBOXED_PATH, args, o);
  });
  EXPECT_EQ(outcome.runs, (std::vector<long long>{t + 27})) << describe(outcome);
  EXPECT_EQ(outcome.result.status, 0) << describe(outcome);
  // On a terminal both streams show as one, and in debug mode the debug
  // lines are among them.
  if (row.debug) return;
  const std::string& err = row.stall == Stall::terminal ? outcome.result.out : outcome.result.err;
  EXPECT_EQ(lossyCopyOf(err, {lineSync, lineSync, lineReset}), "") << describe(outcome);
  if (row.stall != Stall::terminal) {
    EXPECT_EQ(outcome.result.out, "") << describe(outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(Caller, StaleRecords, testing::ValuesIn(staleRows), testsupport::RowName());

// A script that reboots ends the program before its buffer is written: the
// debug lines of the presses that led to it must be in the log (a file
// here) by the time it runs. The stand-in keeps a copy of what it found.
TEST_F(HoldReboot, DebugLinesAreInTheLogWhenTheScriptRuns) {
  writeFile(scriptPath, std::string("#!/bin/sh\ncat log >log-at-reboot\n") +
                            (standInScript + std::string(standInScript).find('\n') + 1));
  writeFile("log", "");
  RunOptions o = options(40);
  o.stdoutPath = "log";
  const Outcome outcome = play(holdThenRecord(), o);
  testsupport::expectRun(outcome.result, {0, "", lineSync + lineReset});
  EXPECT_EQ(outcome.runs, (std::vector<long long>{t + 11})) << describe(outcome);
  EXPECT_EQ(readFile("log-at-reboot"), keyLine(59, 1) + pressed(1, t) + keyLine(106, 1) +
                                           pressed(2, t) + synLine());
}

// Web servers and supervisors that reap their children automatically leave
// SIGCHLD ignored, and a child inherits that: system() must still see the
// script's result. Shells and servers may leave SIGPIPE ignored as well: the
// script must still start with it at its default. bash, not dash: dash's
// `trap '' CHLD` leaves SIGCHLD at its default.
struct IgnoredRow {
  const char* name;
  const char* trapName;
  int signalNumber;
};

const IgnoredRow ignoredRows[] = {{"Sigchld", "CHLD", SIGCHLD}, {"Sigpipe", "PIPE", SIGPIPE}};

std::string withIgnored(const IgnoredRow& row, const std::string& command) {
  return "exec timeout 40 bash -c " +
         testsupport::shellQuote(std::string("trap '' ") + row.trapName + "; exec " + command);
}

class IgnoredByCaller : public HoldReboot, public testing::WithParamInterface<IgnoredRow> {};

TEST_P(IgnoredByCaller, ScriptRunsAsSystemsChild) {
  const IgnoredRow& row = GetParam();
  const RunResult probe = testsupport::runShell(withIgnored(row, "grep SigIgn: /proc/self/status"));
  ASSERT_EQ(probe.status, 0) << testsupport::describe(probe);
  const unsigned long long ignored =
      std::stoull(probe.out.substr(probe.out.find(':') + 1), nullptr, 16);
  ASSERT_NE(ignored & (1ULL << (row.signalNumber - 1)), 0U)
      << "the shell did not hand on the ignored signal";

  writeFile(scriptPath, probeScript);
  const Outcome o = play(holdThenRecord(), "", [&] {
    return testsupport::runShell(
        withIgnored(row, testsupport::commandLine(HOLDREBOOT_SANDBOXED_PATH, {})));
  });
  testsupport::expectRun(o.result, {0, "", lineSync + lineReset});
  EXPECT_EQ(o.runs, (std::vector<long long>{t + 11})) << describe(o);
  EXPECT_EQ(probeFindings(), "") << describe(o);
}

INSTANTIATE_TEST_SUITE_P(Caller, IgnoredByCaller, testing::ValuesIn(ignoredRows),
                         testsupport::RowName());

}  // namespace

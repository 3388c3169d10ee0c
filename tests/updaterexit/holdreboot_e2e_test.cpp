// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// End-to-end runs of holdreboot, for what only a real process shows: the
// fixed paths, records of the machine's real size through a device file, the
// script run through the shell, the exit status, the buffering of standard
// output, the clock read through the C library, and a device that fails or
// goes away. The hold rule itself is tested in-process.
//
// The sandboxed build reads a FIFO that fifo_feeder writes the test's records
// into and runs a stand-in reboot script. Standard output is a pipe, so the
// debug lines appear only when the program exits.
#include <gtest/gtest.h>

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
#include "rowname.h"
#include "run.h"

namespace {

using testsupport::describe;
using testsupport::Expected;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

const std::string sandbox = SANDBOX_DIR;
const std::string devicePath = sandbox + "/event0";
const std::string scriptPath = sandbox + "/reboot.cgi";
const std::string runsPath = sandbox + "/runs";
const std::string statusesPath = sandbox + "/statuses";
const std::string clockPath = sandbox + "/clock";
const std::string actionsPath = sandbox + "/actions";

const std::string lineCorrupt = "Error corrupt keyboard data\n";
// A write of one byte, read as a short record, proves the earlier records are
// handled; it costs one corrupt-data line on standard error.
const std::string lineSync = lineCorrupt;
const std::string lineReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";
const std::string lineCantReboot = "Error cant reboot device\n";
const std::string lineNoDevice = "Error can't open keyboard device: No such file or directory\n";

// Records the clock it ran at and exits with the status on its run's line of
// `statuses`, 0 when there is none.
const char* const standInScript = R"(#!/bin/sh
dir=$(dirname "$0")
date +%s >>"$dir/runs"
n=$(wc -l <"$dir/runs")
status=$(sed -n "${n}p" "$dir/statuses" 2>/dev/null)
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
  bool unsynced = false;  // records written since the last sync
  std::string actions;

  Scenario& add(const std::string& action) {
    actions += action + "\n";
    return *this;
  }
  // The clock may change only while the program waits for a record.
  Scenario& at(long long when) {
    if (unsynced) sync();
    return add("c " + std::to_string(when));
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
// on the device's 32-bit build the clock cannot be faked. There the cases
// with a faked clock are skipped; the real-clock case and the in-process
// table cover the hold.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif
constexpr bool clockCanBeFaked = sizeof(long) >= sizeof(std::time_t);

// $LIB picks the preload library of each program's own architecture: the
// program (under qemu, if any) and the host shell that runs the script.
std::vector<std::string> fakeClockEnvironment() {
  return {"TZ=UTC", "LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1",
          "FAKETIME_TIMESTAMP_FILE=" + clockPath, "FAKETIME_NO_CACHE=1"};
}

// Both buttons held for more than ten seconds, then one more record: the
// script runs. On the faked clock when asked, else on the real clock, eleven
// seconds of waiting.
constexpr bool fakeClockUsable = clockCanBeFaked && !addressSanitizer;
Scenario holdThenRecord(bool fakeClock) {
  Scenario s;
  constexpr long long t = 1767225600;  // 2026-01-01 00:00:00 UTC
  if (fakeClock)
    s.at(t).key(59, 1).key(106, 1).at(t + 11).syn();
  else
    s.key(59, 1).key(106, 1).sync().pause(11200).syn();
  return s;
}

class HoldReboot : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(sandbox);
    std::filesystem::create_directories(sandbox);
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
    const pid_t feeder =
        testsupport::startHelper(FIFO_FEEDER_PATH, {devicePath, clockPath, actionsPath});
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

class HoldRebootFakeClock : public HoldReboot {
 protected:
  void SetUp() override {
    if (addressSanitizer) GTEST_SKIP() << "libfaketime cannot run in an AddressSanitizer program";
    if (!clockCanBeFaked)
      GTEST_SKIP() << "libfaketime wraps only the 32-bit time calls of a 32-bit C library";
    HoldReboot::SetUp();
  }
};

TEST_F(HoldReboot, NoDeviceEndsWithStatus1AndTheSystemsText) {
  ASSERT_EQ(unlink(devicePath.c_str()), 0);
  testsupport::expectRun(testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, options(20)),
                         {1, "", lineNoDevice}, "no argument");
  testsupport::expectRun(testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {"debug"}, options(20)),
                         {1, "", lineNoDevice}, "debug");
}

// The installed build keeps its own paths; on a machine without an input
// device it must end at the open.
TEST_F(HoldReboot, InstalledProgramKeepsItsFixedPaths) {
  const std::string binary = readFile(HOLDREBOOT_PATH);
  EXPECT_NE(binary.find("/dev/input/event0"), std::string::npos);
  EXPECT_NE(binary.find("/var/www/cgi-bin/reboot.cgi"), std::string::npos);
  EXPECT_EQ(binary.find(sandbox), std::string::npos);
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

// The program never flushes standard output itself: on a pipe, debug lines
// of a program stopped from outside are lost.
TEST_F(HoldReboot, DebugLinesStayInTheBufferUntilExit) {
  Scenario s;
  s.key(59, 1).sync();
  const Outcome o = play(s, options(4));
  EXPECT_TRUE(o.result.timedOut) << describe(o);
  EXPECT_EQ(o.result.out, "");
  EXPECT_EQ(o.result.err, lineSync) << describe(o);
}

// The whole story on the real clock, the one case that runs everywhere:
// records of the machine's size, short ones dropped; both buttons held for
// over ten seconds with no record arriving, so nothing happens and no CPU is
// used; the device goes away and its path is gone for a while; the reopened
// device starts with neither button pressed, and a new hold reboots through
// the shell.
TEST_F(HoldReboot, VanishedDeviceIsWatchedAgainOnTheRealClock) {
  const std::string first = machineRecord(59, 1), second = machineRecord(106, 1);
  Scenario s;
  s.raw(first.substr(0, 10)).raw(first + second.substr(0, second.size() / 2));
  s.key(106, 1).syn().sync().pause(11200);
  s.vanishFor(2500);
  s.syn().sync();
  s.key(59, 1).key(106, 1).sync().pause(11200);
  s.syn();
  const long long before = std::time(nullptr);
  const Outcome o = play(s, options(120));
  const long long after = std::time(nullptr);

  // Press times come from the real clock: read them from the debug lines.
  std::vector<long long> presses;
  const std::string mark = " pressed on ";
  for (std::size_t at = o.result.out.find(mark); at != std::string::npos;
       at = o.result.out.find(mark, at + 1))
    presses.push_back(std::atoll(o.result.out.c_str() + at + mark.size()));
  ASSERT_EQ(presses.size(), 4U) << describe(o);
  testsupport::expectRun(
      o.result,
      {0,
       keyLine(59, 1) + pressed(1, presses[0]) + keyLine(106, 1) + pressed(2, presses[1]) +
           synLine() + synLine() + keyLine(59, 1) + pressed(1, presses[2]) + keyLine(106, 1) +
           pressed(2, presses[3]) + synLine(),
       lineCorrupt + lineCorrupt + lineSync + lineCorrupt + lineSync + lineSync + lineReset},
      "the whole story");
  EXPECT_LE(before, presses[0]);
  EXPECT_LE(presses[0], presses[1]);
  EXPECT_GE(presses[2], presses[1] + 11);
  EXPECT_LE(presses[2], presses[3]);
  ASSERT_EQ(o.runs.size(), 1U) << describe(o);
  EXPECT_GE(o.runs[0], presses[3] + 11);
  EXPECT_LE(o.runs[0], after);
  EXPECT_LT(o.cpuSeconds, 0.1 * o.wallSeconds) << describe(o);
}

// The script's result as the shell gives it: a status of 255 is a failure,
// and both buttons must then be held again.
TEST_F(HoldRebootFakeClock, FailedScriptThenANewHold) {
  constexpr long long t = 1767225600;  // 2026-01-01 00:00:00 UTC
  Scenario s;
  s.at(t).key(59, 1).key(106, 1);
  s.at(t + 11).key(106, 0).key(59, 0);
  s.at(t + 12).key(59, 1).key(106, 1);
  s.at(t + 23).syn();
  const Outcome o = play(s, options(60, true), "255\n0\n");
  testsupport::expectRun(
      o.result,
      {0,
       keyLine(59, 1) + pressed(1, t) + keyLine(106, 1) + pressed(2, t) + keyLine(106, 0) +
           keyLine(59, 0) + keyLine(59, 1) + pressed(1, t + 12) + keyLine(106, 1) +
           pressed(2, t + 12) + synLine(),
       lineSync + lineReset + lineCantReboot + lineSync + lineSync + lineReset});
  EXPECT_EQ(o.runs, (std::vector<long long>{t + 11, t + 23})) << describe(o);
}

// The clock through the C library past 2038: a hold in 2040 still reboots,
// and the debug lines carry the full seconds.
TEST_F(HoldRebootFakeClock, HoldIn2040) {
  constexpr long long t = 2208988800;  // 2040-01-01 00:00:00 UTC
  Scenario s;
  s.at(t).key(59, 1).key(106, 1).at(t + 10).syn().at(t + 11).syn();
  const Outcome o = play(s, options(60, true));
  testsupport::expectRun(o.result, {0,
                                    keyLine(59, 1) + pressed(1, t) + keyLine(106, 1) +
                                        pressed(2, t) + synLine() + synLine(),
                                    lineSync + lineSync + lineReset});
  EXPECT_EQ(o.runs, (std::vector<long long>{t + 11})) << describe(o);
}

// A caller may start the program with a standard stream closed, as a
// daemon's `>&-` or an init script's `<&-` leaves it. The device must not
// take that number: the reboot script would inherit the device as the
// stream, and a CGI-like script writing its header, or reading its request
// body, would fail or hang. A closed stream gives what /dev/null gives. On
// the real clock: libfaketime opens a file of its own at start, which would
// take the closed number before the program could.
const char* const cgiScript = R"(#!/bin/sh
set -e
cat >/dev/null
echo Content-type: text/plain
echo
date +%s >>"$(dirname "$0")/runs"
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

using testsupport::operator<<;

class StandardStream : public HoldReboot, public testing::WithParamInterface<StreamRow> {};

TEST_P(StandardStream, ScriptNeverGetsTheDevice) {
  const StreamRow& row = GetParam();
  writeFile(scriptPath, cgiScript);
  RunOptions o = options(40);
  o.stdinMode = row.stdinMode;
  o.stdinPath = "/dev/null";
  o.closeStdout = row.closeStdout;
  o.stdoutPath = row.stdoutPath;
  const Outcome outcome = play(holdThenRecord(false), "", [&] {
    return testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {}, o);
  });
  testsupport::expectRun(outcome.result, {0, row.out, lineSync + lineReset}, row.name);
  EXPECT_EQ(outcome.runs.size(), 1U) << describe(outcome);
}

INSTANTIATE_TEST_SUITE_P(Caller, StandardStream, testing::ValuesIn(streamRows),
                         testsupport::RowName());

// Web servers and supervisors that reap their children automatically leave
// SIGCHLD ignored, and a child inherits that. system() must still see the
// script's result. bash, not dash: dash's `trap '' CHLD` leaves SIGCHLD at
// its default.
std::string withSigchldIgnored(const std::vector<std::string>& environment,
                               const std::string& command) {
  std::string line = "exec timeout 40 env";
  for (const std::string& word : environment) line += " " + testsupport::shellQuote(word);
  return line + " bash -c " + testsupport::shellQuote("trap '' CHLD; exec " + command);
}

TEST_F(HoldReboot, IgnoredSigchldStillSeesTheScriptsResult) {
  const RunResult probe =
      testsupport::runShell(withSigchldIgnored({}, "grep SigIgn: /proc/self/status"));
  ASSERT_EQ(probe.status, 0) << testsupport::describe(probe);
  const unsigned long long ignored = std::stoull(probe.out.substr(probe.out.find(':') + 1), nullptr, 16);
  ASSERT_NE(ignored & (1ULL << (SIGCHLD - 1)), 0U) << "the shell did not hand on an ignored SIGCHLD";

  const std::vector<std::string> environment =
      fakeClockUsable ? fakeClockEnvironment() : std::vector<std::string>{};
  const Outcome o = play(holdThenRecord(fakeClockUsable), "", [&] {
    return testsupport::runShell(
        withSigchldIgnored(environment, testsupport::commandLine(HOLDREBOOT_SANDBOXED_PATH, {})));
  });
  testsupport::expectRun(o.result, {0, "", lineSync + lineReset});
  EXPECT_EQ(o.runs.size(), 1U) << describe(o);
}

}  // namespace

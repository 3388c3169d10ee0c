// End-to-end runs of holdreboot. The sandboxed build reads a FIFO that
// fifo_feeder writes the test's records into and runs a stand-in reboot
// script; libfaketime sets the clock the program reads, from a file the
// feeder rewrites between records.
//
// Standard output is a pipe, so the debug lines appear only when the program
// exits: every scenario that should see them ends with a successful reboot,
// and the stand-in script records the clock of each run, which shows at which
// record the reboot came.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rowname.h"
#include "run.h"

extern char** environ;

namespace {

using testsupport::describe;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

const std::string kSandbox = SANDBOX_DIR;
const std::string kDevice = kSandbox + "/event0";
const std::string kScript = kSandbox + "/reboot.cgi";
const std::string kRuns = kSandbox + "/runs";
const std::string kStatuses = kSandbox + "/statuses";
const std::string kClock = kSandbox + "/clock";
const std::string kIdle = kSandbox + "/idle";

const std::string kCorrupt = "Error corrupt keyboard data\n";
// The clock may change only while the program waits for a record. A write of
// one byte, read as a short record, proves the earlier records are handled;
// it costs one corrupt-data line on standard error.
const std::string kSync = kCorrupt;
const std::string kReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";
const std::string kCantReboot = "Error cant reboot device\n";

// Records the clock it ran at (faked too) and exits with the status on its
// run's line of `statuses`, 0 when there is none.
const char* const kStandInScript = R"(#!/bin/sh
dir=$(dirname "$0")
date +%s >>"$dir/runs"
n=$(wc -l <"$dir/runs")
status=$(sed -n "${n}p" "$dir/statuses" 2>/dev/null)
exit "${status:-0}"
)";

constexpr std::time_t T = 1767225600;  // 2026-01-01 00:00:00 UTC

std::string record(std::uint16_t code, std::int32_t value, std::uint16_t type = EV_KEY) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

std::string keyLine(int code, int value, int type = EV_KEY) {
  return "KEY> type: " + std::to_string(type) + ", code: " + std::to_string(code) +
         ", value: " + std::to_string(value) + "\n";
}
std::string synLine() { return keyLine(0, 0, 0); }
std::string pressed(int button, std::time_t at) {
  return "Button" + std::to_string(button) + " pressed on " + std::to_string(at) + "\n";
}
std::string released(int button, std::time_t at) {
  return "Button" + std::to_string(button) + " released on " + std::to_string(at) + "\n";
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

  Scenario& at(std::time_t when) {
    if (unsynced) actions += "s\n";
    unsynced = false;
    actions += "c " + std::to_string(when) + "\n";
    return *this;
  }
  Scenario& key(std::uint16_t code, std::int32_t value, std::uint16_t type = EV_KEY) {
    actions += "w " + hex(record(code, value, type)) + "\n";
    unsynced = true;
    return *this;
  }
  Scenario& syn() { return key(0, 0, 0); }
  // One write, then a wait until the program has read all of it.
  Scenario& raw(const std::string& bytes) {
    actions += "w " + hex(bytes) + "\nd\n";
    unsynced = true;
    return *this;
  }
  // A sync, then one second with nothing to read; measures the CPU used.
  Scenario& idle() {
    actions += "i\n";
    unsynced = false;
    return *this;
  }
};

struct Outcome {
  RunResult result;
  std::vector<std::string> runs;  // the clock of each script run
  long idleTicks = -1;            // CPU ticks used while idle
  char idleState = '?';
};

std::string describe(const Outcome& o) {
  std::string runs;
  for (const auto& r : o.runs) runs += r + " ";
  return describe(o.result) + "\n--- script runs at --- " + runs;
}

// Starts the feeder (under the emulator, if any, but never under valgrind).
pid_t startFeeder(const std::string& actionsPath) {
  std::vector<std::string> words;
#ifdef FEEDER_EMULATOR
  std::stringstream list(FEEDER_EMULATOR);
  for (std::string word; std::getline(list, word, '|');)
    if (!word.empty()) words.push_back(word);
#endif
  for (const std::string& word : {std::string(FIFO_FEEDER_PATH), kDevice, kClock, actionsPath, kIdle})
    words.push_back(word);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn: a forked child of a program under qemu-user crashes here.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

class HoldReboot : public testing::Test {
 protected:
  void SetUp() override {
    std::string clear = "rm -rf '" + kSandbox + "' && mkdir -p '" + kSandbox + "'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
    ASSERT_EQ(mkfifo(kDevice.c_str(), 0600), 0);
    writeFile(kScript, kStandInScript);
    ASSERT_EQ(chmod(kScript.c_str(), 0755), 0);
  }

  static RunOptions options(int timeoutSeconds, bool fakeClock = false) {
    RunOptions o;
    o.timeoutSeconds = timeoutSeconds;
    // $LIB picks the preload library of each program's own architecture: the
    // ARM program under qemu and the host shell that runs the script.
    if (fakeClock)
      o.extraEnv = {"TZ=UTC", "LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1",
                    "FAKETIME_TIMESTAMP_FILE=" + kClock, "FAKETIME_NO_CACHE=1"};
    return o;
  }

  static Outcome play(const Scenario& scenario, const std::vector<std::string>& args = {"debug"},
                      const std::string& statuses = "") {
    writeFile(kStatuses, statuses);
    writeFile(kSandbox + "/actions", scenario.actions);
    Outcome outcome;
    const pid_t feeder = startFeeder(kSandbox + "/actions");
    EXPECT_GT(feeder, 0) << "cannot start the feeder";
    outcome.result = testsupport::run(HOLDREBOOT_SANDBOXED_PATH, args, options(60, true));
    if (feeder > 0) {
      kill(feeder, SIGKILL);
      waitpid(feeder, nullptr, 0);
    }
    std::ifstream idle(kIdle);
    idle >> outcome.idleTicks >> outcome.idleState;
    std::ifstream runs(kRuns);
    for (std::string line; std::getline(runs, line);) outcome.runs.push_back(line);
    return outcome;
  }

  static std::vector<std::string> at(std::initializer_list<std::time_t> times) {
    std::vector<std::string> words;
    for (std::time_t t : times) words.push_back(std::to_string(t));
    return words;
  }
};

// libfaketime hangs in an AddressSanitizer program's start-up (both want to
// be first to the clock), so the sanitizer build runs only the cases that need
// no clock; the record handling itself is tested and fuzzed there in-process.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kClockControl = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kClockControl = false;
#else
constexpr bool kClockControl = true;
#endif
#else
constexpr bool kClockControl = true;
#endif

class HoldRebootClocked : public HoldReboot {
 protected:
  void SetUp() override {
    if (!kClockControl) GTEST_SKIP() << "libfaketime cannot run in an AddressSanitizer program";
    HoldReboot::SetUp();
  }
};

TEST_F(HoldReboot, NoDeviceEndsWithStatus1AndTheSystemsText) {
  ASSERT_EQ(unlink(kDevice.c_str()), 0);
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"debug"}}) {
    const RunResult r = testsupport::run(HOLDREBOOT_SANDBOXED_PATH, args, options(20));
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "Error can't open keyboard device: No such file or directory\n") << describe(r);
    EXPECT_EQ(r.out, "") << describe(r);
  }
}

// The installed build keeps its own paths; on a machine without an input
// device it must end at the open.
TEST_F(HoldReboot, InstalledProgramKeepsItsFixedPaths) {
  const std::string binary = readFile(HOLDREBOOT_PATH);
  EXPECT_NE(binary.find("/dev/input/event0"), std::string::npos);
  EXPECT_NE(binary.find("/var/www/cgi-bin/reboot.cgi"), std::string::npos);
  EXPECT_EQ(binary.find(kSandbox), std::string::npos);
  if (access("/dev/input/event0", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/input/event0";
  const RunResult r = testsupport::run(HOLDREBOOT_PATH, {"debug"}, options(10));
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "Error can't open keyboard device: No such file or directory\n") << describe(r);
}

// A directory opens but every read fails: the program loops on the corrupt
// data line until it is stopped.
TEST_F(HoldReboot, DeviceThatIsADirectoryLoopsUntilStopped) {
  ASSERT_EQ(unlink(kDevice.c_str()), 0);
  ASSERT_EQ(mkdir(kDevice.c_str(), 0700), 0);
  const RunResult r = testsupport::run(HOLDREBOOT_SANDBOXED_PATH, {"debug"}, options(3));
  EXPECT_TRUE(r.timedOut) << describe(r);
  ASSERT_GE(r.err.size(), kCorrupt.size()) << describe(r);
  std::string repeated;
  while (repeated.size() < r.err.size()) repeated += kCorrupt;
  EXPECT_EQ(r.err, repeated.substr(0, r.err.size()));
  EXPECT_EQ(r.out, "");
}

struct ArgumentRow {
  const char* name;
  std::vector<std::string> args;
  bool debug;
};

const ArgumentRow kArgumentRows[] = {
    {"None", {}, false},
    {"Debug", {"debug"}, true},
    {"DebugThenMore", {"debug", "more"}, true},
    {"DebugSecond", {"x", "debug"}, false},
    {"Capitalised", {"Debug"}, false},
    {"UpperCase", {"DEBUG"}, false},
    {"OneCharacterMore", {"debugs"}, false},
    {"TrailingSpace", {"debug "}, false},
    {"LeadingDash", {"-debug"}, false},
    {"Prefix", {"debu"}, false},
    {"Empty", {""}, false},
    {"VeryLong", {"debug" + std::string(100000, 'x')}, false},
};

void PrintTo(const ArgumentRow& row, std::ostream* os) { *os << row.name; }

class HoldRebootArguments : public HoldRebootClocked, public testing::WithParamInterface<ArgumentRow> {};

TEST_P(HoldRebootArguments, OnlyExactlyDebugFirstGivesDebugLines) {
  Scenario s;
  s.at(T).key(59, 1).key(106, 1).at(T + 11).syn();
  const Outcome o = play(s, GetParam().args);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out, GetParam().debug ? keyLine(59, 1) + pressed(1, T) + keyLine(106, 1) +
                                                 pressed(2, T) + synLine()
                                           : "");
  EXPECT_EQ(o.result.err, kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 11}));
}

INSTANTIATE_TEST_SUITE_P(FirstArgument, HoldRebootArguments, testing::ValuesIn(kArgumentRows),
                         testsupport::RowName());

TEST_F(HoldRebootClocked, PressAndReleaseLinesShowTheStoredPressTime) {
  Scenario s;
  s.at(T).key(59, 1);
  s.at(T + 3).key(59, 0).key(105, 0).key(167, 1);
  s.at(T + 5).key(167, 0).key(106, 1).key(105, 1);
  s.at(T + 16).syn();
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out, keyLine(59, 1) + pressed(1, T) +                          //
                              keyLine(59, 0) + released(1, T) + keyLine(105, 0) +   //
                              keyLine(167, 1) + pressed(2, T + 3) +                 //
                              keyLine(167, 0) + released(2, T + 3) +                //
                              keyLine(106, 1) + pressed(2, T + 5) +                 //
                              keyLine(105, 1) + pressed(1, T + 5) + synLine());
  EXPECT_EQ(o.result.err, kSync + kSync + kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 16}));
}

// Button 1 at t, button 2 at t+5: t+15 is exactly 10 seconds for button 2,
// t+16 is the first second that triggers.
TEST_F(HoldRebootClocked, TenSecondsDoNotTriggerElevenDo) {
  Scenario s;
  s.at(T).key(59, 1).at(T + 5).key(106, 1).at(T + 15).syn().at(T + 16).syn();
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out, keyLine(59, 1) + pressed(1, T) + keyLine(106, 1) + pressed(2, T + 5) +
                              synLine() + synLine());
  EXPECT_EQ(o.result.err, kSync + kSync + kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 16}));
}

TEST_F(HoldRebootClocked, ReleaseItselfTriggers) {
  Scenario s;
  s.at(T).key(59, 1).key(106, 1).at(T + 11).key(59, 0);
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out,
            keyLine(59, 1) + pressed(1, T) + keyLine(106, 1) + pressed(2, T) + keyLine(59, 0));
  EXPECT_EQ(o.result.err, kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 11}));
}

// Codes 59 and 105 both feed button 1: held together for 30 seconds they
// trigger nothing, and releasing either clears button 1.
TEST_F(HoldRebootClocked, TwoCodesOfOneButton) {
  Scenario s;
  s.at(T).key(59, 1).key(105, 1);
  s.at(T + 30).syn().key(105, 0).key(106, 1);
  s.at(T + 31).key(59, 2);
  s.at(T + 42).syn();
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out, keyLine(59, 1) + pressed(1, T) + keyLine(105, 1) +             //
                              synLine() + keyLine(105, 0) + released(1, T) +             //
                              keyLine(106, 1) + pressed(2, T + 30) +                     //
                              keyLine(59, 2) + pressed(1, T + 31) + synLine());
  EXPECT_EQ(o.result.err, kSync + kSync + kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 42}));
}

TEST_F(HoldRebootClocked, AutorepeatAndNegativeValuesArePresses) {
  Scenario s;
  s.at(T).key(59, 2).key(167, -1).at(T + 11).key(167, -5);
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out,
            keyLine(59, 2) + pressed(1, T) + keyLine(167, -1) + pressed(2, T) + keyLine(167, -5));
  EXPECT_EQ(o.result.err, kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 11}));
}

class HoldRebootFailingScript : public HoldRebootClocked, public testing::WithParamInterface<const char*> {};

// The failed attempt clears both buttons, so the release that caused it
// writes no release line; a new hold then reboots.
TEST_P(HoldRebootFailingScript, FailedRebootThenSuccessfulOne) {
  Scenario s;
  s.at(T).key(59, 1).key(106, 1);
  s.at(T + 11).key(106, 0).key(59, 0);
  s.at(T + 12).key(59, 1).key(106, 1);
  s.at(T + 23).syn();
  const Outcome o = play(s, {"debug"}, std::string(GetParam()) + "\n0\n");
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out, keyLine(59, 1) + pressed(1, T) + keyLine(106, 1) + pressed(2, T) +  //
                              keyLine(106, 0) + keyLine(59, 0) +                              //
                              keyLine(59, 1) + pressed(1, T + 12) +                           //
                              keyLine(106, 1) + pressed(2, T + 12) + synLine());
  EXPECT_EQ(o.result.err, kSync + kReset + kCantReboot + kSync + kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 11, T + 23}));
}

INSTANTIATE_TEST_SUITE_P(ScriptStatus, HoldRebootFailingScript, testing::Values("1", "255"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string("Exit") + p.param;
                         });

// Bytes of a partial record are dropped: a lone short write, and the tail of
// a write one and a half records long.
TEST_F(HoldRebootClocked, ShortReadsAreCorruptAndDropped) {
  const std::string second = record(106, 1);
  Scenario s;
  s.at(T).raw(record(59, 1).substr(0, 10));
  s.raw(record(59, 1) + second.substr(0, second.size() / 2));
  s.key(106, 1).at(T + 11).syn();
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out,
            keyLine(59, 1) + pressed(1, T) + keyLine(106, 1) + pressed(2, T) + synLine());
  EXPECT_EQ(o.result.err, kCorrupt + kCorrupt + kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 11}));
}

// 0 marks a button as not pressed: presses read at clock 0 do not count, so
// second 11 does not trigger; the presses registered at 11 do at 22.
TEST_F(HoldRebootClocked, PressWhileTheClockReadsZero) {
  Scenario s;
  s.at(0).key(59, 1).key(106, 1);
  s.at(11).syn().key(59, 2).key(106, 2);
  s.at(22).syn();
  const Outcome o = play(s);
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.out, keyLine(59, 1) + pressed(1, 0) + keyLine(106, 1) + pressed(2, 0) +  //
                              synLine() + keyLine(59, 2) + pressed(1, 11) +                   //
                              keyLine(106, 2) + pressed(2, 11) + synLine());
  EXPECT_EQ(o.result.err, kSync + kSync + kReset);
  EXPECT_EQ(o.runs, at({22}));
}

// With both buttons held and no record arriving, the program sleeps in its
// read: no CPU and no reboot, however late the clock.
TEST_F(HoldRebootClocked, WaitsWithoutCpuUntilARecordArrives) {
  Scenario s;
  s.at(T).key(59, 1).key(106, 1).at(T + 100).idle().syn();
  const Outcome o = play(s, {});
  EXPECT_EQ(o.result.status, 0) << describe(o);
  EXPECT_EQ(o.result.err, kSync + kSync + kReset);
  EXPECT_EQ(o.runs, at({T + 100}));
  EXPECT_EQ(o.idleState, 'S');
  EXPECT_GE(o.idleTicks, 0);
  EXPECT_LT(o.idleTicks, sysconf(_SC_CLK_TCK) / 10) << "CPU ticks in one idle second";
}

}  // namespace

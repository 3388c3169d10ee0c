// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The hold rule driven in-process through the program's handling of whole
// records, with the clock's reading per record and a fake reboot script, one
// scenario of records per row: the lines it writes and the reboots.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "expect.h"
#include "fakes.h"
#include "rowname.h"
#include "holdreboot.h"

namespace {

// The rows fix how a record's value is read: 0 releases a button and any other value counts as a
// press, so autorepeat's 2 can register a button on its own, and
// AutorepeatAndNegativeValuesArePresses expects the same of -1.
constexpr std::int32_t press = 1, release = 0, repeat = 2;

// One record together with the clock reading at which it is handled. The type stands last so that
// its default applies: {100, 59, press} is a key record, while a fourth value such as 0xFFFF
// replaces EV_KEY.
struct Step {
  // Rows with times such as 253402300799 need a 64-bit time_t. With a 32-bit one these braced
  // constants would be a narrowing conversion and the table would not compile.
  std::time_t clock;
  // Codes 59 and 105 act on button 1, 106 and 167 on button 2. OtherCodesAffectNoButton tries
  // their direct neighbours and 59 + 256 = 315, whose low byte is 59, so a comparison of only
  // eight bits would be noticed.
  std::uint16_t code;
  std::int32_t value;
  std::uint16_t type = EV_KEY;
};
// The synchronisation record that follows key records: acts on no button.
Step syn(std::time_t clock) { return {clock, 0, 0, 0}; }

// A scenario starts with neither button pressed and runs its steps in order on one Watch, so each
// step depends on the presses and failed reboots before it.
struct Row {
  const char* name;
  bool debug;
  // Results the fake script gives, one per reboot attempt. Any non-zero result, 3 or -1 alike, is
  // expected to be a failure. Attempts beyond the end of the list succeed, which is why {} suits
  // rows that reboot and {3} lets the second attempt of FailedRebootClearsBothButtons through.
  std::vector<int> rebootResults;
  std::vector<Step> steps;
  // The two streams are captured apart and compared whole, so a stray or missing line fails the
  // row, but the order of a line in out relative to one in err is not checked here.
  const char* out;
  const char* err;
  // Counts attempts, failed ones included: FailedRebootWaitsForNewPresses expects 1 although its
  // script fails.
  int reboots;
  // A reboot has to come at the final step, since the test stops with a failure if steps remain
  // after it.
  bool rebootedAtLastStep;
};

const char* const resetLine = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";

const Row scenarioRows[] = {
    {"PressAndReleaseLinesCarryThePressTime", true, {},
     {{100, 59, press}, {103, 59, release}, {104, 167, press}, {109, 167, release}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 59, value: 0\nButton1 released on 100\n"
     "KEY> type: 1, code: 167, value: 1\nButton2 pressed on 104\n"
     "KEY> type: 1, code: 167, value: 0\nButton2 released on 104\n",
     "", 0, false},
    {"ReleaseOfUnpressedButtonWritesOnlyItsRecord", true, {},
     {{100, 105, release}, {100, 106, release}},
     "KEY> type: 1, code: 105, value: 0\nKEY> type: 1, code: 106, value: 0\n", "", 0, false},
    // Outside debug mode too, a release clears the press: the other button's
    // repeat eleven seconds after both presses does not reboot.
    {"ReleaseClearsThePressWithoutDebug", false, {},
     {{100, 59, press}, {100, 106, press}, {105, 59, release}, {111, 106, repeat}}, "", "", 0,
     false},
    {"DebugOffWritesNoLines", false, {},
     {{100, 59, press}, {100, 106, press}, {103, 59, release}}, "", "", 0, false},
    {"TenSecondsDoNotTrigger", true, {},
     {{100, 59, press}, {100, 106, press}, syn(110)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 0, code: 0, value: 0\n",
     "", 0, false},
    {"ElevenSecondsTrigger", false, {}, {{100, 59, press}, {100, 106, press}, syn(111)}, "",
     resetLine, 1, true},
    {"LaterPressCountsFromItsOwnTime", false, {},
     {{100, 105, press}, {105, 167, press}, syn(115), syn(116)}, "", resetLine, 1, true},
    {"AnyRecordRunsTheHoldTest", false, {},
     {{100, 59, press}, {100, 106, press}, {111, 30, press, 4}}, "", resetLine, 1, true},
    {"ReleaseItselfTriggers", true, {},
     {{100, 59, press}, {100, 106, press}, {111, 106, release}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 0\n",
     resetLine, 1, true},
    {"TwoCodesOfOneButtonNeverTrigger", false, {},
     {{100, 59, press}, {100, 105, press}, syn(200), {300, 59, repeat}}, "", "", 0, false},
    {"EitherCodeReleasesTheButton", true, {},
     {{100, 59, press}, {101, 105, press}, {102, 105, release}, {120, 106, press},
      {140, 59, repeat}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 105, value: 1\n"
     "KEY> type: 1, code: 105, value: 0\nButton1 released on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 120\n"
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 140\n",
     "", 0, false},
    {"AutorepeatAndNegativeValuesArePresses", true, {},
     {{100, 59, repeat}, {100, 167, -1}, {111, 167, -7}},
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 167, value: -1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 167, value: -7\n",
     resetLine, 1, true},
    {"SecondPressDoesNotRestartTiming", true, {},
     {{100, 59, press}, {100, 106, press}, {108, 59, press}, {111, 106, repeat}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 59, value: 1\nKEY> type: 1, code: 106, value: 2\n",
     resetLine, 1, true},
    {"TypeIsNeverTested", true, {},
     {{100, 59, press, 0}, {100, 106, press, 0xFFFF}, syn(111)},
     "KEY> type: 0, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 65535, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 0, code: 0, value: 0\n",
     resetLine, 1, true},
    {"OtherCodesAffectNoButton", false, {},
     {{100, 58, press}, {100, 60, press}, {100, 104, press}, {100, 107, press},
      {100, 166, press}, {100, 168, press}, {100, 59 + 256, press}, syn(200)},
     "", "", 0, false},
    {"FailedRebootClearsBothButtons", true, {3},
     {{100, 59, press}, {100, 106, press}, {111, 59, release}, {112, 106, release},
      {113, 59, repeat}, {113, 106, repeat}, syn(124)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 59, value: 0\n"
     "KEY> type: 1, code: 106, value: 0\n"
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 113\n"
     "KEY> type: 1, code: 106, value: 2\nButton2 pressed on 113\n"
     "KEY> type: 0, code: 0, value: 0\n",
     "UPDATER RESET: REBOOT NORMAL FIRMWARE\nError cant reboot device\n"
     "UPDATER RESET: REBOOT NORMAL FIRMWARE\n",
     2, true},
    {"FailedRebootWaitsForNewPresses", false, {-1},
     {{100, 59, press}, {100, 106, press}, syn(111), syn(500)},
     "", "UPDATER RESET: REBOOT NORMAL FIRMWARE\nError cant reboot device\n", 1, false},
    {"PressAtClockZeroIsNotRegistered", true, {},
     {{0, 59, press}, {0, 106, press}, syn(11), {11, 59, repeat}, {11, 106, repeat},
      syn(21)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 0\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 0\n"
     "KEY> type: 0, code: 0, value: 0\n"
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 11\n"
     "KEY> type: 1, code: 106, value: 2\nButton2 pressed on 11\n"
     "KEY> type: 0, code: 0, value: 0\n",
     "", 0, false},
    {"ClockSetForwardTriggersAtNextRecord", false, {},
     {{100, 59, press}, {100, 106, press}, syn(100000)}, "", resetLine, 1, true},
    {"ClockSetBackWaits", false, {},
     {{100, 59, press}, {105, 106, press}, syn(50), syn(115), syn(116)}, "", resetLine, 1, true},
    {"NegativeClockCountsAsPressed", false, {},
     {{-20, 59, press}, {-20, 106, press}, syn(-10), syn(-9)}, "", resetLine, 1, true},
    // Past 2038 on the device: button 1 pressed before 2^31 seconds, button 2
    // after; the debug lines carry the full seconds.
    {"HoldAcrossTwoToThe31", true, {},
     {{2147483643, 59, press}, {2147483651, 106, press}, syn(2147483661), syn(2147483662)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 2147483643\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 2147483651\n"
     "KEY> type: 0, code: 0, value: 0\nKEY> type: 0, code: 0, value: 0\n",
     resetLine, 1, true},
    {"HoldAcrossTwoToThe32", true, {},
     {{4294967290, 105, press}, {4294967297, 167, press}, syn(4294967307), syn(4294967308)},
     "KEY> type: 1, code: 105, value: 1\nButton1 pressed on 4294967290\n"
     "KEY> type: 1, code: 167, value: 1\nButton2 pressed on 4294967297\n"
     "KEY> type: 0, code: 0, value: 0\nKEY> type: 0, code: 0, value: 0\n",
     resetLine, 1, true},
    // A press time whose low 32 bits are 0 is still a press.
    {"PressAtAMultipleOfTwoToThe32", true, {},
     {{8589934592, 59, press}, {8589934592, 106, press}, syn(8589934602), syn(8589934603)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 8589934592\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 8589934592\n"
     "KEY> type: 0, code: 0, value: 0\nKEY> type: 0, code: 0, value: 0\n",
     resetLine, 1, true},
    {"ReleaseLineIn2040", true, {},
     {{2208988800, 59, press}, {2208988805, 59, release}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 2208988800\n"
     "KEY> type: 1, code: 59, value: 0\nButton1 released on 2208988800\n",
     "", 0, false},
    {"FarBeyond", false, {},
     {{253402300799, 59, press}, {253402300799, 106, press}, syn(253402300809),
      syn(253402300810)},
     "", resetLine, 1, true},
    {"ClockExtremesDoNotWrap", false, {},
     {{std::numeric_limits<std::time_t>::min(), 59, press},
      {std::numeric_limits<std::time_t>::max(), 106, press},
      syn(std::numeric_limits<std::time_t>::max()), syn(std::numeric_limits<std::time_t>::min())},
     "", "", 0, false},
};

// Failures name the row.
using testsupport::operator<<;

class HoldRuleScenario : public testing::TestWithParam<Row> {};

TEST_P(HoldRuleScenario, LinesRebootsAndEnd) {
  const Row& row = GetParam();
  FakeSystem system;
  system.rebootResults.assign(row.rebootResults.begin(), row.rebootResults.end());
  Capture out, err;
  Watch watch;
  watch.debugMode = row.debug;
  watch.out = &out.writer;
  watch.err = &err.writer;

  Turn turn = Turn::keepWatching;
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    ASSERT_EQ(turn, Turn::keepWatching) << "ended before step " << i;
    const Step& step = row.steps[i];
    turn = handleRecord(watch, InputRecord{step.type, step.code, step.value}, step.clock,
                        fakeReboot);
  }
  EXPECT_EQ(out.text(), row.out);
  EXPECT_EQ(err.text(), row.err);
  EXPECT_EQ(system.reboots, row.reboots);
  EXPECT_EQ(turn == Turn::rebooted, row.rebootedAtLastStep);
}

INSTANTIATE_TEST_SUITE_P(Records, HoldRuleScenario, testing::ValuesIn(scenarioRows),
                         testsupport::RowName());

// Looks at the stored times directly, where the scenarios see only lines and reboots. Zero is the
// mark for "not pressed", which is also why a press at clock 0 does not register. Button 1 is
// pressed through 105 and released through 59, which must clear its time to 0 and leave button 2's
// 1004 alone.
TEST(HoldRuleState, PressTimesFollowPressesAndReleases) {
  HoldRule rule;
  applyRecord(rule, {EV_KEY, 105, press}, 1000);
  applyRecord(rule, {EV_KEY, 167, repeat}, 1004);
  EXPECT_EQ(rule.pressTime1, 1000);
  EXPECT_EQ(rule.pressTime2, 1004);
  applyRecord(rule, {EV_KEY, 59, release}, 1005);
  EXPECT_EQ(rule.pressTime1, 0);
  EXPECT_EQ(rule.pressTime2, 1004);
}

}  // namespace

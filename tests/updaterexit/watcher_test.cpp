// The record handling driven in-process with a fake clock and a fake reboot
// script, one scenario of records per row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "rowname.h"
#include "watcher.h"

namespace {

// A file stream whose contents a test can read back.
struct Capture {
  // The buffer and its size are declared before the stream because open_memstream is handed their
  // addresses and writes through them. They must already hold their initial values by then, and
  // the object must stay where it was built: a copy would leave the stream writing into the
  // original.
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  // fclose comes first because it may still flush into the buffer and update it; the buffer
  // belongs to the caller of open_memstream and is freed afterwards.
  ~Capture() {
    std::fclose(stream);
    std::free(buffer);
  }
  std::string text() {
    // Buffer and size are current only after a flush. The text is returned as a copy because a
    // later write may move the buffer.
    std::fflush(stream);
    return std::string(buffer, size);
  }
};

// What both fakes reach through the context pointer: the test sets the time and the script
// results, the fakes count their calls.
struct FakeDevice {
  std::time_t now = 0;
  int clockReads = 0;
  std::vector<int> rebootResults;  // one per attempt; 0 once they run out
  int reboots = 0;
};

// Time stands still until a test changes now, so two reads while handling one record agree.
std::time_t fakeClock(void* context) {
  auto* device = static_cast<FakeDevice*>(context);
  ++device->clockReads;
  return device->now;
}

int fakeReboot(void* context) {
  auto* device = static_cast<FakeDevice*>(context);
  const std::size_t attempt = static_cast<std::size_t>(device->reboots++);
  // The count before this call is the index: with {3}, the first attempt returns 3 and the second,
  // past the end, returns 0 for success.
  return attempt < device->rebootResults.size() ? device->rebootResults[attempt] : 0;
}

// Rows expect zero alone to release; 1, 2 and negative values all press.
constexpr std::int32_t kPress = 1, kRelease = 0, kRepeat = 2;

// One record and the time at which it is handled. The type stands last so that a row can leave it
// out and get EV_KEY.
struct Step {
  std::time_t clock;
  std::uint16_t code;
  std::int32_t value;
  std::uint16_t type = EV_KEY;
};
// The synchronisation record that follows key records: acts on no button.
Step syn(std::time_t clock) { return {clock, 0, 0, 0}; }

// A scenario with the complete text expected on each stream. The last flag concerns the final step
// alone, since an earlier end fails the test by itself.
struct Row {
  const char* name;
  bool debug;
  std::vector<int> rebootResults;
  std::vector<Step> steps;
  const char* out;
  const char* err;
  int reboots;
  bool rebootedAtLastStep;
};

// Expected once per reboot attempt, whatever its result; a failed attempt adds its error line
// after this one.
const char* const kReset = "UPDATER RESET: REBOOT NORMAL FIRMWARE\n";

// Both buttons must have been held for more than ten seconds, so the later press decides: pressed
// at 100 and 105, the record at 115 is exactly 10 seconds after the second press and does nothing,
// while the one at 116 reboots. Rows with debug off expect an empty output stream but the same
// error lines. A stored time of 0 means not pressed, which is why presses at clock 0 write their
// lines yet do not count, and the repeats at 11 start the hold that is still too short at 21.
const Row kRows[] = {
    {"PressAndReleaseLinesCarryThePressTime", true, {},
     {{100, 59, kPress}, {103, 59, kRelease}, {104, 167, kPress}, {109, 167, kRelease}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 59, value: 0\nButton1 released on 100\n"
     "KEY> type: 1, code: 167, value: 1\nButton2 pressed on 104\n"
     "KEY> type: 1, code: 167, value: 0\nButton2 released on 104\n",
     "", 0, false},
    {"ReleaseOfUnpressedButtonWritesOnlyItsRecord", true, {},
     {{100, 105, kRelease}, {100, 106, kRelease}},
     "KEY> type: 1, code: 105, value: 0\nKEY> type: 1, code: 106, value: 0\n", "", 0, false},
    {"DebugOffWritesNoLines", false, {},
     {{100, 59, kPress}, {100, 106, kPress}, {103, 59, kRelease}}, "", "", 0, false},
    {"TenSecondsDoNotTrigger", true, {},
     {{100, 59, kPress}, {100, 106, kPress}, syn(110)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 0, code: 0, value: 0\n",
     "", 0, false},
    {"ElevenSecondsTrigger", false, {}, {{100, 59, kPress}, {100, 106, kPress}, syn(111)}, "",
     kReset, 1, true},
    {"LaterPressCountsFromItsOwnTime", false, {},
     {{100, 105, kPress}, {105, 167, kPress}, syn(115), syn(116)}, "", kReset, 1, true},
    {"AnyRecordRunsTheHoldTest", false, {},
     {{100, 59, kPress}, {100, 106, kPress}, {111, 30, kPress, 4}}, "", kReset, 1, true},
    {"ReleaseItselfTriggers", true, {},
     {{100, 59, kPress}, {100, 106, kPress}, {111, 106, kRelease}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 0\n",
     kReset, 1, true},
    {"TwoCodesOfOneButtonNeverTrigger", false, {},
     {{100, 59, kPress}, {100, 105, kPress}, syn(200), {300, 59, kRepeat}}, "", "", 0, false},
    {"EitherCodeReleasesTheButton", true, {},
     {{100, 59, kPress}, {101, 105, kPress}, {102, 105, kRelease}, {120, 106, kPress},
      {140, 59, kRepeat}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 105, value: 1\n"
     "KEY> type: 1, code: 105, value: 0\nButton1 released on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 120\n"
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 140\n",
     "", 0, false},
    {"AutorepeatAndNegativeValuesArePresses", true, {},
     {{100, 59, kRepeat}, {100, 167, -1}, {111, 167, -7}},
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 167, value: -1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 167, value: -7\n",
     kReset, 1, true},
    {"SecondPressDoesNotRestartTiming", true, {},
     {{100, 59, kPress}, {100, 106, kPress}, {108, 59, kPress}, {111, 106, kRepeat}},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 1, code: 59, value: 1\nKEY> type: 1, code: 106, value: 2\n",
     kReset, 1, true},
    {"TypeIsNeverTested", true, {},
     {{100, 59, kPress, 0}, {100, 106, kPress, 0xFFFF}, syn(111)},
     "KEY> type: 0, code: 59, value: 1\nButton1 pressed on 100\n"
     "KEY> type: 65535, code: 106, value: 1\nButton2 pressed on 100\n"
     "KEY> type: 0, code: 0, value: 0\n",
     kReset, 1, true},
    {"OtherCodesAffectNoButton", false, {},
     {{100, 58, kPress}, {100, 60, kPress}, {100, 104, kPress}, {100, 107, kPress},
      {100, 166, kPress}, {100, 168, kPress}, {100, 59 + 256, kPress}, syn(200)},
     "", "", 0, false},
    {"FailedRebootClearsBothButtons", true, {3},
     {{100, 59, kPress}, {100, 106, kPress}, {111, 59, kRelease}, {112, 106, kRelease},
      {113, 59, kRepeat}, {113, 106, kRepeat}, syn(124)},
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
     {{100, 59, kPress}, {100, 106, kPress}, syn(111), syn(500)},
     "", "UPDATER RESET: REBOOT NORMAL FIRMWARE\nError cant reboot device\n", 1, false},
    {"PressAtClockZeroIsNotRegistered", true, {},
     {{0, 59, kPress}, {0, 106, kPress}, syn(11), {11, 59, kRepeat}, {11, 106, kRepeat},
      syn(21)},
     "KEY> type: 1, code: 59, value: 1\nButton1 pressed on 0\n"
     "KEY> type: 1, code: 106, value: 1\nButton2 pressed on 0\n"
     "KEY> type: 0, code: 0, value: 0\n"
     "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 11\n"
     "KEY> type: 1, code: 106, value: 2\nButton2 pressed on 11\n"
     "KEY> type: 0, code: 0, value: 0\n",
     "", 0, false},
    {"ClockSetForwardTriggersAtNextRecord", false, {},
     {{100, 59, kPress}, {100, 106, kPress}, syn(100000)}, "", kReset, 1, true},
    {"ClockSetBackWaits", false, {},
     {{100, 59, kPress}, {105, 106, kPress}, syn(50), syn(115), syn(116)}, "", kReset, 1, true},
    {"NegativeClockCountsAsPressed", false, {},
     {{-20, 59, kPress}, {-20, 106, kPress}, syn(-10), syn(-9)}, "", kReset, 1, true},
    {"ClockExtremesDoNotWrap", false, {},
     {{std::numeric_limits<std::time_t>::min(), 59, kPress},
      {std::numeric_limits<std::time_t>::max(), 106, kPress},
      syn(std::numeric_limits<std::time_t>::max()), syn(std::numeric_limits<std::time_t>::min())},
     "", "", 0, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row;
// failures then show the row's name instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class WatcherScenario : public testing::TestWithParam<Row> {};

// Feeds the row's records in order to one state and compares streams and counts after the last, so
// a row checks accumulated output, not output per step.
TEST_P(WatcherScenario, LinesRebootsAndEnd) {
  const Row& row = GetParam();
  FakeDevice device;
  device.rebootResults = row.rebootResults;
  Capture out, err;
  const WatcherHooks hooks{fakeClock, fakeReboot, &device, out.stream, err.stream};
  WatcherState state;
  state.debugMode = row.debug;

  // Starts as the value the loop insists on, so that step 0 passes the check.
  WatchOutcome outcome = WatchOutcome::keepWatching;
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    // Tests the outcome of the previous step: a reboot anywhere but on the last step stops the row
    // here.
    ASSERT_EQ(outcome, WatchOutcome::keepWatching) << "ended before step " << i;
    const Step& step = row.steps[i];
    // The clock must be set before the record is handled, because fakeClock returns this value
    // during the call.
    device.now = step.clock;
    outcome = handleRecord(state, hooks, InputRecord{step.type, step.code, step.value});
  }
  EXPECT_EQ(out.text(), row.out);
  EXPECT_EQ(err.text(), row.err);
  EXPECT_EQ(device.reboots, row.reboots);
  // Together with the check in the loop this pins the exact step that reboots.
  EXPECT_EQ(outcome == WatchOutcome::rebooted, row.rebootedAtLastStep);
}

INSTANTIATE_TEST_SUITE_P(Records, WatcherScenario, testing::ValuesIn(kRows),
                         testsupport::RowName());

// Looks at the stored times directly, where the scenarios see only lines and reboots.
TEST(WatcherState, PressTimesFollowPressesAndReleases) {
  FakeDevice device;
  Capture out, err;
  const WatcherHooks hooks{fakeClock, fakeReboot, &device, out.stream, err.stream};
  WatcherState state;
  device.now = 1000;
  handleRecord(state, hooks, {EV_KEY, 105, kPress});
  device.now = 1004;
  // Both buttons now count as pressed, but for 4 and 0 seconds, so no reboot clears the times.
  handleRecord(state, hooks, {EV_KEY, 167, kRepeat});
  EXPECT_EQ(state.pressTime1, 1000);
  EXPECT_EQ(state.pressTime2, 1004);
  // Code 59 releases the press made by code 105, since both feed the first button; the second
  // button's time must stay.
  handleRecord(state, hooks, {EV_KEY, 59, kRelease});
  EXPECT_EQ(state.pressTime1, 0);
  EXPECT_EQ(state.pressTime2, 1004);
}

// The clock is read for a press being registered and once per hold test, and
// only while both buttons are pressed: nothing else costs a clock read.
TEST(WatcherState, ClockReadOnlyWhenNeeded) {
  FakeDevice device;
  Capture out, err;
  const WatcherHooks hooks{fakeClock, fakeReboot, &device, out.stream, err.stream};
  WatcherState state;
  device.now = 100;
  // With no button pressed, this record must cost no clock read.
  handleRecord(state, hooks, {0, 0, 0});
  handleRecord(state, hooks, {EV_KEY, 59, kPress});
  handleRecord(state, hooks, {EV_KEY, 59, kRepeat});
  // The one read registered the first press; the repeat finds the button already pressed and the
  // other one up, so it adds none.
  EXPECT_EQ(device.clockReads, 1);
  handleRecord(state, hooks, {EV_KEY, 106, kPress});
  // The second button's press adds two reads: one to register it and one for the hold test, which
  // now has both times.
  EXPECT_EQ(device.clockReads, 3);
  handleRecord(state, hooks, {0, 0, 0});
  // A record for no button still runs the hold test, hence one more read.
  EXPECT_EQ(device.clockReads, 4);
}

// Field offsets checked against the platform's own record, filled by name.
TEST(InputRecordDecoding, FieldsOfThePlatformRecord) {
  input_event event{};
  // The top bit is set and the bytes differ, so a sign-extended, byte-swapped or misplaced field
  // would not compare equal.
  event.type = 0xFEDC;
  event.code = 0x1234;
  event.value = -123456789;
  // Sized by the platform's struct, so the test holds for either width of long.
  unsigned char bytes[sizeof event];
  std::memcpy(bytes, &event, sizeof event);
  InputRecord record{};
  ASSERT_TRUE(decodeInputRecord(bytes, static_cast<long long>(sizeof event), record));
  EXPECT_EQ(record.type, 0xFEDC);
  EXPECT_EQ(record.code, 0x1234);
  EXPECT_EQ(record.value, -123456789);
}

TEST(InputRecordDecoding, AnyOtherLengthIsCorrupt) {
  const long long size = static_cast<long long>(sizeof(input_event));
  // Larger than the longest length tried, so even size + 1 describes bytes that exist.
  unsigned char bytes[64] = {};
  for (long long length : {-1LL, 0LL, 1LL, 8LL, 16LL, 24LL, size - 1, size + 1}) {
    // 16 and 24 are the record sizes for 4-byte and 8-byte longs; the one that is right on this
    // machine is skipped and the other must be refused.
    if (length == size) continue;
    InputRecord record{};
    EXPECT_FALSE(decodeInputRecord(bytes, length, record)) << "length " << length;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The program driven in-process: its argument, and the watch loop over a
// scripted device whose reads, closes, opens and one-second pauses are
// written into the same stream as the program's error lines, so each row
// shows their exact order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "expect.h"
#include "fakes.h"
#include "holdreboot.h"
#include "kernelrecord.h"
#include "lines.h"
#include "lossy.h"
#include "rowname.h"

namespace {

FakeRead failed(int error) { return {"", error}; }
const FakeRead endOfFile{"", 0};
FakeRead whole(std::uint16_t code, std::int32_t value, std::uint16_t type = EV_KEY) {
  return {machineRecord(code, value, type), 0};
}

const char* const corrupt = "Error corrupt keyboard data\n";

// A loop already watching descriptor 3 with both buttons held since second
// 100; the clock reads 105, so no record can trigger the reboot.
struct Loop {
  Capture out, err;
  FakeSystem system;
  Watch watch;

  explicit Loop(std::vector<FakeRead> reads, std::vector<int> openErrors = {}) {
    system.reads.assign(reads.begin(), reads.end());
    system.openErrors = std::move(openErrors);
    system.transcript = &err.writer;
    system.now = 105;
    watch.out = &out.writer;
    watch.err = &err.writer;
    watch.device = {fakeDeviceCalls, 3};
    watch.rule = {100, 100};
  }
  Turn next() { return watchNext(watch, fakeClock, fakeReboot); }
  // Turns until every scripted read is taken.
  void drain() {
    while (!system.reads.empty()) ASSERT_EQ(next(), Turn::keepWatching);
  }
};

struct ReadRow {
  const char* name;
  std::vector<FakeRead> reads;
  std::vector<int> openErrors;
  std::string transcript;
  int descriptor;    // watched at the end
  bool pressesKept;  // both press times still 100
};

const ReadRow readRows[] = {
    {"WholeRecordIsHandled", {whole(0, 0, 0)}, {}, "read 3\n", 3, true},
    {"ShortRecordOneLineNoPause",
     {{machineRecord(59, 0).substr(0, 10), 0}, {std::string(1, '\0'), 0}, whole(0, 0, 0)},
     {},
     "read 3\n" + std::string(corrupt) + "read 3\n" + corrupt + "read 3\n",
     3,
     true},
    {"InterruptedReadRetriedWithoutALine", {failed(EINTR), whole(0, 0, 0)}, {},
     "read 3\nread 3\n", 3, true},
    // The device is still there: it may yet report the releases.
    {"EachFailedReadWaitsASecond", {failed(EIO), failed(EISDIR), failed(EINVAL)}, {},
     "read 3\n" + std::string(corrupt) + "pause\nread 3\n" + corrupt + "pause\nread 3\n" +
         corrupt + "pause\n",
     3, true},
    {"EndOfFileReopensAfterASecond", {endOfFile, whole(0, 0, 0)}, {},
     "read 3\n" + std::string(corrupt) + "close 3\npause\nopen 4\nread 4\n", 4, false},
    {"NoDeviceReopensAfterASecond", {failed(ENODEV), whole(0, 0, 0)}, {},
     "read 3\n" + std::string(corrupt) + "close 3\npause\nopen 4\nread 4\n", 4, false},
    {"ReopenTriedOnceASecondSilently", {failed(ENODEV)}, {ENOENT, ENOENT, EACCES, ENODEV},
     "read 3\n" + std::string(corrupt) +
         "close 3\npause\nopen ENOENT\npause\nopen ENOENT\npause\nopen EACCES\npause\n"
         "open ENODEV\npause\nopen 4\n",
     4, false},
    {"GoneAgainAfterReopen", {endOfFile, endOfFile}, {ENOENT},
     "read 3\n" + std::string(corrupt) + "close 3\npause\nopen ENOENT\npause\nopen 4\nread 4\n" +
         corrupt + "close 4\npause\nopen 5\n",
     5, false},
};

// Failures name the row.
using testsupport::operator<<;

class DeviceReads : public testing::TestWithParam<ReadRow> {};

TEST_P(DeviceReads, LinesPausesAndReopens) {
  const ReadRow& row = GetParam();
  Loop loop(row.reads, row.openErrors);
  loop.drain();
  EXPECT_FALSE(loop.system.misused);
  EXPECT_EQ(loop.err.text(), row.transcript);
  EXPECT_EQ(loop.out.text(), "");
  EXPECT_EQ(loop.watch.device.descriptor, row.descriptor);
  EXPECT_EQ(loop.watch.rule.pressTime1, row.pressesKept ? 100 : 0);
  EXPECT_EQ(loop.watch.rule.pressTime2, row.pressesKept ? 100 : 0);
  EXPECT_EQ(loop.system.reboots, 0);
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceReads, testing::ValuesIn(readRows), testsupport::RowName());

// Buttons held when the device went away count again only from their next
// press; a hold on the reopened device then reboots.
TEST(DeviceGone, NewHoldOnTheReopenedDeviceReboots) {
  Loop loop({endOfFile, whole(0, 0, 0), whole(59, 2), whole(106, 2), whole(0, 0, 0),
             whole(0, 0, 0)});
  loop.watch.debugMode = true;
  loop.system.now = 111;
  EXPECT_EQ(loop.next(), Turn::keepWatching);  // gone, reopened
  EXPECT_EQ(loop.next(), Turn::keepWatching);  // 11 s after the old presses
  EXPECT_EQ(loop.next(), Turn::keepWatching);
  EXPECT_EQ(loop.next(), Turn::keepWatching);
  loop.system.now = 121;
  EXPECT_EQ(loop.next(), Turn::keepWatching);
  loop.system.now = 122;
  EXPECT_EQ(loop.next(), Turn::rebooted);
  EXPECT_EQ(loop.out.text(),
            "KEY> type: 0, code: 0, value: 0\n"
            "KEY> type: 1, code: 59, value: 2\nButton1 pressed on 111\n"
            "KEY> type: 1, code: 106, value: 2\nButton2 pressed on 111\n"
            "KEY> type: 0, code: 0, value: 0\nKEY> type: 0, code: 0, value: 0\n");
  EXPECT_EQ(loop.err.text(), "read 3\n" + std::string(corrupt) +
                                 "close 3\npause\nopen 4\nread 4\nread 4\nread 4\nread 4\nread 4\n"
                                 "UPDATER RESET: REBOOT NORMAL FIRMWARE\n");
  EXPECT_EQ(loop.system.reboots, 1);
}

// A failed read leaves the presses: the hold still counts from them.
TEST(DeviceFailing, HoldSurvivesAFailedRead) {
  Loop loop({failed(EIO), whole(0, 0, 0)});
  EXPECT_EQ(loop.next(), Turn::keepWatching);
  loop.system.now = 111;
  EXPECT_EQ(loop.next(), Turn::rebooted);
  EXPECT_EQ(loop.err.text(), "read 3\n" + std::string(corrupt) +
                                 "pause\nread 3\nUPDATER RESET: REBOOT NORMAL FIRMWARE\n");
}

// Debug lines into a pipe that another writer has filled, handed down
// blocking: the loop never waits for it. What the buffer holds goes out once
// the reader takes it, then the note of the lines lost, where they were
// lost, then the lines after.
TEST(LostLines, NeverWaitedForAndToldWhereTheyWereLost) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  static const char filler[4096] = {};
  std::size_t filled = 0;
  for (ssize_t got; (got = write(ends[1], filler, sizeof filler)) > 0;) filled += static_cast<std::size_t>(got);
  for (ssize_t got; (got = write(ends[1], filler, 1)) > 0;) filled += static_cast<std::size_t>(got);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  const auto readAll = [&] {
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
      bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
  };

  std::vector<FakeRead> reads(400, whole(0, 0, 0));
  Loop loop(reads);
  Writer out{};
  openWriter(out, ends[1], Buffering::blocks, waitNever, lineLost);
  loop.watch.out = &out;
  loop.watch.debugMode = true;
  loop.drain();
  const std::string held = readAll();
  ASSERT_EQ(held, std::string(filled, '\0')) << "a line went into the full pipe";
  loop.system.reads.push_back(whole(59, 1));
  loop.system.reads.push_back(whole(0, 0, 0));
  loop.drain();
  EXPECT_TRUE(flush(out));
  const std::string text = readAll();
  close(ends[0]);
  close(ends[1]);

  const std::string syn = "KEY> type: 0, code: 0, value: 0\n";
  std::vector<std::string> expected(400, syn);
  expected.insert(expected.end(), {"KEY> type: 1, code: 59, value: 1\n", syn});
  EXPECT_EQ(lossyCopyOf(text, expected), "") << text;
  EXPECT_NE(text.find("\nError lost "), std::string::npos) << text;
  const std::string after = "lines\nKEY> type: 1, code: 59, value: 1\n" + syn;
  ASSERT_GT(text.size(), after.size());
  EXPECT_EQ(text.substr(text.size() - after.size()), after) << "not the note, then the lines after";
  std::string transcript;
  for (int i = 0; i < 402; ++i) transcript += "read 3\n";
  EXPECT_EQ(loop.err.text(), transcript);
}

struct ArgumentRow {
  const char* name;
  std::vector<const char*> args;
  bool debug;
};

const ArgumentRow argumentRows[] = {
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
};


class FirstArgument : public testing::TestWithParam<ArgumentRow> {};

TEST_P(FirstArgument, OnlyExactlyDebugFirstTurnsDebugOn) {
  std::vector<const char*> argv{"holdreboot"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  argv.push_back(nullptr);
  EXPECT_EQ(debugRequested(static_cast<int>(argv.size() - 1), argv.data()), GetParam().debug);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FirstArgument, testing::ValuesIn(argumentRows),
                         testsupport::RowName());

}  // namespace

// The watch loop driven in-process: a scripted device whose reads, closes,
// opens and one-second pauses are written into the same stream as the
// program's error lines, so each row shows their exact order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "expect.h"
#include "fakes.h"
#include "kernelrecord.h"
#include "rowname.h"
#include "watchloop.h"

namespace {

// One read's result: bytes delivered, or `error` with -1.
struct Read {
  std::string bytes;
  int error = 0;
};
Read failed(int error) { return {"", error}; }
const Read endOfFile{"", 0};
Read whole(std::uint16_t code, std::int32_t value, std::uint16_t type = EV_KEY) {
  return {machineRecord(code, value, type), 0};
}

struct FakeDevice {
  std::vector<Read> reads;
  std::size_t nextRead = 0;
  std::vector<int> openErrors;  // failures of the opens before one succeeds
  std::size_t nextOpen = 0;
  int nextDescriptor = 4;
  std::FILE* transcript = nullptr;
};

long long fakeRead(void* context, int device, unsigned char* bytes, std::size_t size) {
  auto* fake = static_cast<FakeDevice*>(context);
  std::fprintf(fake->transcript, "read %d\n", device);
  if (fake->nextRead >= fake->reads.size()) {
    ADD_FAILURE() << "more reads than scripted";
    errno = EIO;
    return -1;
  }
  const Read& read = fake->reads[fake->nextRead++];
  if (read.error != 0) {
    errno = read.error;
    return -1;
  }
  if (read.bytes.size() > size) {
    ADD_FAILURE() << "a read of " << size << " bytes cannot return " << read.bytes.size();
    return -1;
  }
  std::memcpy(bytes, read.bytes.data(), read.bytes.size());
  errno = EBADMSG;  // stale: only a failed read's errno means anything
  return static_cast<long long>(read.bytes.size());
}

int fakeOpen(void* context) {
  auto* fake = static_cast<FakeDevice*>(context);
  if (fake->nextOpen < fake->openErrors.size()) {
    const int error = fake->openErrors[fake->nextOpen++];
    std::fprintf(fake->transcript, "open %s\n", strerrorname_np(error));
    errno = error;
    return -1;
  }
  std::fprintf(fake->transcript, "open %d\n", fake->nextDescriptor);
  return fake->nextDescriptor++;
}

void fakeClose(void* context, int device) {
  std::fprintf(static_cast<FakeDevice*>(context)->transcript, "close %d\n", device);
}

void fakePause(void* context) {
  std::fputs("pause\n", static_cast<FakeDevice*>(context)->transcript);
}

const char* const corrupt = "Error corrupt keyboard data\n";

// A loop already watching descriptor 3 with both buttons held since second
// 100; the clock reads 105, so no record can trigger the reboot.
struct Loop {
  Capture out, err;
  FakeSystem system;
  FakeDevice device;
  WatcherHooks hooks{fakeClock, fakeReboot, &system, out.stream, err.stream};
  DeviceHooks deviceHooks{fakeOpen, fakeRead, fakeClose, fakePause, &device, err.stream};
  WatcherState state;
  int descriptor = 3;

  explicit Loop(std::vector<Read> reads, std::vector<int> openErrors = {}) {
    device.reads = std::move(reads);
    device.openErrors = std::move(openErrors);
    device.transcript = err.stream;
    system.now = 105;
    state.pressTime1 = 100;
    state.pressTime2 = 100;
  }
  WatchOutcome next() { return watchNext(state, hooks, deviceHooks, descriptor); }
};

struct ReadRow {
  const char* name;
  std::vector<Read> reads;  // one turn of the loop each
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
  for (std::size_t i = 0; i < row.reads.size(); ++i)
    ASSERT_EQ(loop.next(), WatchOutcome::keepWatching) << "turn " << i;
  EXPECT_EQ(loop.err.text(), row.transcript);
  EXPECT_EQ(loop.out.text(), "");
  EXPECT_EQ(loop.descriptor, row.descriptor);
  EXPECT_EQ(loop.state.pressTime1, row.pressesKept ? 100 : 0);
  EXPECT_EQ(loop.state.pressTime2, row.pressesKept ? 100 : 0);
  EXPECT_EQ(loop.system.reboots, 0);
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceReads, testing::ValuesIn(readRows), testsupport::RowName());

// Buttons held when the device went away count again only from their next
// press; a hold on the reopened device then reboots.
TEST(DeviceGone, NewHoldOnTheReopenedDeviceReboots) {
  Loop loop({endOfFile, whole(0, 0, 0), whole(59, 2), whole(106, 2), whole(0, 0, 0),
             whole(0, 0, 0)});
  loop.state.debugMode = true;
  loop.system.now = 111;
  EXPECT_EQ(loop.next(), WatchOutcome::keepWatching);  // gone, reopened
  EXPECT_EQ(loop.next(), WatchOutcome::keepWatching);  // 11 s after the old presses
  EXPECT_EQ(loop.next(), WatchOutcome::keepWatching);
  EXPECT_EQ(loop.next(), WatchOutcome::keepWatching);
  loop.system.now = 121;
  EXPECT_EQ(loop.next(), WatchOutcome::keepWatching);
  loop.system.now = 122;
  EXPECT_EQ(loop.next(), WatchOutcome::rebooted);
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
  EXPECT_EQ(loop.next(), WatchOutcome::keepWatching);
  loop.system.now = 111;
  EXPECT_EQ(loop.next(), WatchOutcome::rebooted);
  EXPECT_EQ(loop.err.text(), "read 3\n" + std::string(corrupt) +
                                 "pause\nread 3\nUPDATER RESET: REBOOT NORMAL FIRMWARE\n");
}

}  // namespace

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The watch loop under the fake clock and device. Input: the debug flag
// byte, then steps. A step byte with the top bit set moves the clock by the
// signed 16-bit number that follows. Otherwise it is one read: with bit 5 set
// the read fails (EINTR, EIO or ENODEV, by the low 5 bits modulo 3);
// otherwise its low 5 bits are the length of the bytes it delivers, taken
// from the input, at most the platform's record size (a whole record only at
// exactly that size; 0 is end of file). An interrupted read is read again:
// it joins the next step's read in one turn of the loop. Bit 6 makes the
// reboot script fail if this read's record triggers it.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fakes.h"
#include "holdreboot.h"

namespace {

bool isButton(std::uint16_t code) { return code == 59 || code == 105 || code == 106 || code == 167; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Writer sink{};
  static const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (size == 0 || null < 0) return 0;
  openWriter(sink, null, Buffering::blocks, waitNever, "lost %u\n");
  FakeSystem fake;
  fake.now = 1767225600;
  Watch watch;
  watch.debugMode = data[0] & 1;
  watch.device = {fakeDeviceCalls, 3};
  watch.out = &sink;
  watch.err = &sink;
  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op & 0x80) {
      std::int16_t step = 0;
      if (size - at >= sizeof step) std::memcpy(&step, data + at, sizeof step);
      at += size - at >= sizeof step ? sizeof step : size - at;
      fake.now += step;
      continue;
    }
    static const int errors[] = {EINTR, EIO, ENODEV};
    const int error = op & 0x20 ? errors[(op & 0x1F) % 3] : 0;
    // A read never delivers more than the one record it asks for.
    std::size_t wanted = op & 0x20 ? 0 : op & 0x1FU;
    if (wanted > inputRecordSize) wanted = inputRecordSize;
    const std::size_t length = wanted <= size - at ? wanted : size - at;
    fake.reads.push_back({std::string(reinterpret_cast<const char*>(data + at), length), error});
    at += length;
    if (error == EINTR) continue;

    InputRecord record{};
    const bool whole = error == 0 && decodeInputRecord(data + at - length,
                                                       static_cast<long long>(length), record);
    if (error == 0 && length == inputRecordSize && !whole) std::abort();

    fake.rebootResults = {op & 0x40 ? 1 : 0};
    const HoldRule before = watch.rule;
    const int attempts = fake.reboots;
    const int descriptor = watch.device.descriptor;
    const Turn turn = watchNext(watch, fakeClock, fakeReboot);
    // Every scripted read is taken, the interrupted ones too, and no more.
    if (!fake.reads.empty() || fake.misused) std::abort();
    const bool attempted = fake.reboots != attempts;
    const bool gone = (error == 0 && length == 0) || error == ENODEV;
    // Only a vanished device is opened again, and then nothing counts as pressed.
    if ((watch.device.descriptor != descriptor) != gone) std::abort();
    if (gone && (watch.rule.pressTime1 != 0 || watch.rule.pressTime2 != 0 ||
                 watch.device.descriptor != fake.nextDescriptor - 1))
      std::abort();
    // Anything but a whole record or a vanished device leaves the presses alone.
    if (!whole && !gone &&
        (watch.rule.pressTime1 != before.pressTime1 || watch.rule.pressTime2 != before.pressTime2))
      std::abort();
    if (!whole && attempted) std::abort();
    // A reboot needs both buttons pressed (before or by this record).
    if (attempted && (watch.rule.pressTime1 != 0 || watch.rule.pressTime2 != 0) &&
        turn != Turn::rebooted)
      std::abort();
    if (turn == Turn::rebooted) {
      if (!attempted || (op & 0x40)) std::abort();
      watch.rule = HoldRule{};  // the program would have ended here
      continue;
    }
    if (whole && !attempted && !isButton(record.code) &&
        (watch.rule.pressTime1 != before.pressTime1 || watch.rule.pressTime2 != before.pressTime2))
      std::abort();
  }
  return 0;
}

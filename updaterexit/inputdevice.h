// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The input device: one Linux input subsystem record at a time, decoded, and
// a device that fails or goes away ridden out without flooding the log. It
// knows nothing of buttons. Its system calls come in as hooks, so every path
// can be driven without a device or real time.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>

// One read takes one `input_event` record: the timestamp as two longs (32-bit
// __sec and __usec on the 32-bit device, even with 64-bit time), then __u16
// type, __u16 code and __s32 value, in native byte order. 16 bytes on the
// device, 24 on a 64-bit host. Only `type`, `code` and `value` are used.
constexpr std::size_t inputRecordSize = sizeof(input_event);
static_assert(inputRecordSize == 2 * sizeof(long) + 8, "unexpected input_event layout");

struct InputRecord {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};

// The system calls the device makes: the program passes the real ones.
struct DeviceCalls {
  // The fixed device path, opened read-only: a descriptor, or -1 with errno.
  int (*open)();
  // As read(2): the byte count, or -1 with errno.
  long long (*read)(int descriptor, unsigned char* bytes, std::size_t size);
  void (*close)(int descriptor);
  void (*pauseOneSecond)();
};

struct InputDevice {
  DeviceCalls calls;
  int descriptor = -1;
};

enum class ReadOutcome {
  record,       // a whole record arrived
  shortRecord,  // a read of another size: dropped
  failed,       // the read failed; the device is still there
  gone,         // end of file or ENODEV: the device went away
};

// False, with errno, when the device cannot be opened.
bool openInputDevice(InputDevice& device);

void closeInputDevice(InputDevice& device);

// One record. An interrupted read is read again.
ReadOutcome readInputRecord(InputDevice& device, InputRecord& record);

// After a read that gave no record: a short one is followed by the next read
// at once; a failed one by a second's pause, so a failing device costs at
// most a line a second. A device that went away is closed and opened again,
// tried once a second until it opens. True when the device was opened anew.
bool recoverInputDevice(InputDevice& device, ReadOutcome outcome);

// False when `length` is not exactly one whole record (a short or failed read).
bool decodeInputRecord(const unsigned char* bytes, long long length, InputRecord& record);

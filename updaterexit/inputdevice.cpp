// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "inputdevice.h"

#include <cerrno>
#include <cstring>

namespace {

// Copying with memcpy lets a field be read at any offset of the byte buffer, which carries no
// alignment promise for T, and keeps the machine's byte order.
template <typename T>
T loadNative(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

}  // namespace

bool openInputDevice(InputDevice& device) {
  device.descriptor = device.calls.open();
  return device.descriptor >= 0;
}

void closeInputDevice(InputDevice& device) {
  device.calls.close(device.descriptor);
  // With -1 stored, the closed number can't be mistaken for an open device once the system hands
  // it out again.
  device.descriptor = -1;
}

ReadOutcome readInputRecord(InputDevice& device, InputRecord& record) {
  unsigned char bytes[inputRecordSize];
  for (;;) {
    const long long length = device.calls.read(device.descriptor, bytes, sizeof bytes);
    // errno means something only after a negative result, and is copied before later calls can
    // change it.
    const int error = length < 0 ? errno : 0;
    if (decodeInputRecord(bytes, length, record)) return ReadOutcome::record;
    // Lengths from here on are zero or negative, so end of file and errors remain to be told
    // apart.
    if (length > 0) return ReadOutcome::shortRecord;
    if (error == EINTR) continue;
    return length == 0 || error == ENODEV ? ReadOutcome::gone : ReadOutcome::failed;
  }
}

bool recoverInputDevice(InputDevice& device, ReadOutcome outcome) {
  switch (outcome) {
    case ReadOutcome::record:
    case ReadOutcome::shortRecord:
      return false;
    case ReadOutcome::failed:
      device.calls.pauseOneSecond();
      return false;
    case ReadOutcome::gone:
      break;
  }
  closeInputDevice(device);
  // The pause precedes the first attempt too, so a device that opens but ends at once costs one
  // cycle a second.
  do device.calls.pauseOneSecond();
  while (!openInputDevice(device));
  return true;
}

bool decodeInputRecord(const unsigned char* bytes, long long length, InputRecord& record) {
  if (length != static_cast<long long>(inputRecordSize)) return false;
  record.type = loadNative<std::uint16_t>(bytes, offsetof(input_event, type));
  record.code = loadNative<std::uint16_t>(bytes, offsetof(input_event, code));
  record.value = loadNative<std::int32_t>(bytes, offsetof(input_event, value));
  return true;
}

// The watch loop: one record at a time from the input device, riding out a
// device that fails or goes away without flooding the log. The device calls
// and the one-second pause come in as hooks so every path can be driven
// without a device or real time.
#pragma once

#include <cstddef>
#include <cstdio>

#include "watcher.h"

struct DeviceHooks {
  // The fixed device path, opened read-only: a descriptor, or -1 with errno.
  int (*openDevice)(void* context);
  // As read(2): the byte count, or -1 with errno.
  long long (*readDevice)(void* context, int device, unsigned char* bytes, std::size_t size);
  void (*closeDevice)(void* context, int device);
  void (*pauseOneSecond)(void* context);
  void* context;
  std::FILE* err;  // the corrupt data line
};

enum class ReadOutcome {
  record,    // a whole record arrived
  again,     // nothing to handle; read on
  reopened,  // the device went away and `device` is a new descriptor
};

// Opens the device, trying again once a second until it opens.
int openOrWait(const DeviceHooks& hooks);

// One read. Anything but a whole record writes the corrupt data line, except
// an interrupted read. A short record is dropped and the next read follows at
// once; after a failed or empty read the next one waits a second. A device
// that has gone away (ENODEV, or end of file) is closed and opened again.
ReadOutcome readRecord(const DeviceHooks& hooks, int& device, InputRecord& record);

// One turn of the loop: one read, and the record's handling when it is whole.
// A device that went away cannot report releases, so after a reopen neither
// button counts as pressed until it reports a press again.
WatchOutcome watchNext(WatcherState& state, const WatcherHooks& hooks,
                       const DeviceHooks& deviceHooks, int& device);

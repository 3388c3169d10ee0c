// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#pragma once

#include <cstddef>
#include <cstdint>

// The dump as read into memory. `data` is pages of its own, the caller's to
// give back with releaseDump; it is null after a failure. Not malloc's: a
// static program then carries no allocator.
struct Dump {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;    // bytes read
  std::size_t wanted = 0;  // bytes asked for: the file's size, or the cap on a device
};

enum class LoadResult { loaded, cantOpen, cantStat, cantAllocate, cantRead };

// A regular file (or anything else with a size, such as a directory) is read
// whole, as large as its status says; a size past INT_MAX is refused as
// cantAllocate. A character or block device or a FIFO has no size: it is read
// to its end, but no further than the two blocks the scan looks at. The open
// of a FIFO waits for a writer.
LoadResult loadDump(const char* path, Dump& dump);

// Gives back the memory of a loaded dump.
void releaseDump(Dump& dump);

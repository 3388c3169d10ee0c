// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>
#include <cstdint>

namespace fit {

// What one positional read of the image gave.
struct ReadResult {
  bool failed = false;     // the storage reported an error: not the end of the file
  std::size_t count = 0;   // bytes got; fewer than asked only at the end
};

// Every read of the image goes through here: up to `length` bytes at
// `position`, never past `end` (the size the header check took), retried on
// EINTR and on short reads, so only a true end of the file comes back short.
ReadResult readAt(int fd, std::uint64_t end, std::uint64_t position, std::uint8_t* buffer,
                  std::size_t length);

}  // namespace fit

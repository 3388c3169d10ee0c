// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#pragma once

#include <cstddef>

// Buffered output to a descriptor that the caller may have made non-blocking
// (then shared with whoever else holds the pipe): a full pipe is waited on,
// as a blocking write would wait, and EINTR is retried. Any other failure
// (EPIPE, ENOSPC, a descriptor that stays writable but refuses the bytes)
// marks the output failed; what follows is dropped. Nothing here allocates,
// so output goes on when memory has run out.
struct Output {
  int fd;
  bool failed = false;
  std::size_t used = 0;
  char buffer[4096];
};

void put(Output& out, const char* bytes, std::size_t count);
void put(Output& out, const char* text);

// Writes what is buffered; true when everything put so far was written.
bool flush(Output& out);

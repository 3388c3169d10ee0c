// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "output.h"

#include <cstring>

#include "writeout.h"

namespace {

// Gathers output in a fixed buffer that is written out when it fills or is flushed; the first
// failed write sets a lasting flag that stops later writes.
void writeAll(Output& out, const char* bytes, std::size_t count) {
  if (!out.failed && !writeOut(Outlet{out.fd, waitAsLongAsItTakes}, bytes, count)) out.failed = true;
}

}  // namespace

void put(Output& out, const char* bytes, std::size_t count) {
  if (out.failed) return;
  // Older bytes leave first, keeping the order: with 4000 used, 100 more do not fit.
  if (count > sizeof out.buffer - out.used) {
    writeAll(out, out.buffer, out.used);
    out.used = 0;
    // What the buffer cannot hold goes straight out.
    if (count >= sizeof out.buffer) {
      writeAll(out, bytes, count);
      return;
    }
  }
  std::memcpy(out.buffer + out.used, bytes, count);
  out.used += count;
}

void put(Output& out, const char* text) { put(out, text, std::strlen(text)); }

bool flush(Output& out) {
  writeAll(out, out.buffer, out.used);
  out.used = 0;
  return !out.failed;
}

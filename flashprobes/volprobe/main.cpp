// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// volprobe: tells whether the flash contents on standard input hold a JFFS2
// file system; the answer is the exit status.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "closedstreams.h"
#include "volstream.h"
#include "waitinput.h"
#include "writeout.h"

namespace {

// 0 is the only answer that names a status; every other outcome is 1. The
// help's text is an interface: scripts match it byte for byte, "version 1.0"
// included, which is not the release's version.
const char* const help =
    "volprobe version 1.0\n"
    "   reads from stdin binary data\n"
    "   returns exit code 0 if binary is a jffs2 file system\n";

std::uint8_t input[128 * 1024];

// Reads only as far as the first data that is not erased.
VolAnswer probeStandardInput() {
  VolProbe probe;
  for (;;) {
    const ssize_t got = read(0, input, sizeof input);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitForInput(0)) continue;
    if (got <= 0) return finishVolProbe(probe);
    if (feedVolProbe(probe, input, static_cast<std::size_t>(got))) return probe.answer;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard input then reads as empty, which answers 1 as a failed
  // read does.
  openStandardStreams();
  if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
    // The help is an answer: it waits for a reader that lags.
    static Writer out;
    openWriter(out, STDOUT_FILENO, Buffering::blocks, waitAsLongAsItTakes);
    put(out, help);
    (void)flush(out);
    return 0;
  }
  return probeStandardInput();
}

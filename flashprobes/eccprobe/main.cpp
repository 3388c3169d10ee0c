// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// eccprobe: tells from NAND pages with OOB on standard input which ECC scheme
// the programmed pages carry; the answer is the exit status.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "closedstreams.h"
#include "eccstream.h"
#include "help.h"
#include "waitinput.h"
#include "writeout.h"

namespace {

// Many records per read; a multiple of the record size keeps file reads
// record-aligned so no bytes need gathering.
std::uint8_t input[eccRecordSize * 62];
EccProbe probe;

EccVerdict probeStandardInput() {
  for (;;) {
    const ssize_t got = read(0, input, sizeof input);
    if (got == 0) return finishEccProbe(probe);
    if (got < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitForInput(0)) continue;
      return eccIoError;
    }
    feedEccProbe(probe, input, static_cast<std::size_t>(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool inputOpen = openStandardStreams().inputWasOpen;
  if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
    // The help is an answer: it waits for a reader that lags.
    static Writer out;
    openWriter(out, STDOUT_FILENO, Buffering::blocks, waitAsLongAsItTakes);
    put(out, eccprobe::help);
    (void)flush(out);
    return 0;
  }
  // A closed standard input answers as a read that fails.
  if (!inputOpen) return eccIoError;
  return probeStandardInput();
}

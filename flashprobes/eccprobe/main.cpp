// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// eccprobe: tells from NAND pages with OOB on standard input which ECC scheme
// the programmed pages carry; the answer is the exit status.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "closedstreams.h"
#include "eccstream.h"
#include "waitinput.h"

namespace {

// The help lists every exit status. Its text is an interface: scripts match
// it byte for byte, the misspelt "EEC" included.
const char* const help =
    "eccprobe version 1.0\n"
    "   reads from stdin binary data (with oob)\n"
    "   returns\n"
    "      0: ECC code is hamming\n"
    "      1: ECC code is BCH8\n"
    "      2: ECC code is other\n"
    "      3: ECC code is undefined\n"
    "      4: EEC code is inconsistent\n"
    "      5: I/O error\n";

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
    std::fputs(help, stdout);
    return 0;
  }
  // A closed standard input answers as a read that fails.
  if (!inputOpen) return eccIoError;
  return probeStandardInput();
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim: takes one large "data" value out of a FIT image, in place.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "closedstreams.h"
#include "endings.h"
#include "fitheader.h"
#include "fitremove.h"
#include "fitroom.h"
#include "fitwalk.h"
#include "options.h"
#include "outcome.h"
#include "writeout.h"

namespace fit {

namespace {

// Printed once the header has passed, before the walk.
const char* const filesizeLine = "Filesize: %u, totalsize: %u, off_dt_strings: %u\n";

// Set once a line for standard output could not be written.
bool outputFailed = false;

// Standard output's descriptor: the answer and the lines before and after
// the image is rewritten are waited for; the removal sets no wait while it
// rewrites the image.
Outlet standardOutput{STDOUT_FILENO, waitAsLongAsItTakes};

// The C library's streams give up on a write that a signal interrupts or that
// a non-blocking descriptor puts off. Standard output goes through here
// instead: those are tried again as standardOutput allows; any other failure
// loses the rest and is noted, and the stream is told the bytes went out,
// since one that knows of a failed write garbles what follows.
ssize_t writeOutput(void*, const char* bytes, std::size_t size) {
  if (!outputFailed && !writeOut(standardOutput, bytes, size)) outputFailed = true;
  return static_cast<ssize_t>(size);
}

// Standard output on a stream of ours, buffered as the C library would buffer
// it; where there is no memory for one, the C library's own stream stays and
// its error flag tells a failure.
void retryOutput() {
  cookie_io_functions_t calls{nullptr, writeOutput, nullptr, nullptr};
  std::FILE* retrying = fopencookie(nullptr, "w", calls);
  if (!retrying) return;
  // Only fails for a bad mode: the stream then keeps its default buffering.
  (void)setvbuf(retrying, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = retrying;
}

// Writes the outcome's message and exits with its status; standard output is
// flushed first. A line that cannot be written is lost, nothing more: the run
// went on to its end, and the image is what its outcome says.
[[noreturn]] void finish(Outcome outcome, const StripOptions& options, const FitImage& image,
                      const PropertySlot& payload) {
  const OutcomeRow<Outcome>& ending = rowOf(endings, outcome);
  if (ending.outcome != outcome) std::abort();
  std::FILE* const stream = ending.stream == Stream::output ? stdout : stderr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (ending.stream == Stream::none) {
  } else if (outcome == Outcome::removed) {
    std::printf(ending.message, static_cast<unsigned>(payload.alignedLength), options.index);
  } else if (outcome == Outcome::sizeMismatch) {
    std::fprintf(stderr, ending.message, headerField(image.header, FdtField::totalsize),
                 static_cast<unsigned long long>(image.fileSize), options.imagePath);
  } else if (std::strstr(ending.message, "%s")) {
    std::fprintf(stream, ending.message, options.imagePath);
  } else {
    std::fputs(ending.message, stream);
  }
#pragma GCC diagnostic pop
  // Success promises the output too (the help text aside); a removal is
  // still done and on storage when 29 says its lines were lost.
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && !outputFailed;
  if (!written && (outcome == Outcome::removed || outcome == Outcome::walkEnded))
    finish(Outcome::outputLost, options, image, payload);
  std::exit(ending.status);
}

}  // namespace

}  // namespace fit

int main(int argc, char** argv) {
  using namespace fit;
  // A reader that goes away (a pipe into `head` or `grep -q`) must not stop a
  // removal half-way: its lines are lost and writing them fails, nothing more.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  const bool streamsOpen = openStandardStreams().allOpen;
  retryOutput();
  const StripOptions options = parseCommandLine(argc, argv);
  FitImage image{};
  PropertySlot payload;
  if (options.help) finish(Outcome::help, options, image, payload);
  if (!options.imagePath) finish(Outcome::noFileName, options, image, payload);
  if (!options.dryRun && options.index < 0) finish(Outcome::noIndex, options, image, payload);

  // Without its standard streams the image is not opened at all. Opened for
  // writing even in a dry run, so that it fails the same way as a removal.
  const int fd = streamsOpen ? open(options.imagePath, O_RDWR | O_CLOEXEC | O_NOCTTY) : -1;
  if (fd < 0) finish(Outcome::cantOpen, options, image, payload);
  Outcome outcome = checkHeader(fd, image);
  if (outcome == Outcome::proceed) {
    std::printf(filesizeLine, static_cast<unsigned>(image.fileSize),
                headerField(image.header, FdtField::totalsize),
                headerField(image.header, FdtField::off_dt_strings));
    outcome = findPayload(fd, image, options, payload);
  }
  // Whatever the removal cannot finish is refused while the image is whole.
  if (outcome == Outcome::found) {
    outcome = checkRemovable(image, payload);
    if (outcome == Outcome::proceed) outcome = checkRoom(fd, image, payload);
    if (outcome == Outcome::proceed)
      outcome = removePayload(fd, image, payload, options.verbose, &standardOutput);
  }
  // Closed before any message; a failed close matters only for a changed image.
  if (close(fd) != 0 && outcome == Outcome::removed) outcome = Outcome::flushFailed;
  finish(outcome, options, image, payload);
}

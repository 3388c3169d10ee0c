// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim: takes one large "data" value out of a FIT image, in place.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

// Standard output and error, buffered as the C library would buffer them.
// Each waits for a reader that lags; standard output waits for nothing while
// the removal rewrites the image. A line lost stops the stream's output: the
// run's status then says so.
Writer standardOutput;
Writer standardError;

// Writes the outcome's message and exits with its status; standard output is
// flushed first. A line that cannot be written is lost, nothing more: the run
// went on to its end, and the image is what its outcome says.
[[noreturn]] void finish(Outcome outcome, const StripOptions& options, const FitImage& image,
                        const PropertySlot& payload) {
  const OutcomeRow<Outcome>& ending = rowOf(endings, outcome);
  if (ending.outcome != outcome) std::abort();
  Writer& stream = ending.stream == Stream::output ? standardOutput : standardError;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (ending.stream == Stream::none) {
  } else if (outcome == Outcome::removed) {
    putFormatted(standardOutput, ending.message, static_cast<unsigned>(payload.alignedLength), options.index);
  } else if (outcome == Outcome::sizeMismatch) {
    putFormatted(standardError, ending.message, headerField(image.header, FdtField::totalsize),
                 static_cast<unsigned long long>(image.fileSize), options.imagePath);
  } else if (outcome == Outcome::help) {
    put(stream, ending.message);
  } else {
    // The image path, for the messages that name it; as with printf, one
    // that has no "%s" leaves it unused.
    putFormatted(stream, ending.message, options.imagePath);
  }
#pragma GCC diagnostic pop
  // Success promises the output too (the help text aside); a removal is
  // still done and on storage when 29 says its lines were lost.
  const bool written = flush(standardOutput);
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
  openWriter(standardOutput, STDOUT_FILENO, bufferingFor(STDOUT_FILENO), waitAsLongAsItTakes);
  openWriter(standardError, STDERR_FILENO, Buffering::none, waitAsLongAsItTakes);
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
    // Printed once the header has passed, before the walk.
    putFormatted(standardOutput, "Filesize: %u, totalsize: %u, off_dt_strings: %u\n",
                 static_cast<unsigned>(image.fileSize),
                 headerField(image.header, FdtField::totalsize),
                 headerField(image.header, FdtField::off_dt_strings));
    outcome = findPayload(fd, image, options, payload, standardOutput);
  }
  // Whatever the removal cannot finish is refused while the image is whole.
  if (outcome == Outcome::found) {
    outcome = checkRemovable(image, payload);
    if (outcome == Outcome::proceed) outcome = checkRoom(fd, image, payload);
    if (outcome == Outcome::proceed)
      outcome = removePayload(fd, image, payload, options.verbose, standardOutput);
  }
  // Closed before any message; a failed close matters only for a changed image.
  if (close(fd) != 0 && outcome == Outcome::removed) outcome = Outcome::flushFailed;
  finish(outcome, options, image, payload);
}

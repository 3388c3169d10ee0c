// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim: takes one large "data" value out of a FIT image, in place.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fitheader.h"
#include "fitremove.h"
#include "fitroom.h"
#include "fitwalk.h"
#include "options.h"
#include "outcome.h"

namespace fit {

namespace {

const char* const usage =
    "fitslim [-h] [-v] [-d] -p index <fit file>\n"
    "\n"
    "   -h      help\n"
    "   -v      verbose\n"
    "   -d      dry\n"
    "   -p num  index of subimage to steal\n"
    "\n"
    "   This tool takes a sub-image out of the container.\n"
    "   It is necessary to save storage space on firmware update.\n"
    "   Version 1.0\n";

// Printed once the header has passed, before the walk.
const char* const filesizeLine = "Filesize: %u, totalsize: %u, off_dt_strings: %u\n";

// What a message is filled in with, and where it goes.
enum class Shows {
  nothing,
  text,          // standard output, as it stands
  plainError,    // standard error, as it stands
  path,          // standard error: the image path
  sizesAndPath,  // standard error: totalsize, the file's size, the image path
  removal,       // standard output: the removed length and the index
};

// Every end of a run: its status and its message. The texts are an interface:
// scripts match them byte for byte, so each stays as it stands, misspellings
// included ("steal").
struct Ending {
  Outcome outcome;
  int status;
  Shows shows;
  const char* message;
};
const Ending endings[] = {
    {Outcome::help, 0, Shows::text, usage},
    {Outcome::removed, 0, Shows::removal, "Successfully steal %u bytes on container %d\n"},
    {Outcome::noFileName, 1, Shows::plainError, "Input file name is not given\n"},
    {Outcome::noIndex, 2, Shows::plainError, "Index of subimage is not given\n"},
    {Outcome::cantOpen, 3, Shows::path, "Error: Can't open '%s' file\n"},
    {Outcome::cantStat, 4, Shows::path, "Error: Can't stat '%s' file\n"},
    {Outcome::shortHeader, 5, Shows::path, "Error: Can't parse header of '%s' file\n"},
    {Outcome::sizeMismatch, 5, Shows::sizesAndPath, "Error: Corrupt fit image (size %u/%llu) of '%s' file\n"},
    {Outcome::badMagic, 6, Shows::path, "Error: Invalid fit image format (magic number) of '%s' file\n"},
    {Outcome::badOffsets, 6, Shows::path, "Error: Corrupt fit image (offsets) of '%s' file\n"},
    {Outcome::badVersion, 7, Shows::path, "Error: Invalid fit image version of '%s' file\n"},
    // 7 for the seek to the structure block, 13 to a property's name and 25
    // past its value are gone: every read of the image gives its position.
    {Outcome::tokenReadFailed, 8, Shows::path, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameWordReadFailed, 9, Shows::path, "Error: Read dword from image of '%s' file\n"},
    {Outcome::lengthReadFailed, 11, Shows::path, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameOffsetReadFailed, 12, Shows::path, "Error: Read dword from image of '%s' file\n"},
    {Outcome::corruptValue, 14, Shows::path, "Error: Corrupt fit image (internal) of '%s' file\n"},
    // 15 and 17, the seeks before each chunk's read and write, are gone: the
    // move gives each chunk's positions with the call itself.
    {Outcome::moveReadFailed, 16, Shows::path, "Error: Read chunk failure on image of '%s' file\n"},
    {Outcome::moveWriteFailed, 18, Shows::path, "Error: Write chunk failure on image of '%s' file\n"},
    {Outcome::lengthSeekFailed, 20, Shows::path, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::lengthWriteFailed, 21, Shows::path, "Error: Write size failure on image of '%s' file\n"},
    {Outcome::headerSeekFailed, 22, Shows::path, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::headerWriteFailed, 23, Shows::path, "Error: Write header failure on image of '%s' file\n"},
    {Outcome::truncateFailed, 24, Shows::path, "Error: Truncate failure on image of '%s' file\n"},
    // The changed image may not be on storage: it must not count as done.
    {Outcome::flushFailed, 26, Shows::path, "Error: Flush failure on image of '%s' file\n"},
    {Outcome::nameReadFailed, 27, Shows::path, "Error: Read name from image of '%s' file\n"},
    // Found before the first write: the image is as it was.
    {Outcome::sizeLimitTooLow, 28, Shows::path, "Error: File size limit too low for image of '%s' file\n"},
    {Outcome::noFreeSpace, 28, Shows::path, "Error: Not enough free space for image of '%s' file\n"},
    {Outcome::walkEnded, 255, Shows::nothing, nullptr},
    // 0 and 255 promise the whole output too: this is either, with lines lost.
    {Outcome::outputLost, 29, Shows::plainError, "Error: Can't write output\n"},
};

// Set once a line for standard output could not be written.
bool outputFailed = false;

// The C library's streams give up on a write that a signal interrupts or that
// a non-blocking descriptor puts off. Standard output goes through here
// instead: those are tried again, waiting as a blocking descriptor would; any
// other failure loses the rest and is noted, and the stream is told the bytes
// went out, since one that knows of a failed write garbles what follows.
ssize_t writeOutput(void*, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size && !outputFailed) {
    const ssize_t count = write(STDOUT_FILENO, bytes + done, size - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&writable, 1, -1) < 0 && errno != EINTR) outputFailed = true;
    } else if (count >= 0 || errno != EINTR) {
      outputFailed = true;
    }
  }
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
  for (const Ending& ending : endings) {
    if (ending.outcome != outcome) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (ending.shows) {
      case Shows::nothing: break;
      case Shows::text: std::fputs(ending.message, stdout); break;
      case Shows::plainError: std::fputs(ending.message, stderr); break;
      case Shows::path: std::fprintf(stderr, ending.message, options.imagePath); break;
      case Shows::sizesAndPath:
        std::fprintf(stderr, ending.message, headerField(image.header, FdtField::totalsize),
                     static_cast<unsigned long long>(image.fileSize), options.imagePath);
        break;
      case Shows::removal:
        std::printf(ending.message, static_cast<unsigned>(payload.alignedLength), options.index);
        break;
    }
#pragma GCC diagnostic pop
    // Success promises the output too (the help text aside); a removal is
    // still done and on storage when 29 says its lines were lost.
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout) && !outputFailed;
    if (!written && (outcome == Outcome::removed || outcome == Outcome::walkEnded))
      finish(Outcome::outputLost, options, image, payload);
    std::exit(ending.status);
  }
  std::abort();
}

// Supervisors and init scripts may start the program with a standard stream
// closed. The image would then take that number and the trace would be
// written into it, so each closed one is opened on /dev/null first (a lost
// trace line is simply lost). Files open lowest number first, so each open
// lands on the one just found closed. False when one stays closed.
bool openStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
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
  const bool streamsOpen = openStandardStreams();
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
    if (outcome == Outcome::proceed) outcome = removePayload(fd, image, payload, options.verbose);
  }
  // Closed before any message; a failed close matters only for a changed image.
  if (close(fd) != 0 && outcome == Outcome::removed) outcome = Outcome::flushFailed;
  finish(outcome, options, image, payload);
}

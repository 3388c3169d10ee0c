// fitslim: takes one large "data" value out of a FIT image, in place.
#include <cstdio>
#include <cstdlib>

#include "fitheader.h"
#include "fitwalk.h"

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

// Every end of a run: its status and its message (each with the image path,
// except where noted).
struct Ending {
  Outcome outcome;
  int status;
  const char* message;
};
const Ending endings[] = {
    {Outcome::cantStat, 4, "Error: Can't stat '%s' file\n"},
    {Outcome::shortHeader, 5, "Error: Can't parse header of '%s' file\n"},
    {Outcome::badMagic, 6, "Error: Invalid fit image format (magic number) of '%s' file\n"},
    {Outcome::badVersion, 7, "Error: Invalid fit image version of '%s' file\n"},
    // Also carries totalsize and the file's size, before the path.
    {Outcome::sizeMismatch, 5, "Error: Corrupt fit image (size %u/%llu) of '%s' file\n"},
    {Outcome::badOffsets, 6, "Error: Corrupt fit image (offsets) of '%s' file\n"},
    {Outcome::structSeekFailed, 7, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::tokenReadFailed, 8, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameWordReadFailed, 9, "Error: Read dword from image of '%s' file\n"},
    {Outcome::lengthReadFailed, 11, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameOffsetReadFailed, 12, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameSeekFailed, 13, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::corruptValue, 14, "Error: Corrupt fit image (internal) of '%s' file\n"},
    {Outcome::moveReadSeekFailed, 15, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::moveReadFailed, 16, "Error: Read chunk failure on image of '%s' file\n"},
    {Outcome::moveWriteSeekFailed, 17, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::moveWriteFailed, 18, "Error: Write chunk failure on image of '%s' file\n"},
    {Outcome::lengthSeekFailed, 20, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::lengthWriteFailed, 21, "Error: Write size failure on image of '%s' file\n"},
    {Outcome::headerSeekFailed, 22, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::headerWriteFailed, 23, "Error: Write header failure on image of '%s' file\n"},
    {Outcome::truncateFailed, 24, "Error: Truncate failure on image of '%s' file\n"},
    {Outcome::valueSeekFailed, 25, "Error: Set position failure of '%s' file\n"},
    // The last writes did not reach the file: the image must not count as done.
    {Outcome::flushFailed, 26, "Error: Flush failure on image of '%s' file\n"},
};
const int statusNoFileName = 1;
const int statusNoIndex = 2;
const int statusCantOpen = 3;
const int statusWalkEnded = 255;
const char* const msgNoFileName = "Input file name is not given\n";
const char* const msgNoIndex = "Index of subimage is not given\n";
const char* const msgCantOpen = "Error: Can't open '%s' file\n";
const char* const msgSuccess = "Successfully steal %u bytes on container %d\n";
const char* const msgFilesize = "Filesize: %u, totalsize: %u, off_dt_strings: %u\n";

[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// The image is closed before this: the message is the last thing a run does.
[[noreturn]] void report(Outcome outcome, const char* path, const FitImage& image) {
  for (const Ending& ending : endings) {
    if (ending.outcome != outcome) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (outcome == Outcome::sizeMismatch)
      std::fprintf(stderr, ending.message, headerField(image.header, totalsize),
                   static_cast<unsigned long long>(image.fileSize), path);
    else
      std::fprintf(stderr, ending.message, path);
#pragma GCC diagnostic pop
    finish(ending.status);
  }
  std::abort();
}

[[noreturn]] void fail(std::FILE* file, Outcome outcome, const char* path, const FitImage& image) {
  std::fclose(file);
  report(outcome, path, image);
}

}  // namespace

int main(int argc, char** argv) {
  const StripOptions options = parseCommandLine(argc, argv);
  if (options.help) {
    std::fputs(usage, stdout);
    finish(0);
  }
  if (!options.imagePath) {
    std::fputs(msgNoFileName, stderr);
    finish(statusNoFileName);
  }
  if (!options.dryRun && options.index < 0) {
    std::fputs(msgNoIndex, stderr);
    finish(statusNoIndex);
  }

  const char* path = options.imagePath;
  std::FILE* file = std::fopen(path, "rb+");
  if (!file) {
    std::fprintf(stderr, msgCantOpen, path);
    finish(statusCantOpen);
  }
  FitImage image{};
  Outcome outcome = checkHeader(file, image);
  if (outcome != Outcome::proceed) fail(file, outcome, path, image);
  std::printf(msgFilesize, static_cast<unsigned>(image.fileSize),
              headerField(image.header, totalsize), headerField(image.header, off_dt_strings));

  RemovalResult removal;
  outcome = walkStructure(file, image, options, removal);
  if (outcome == Outcome::walkEnded) {
    std::fclose(file);
    finish(statusWalkEnded);
  }
  if (outcome != Outcome::removed) fail(file, outcome, path, image);
  if (std::fclose(file) != 0) report(Outcome::flushFailed, path, image);
  std::printf(msgSuccess, static_cast<unsigned>(removal.alignedLength), options.index);
  finish(0);
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// fitslim's statuses and messages: main ends every run through this table,
// and the checks of the manual page and the fault sweep read it too.
#pragma once

#include "outcome.h"

namespace fit {

// Frozen interface text like the messages, "Version 1.0" included: it is not
// the release's version, and stays as it is when that changes.
inline constexpr const char* usage =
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
inline constexpr Ending endings[] = {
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
    {Outcome::fileSystemQueryFailed, 28, Shows::path, "Error: Can't query file system for image of '%s' file\n"},
    {Outcome::walkEnded, 255, Shows::nothing, nullptr},
    // 0 and 255 promise the whole output too: this is either, with lines lost.
    {Outcome::outputLost, 29, Shows::plainError, "Error: Can't write output\n"},
};

}  // namespace fit

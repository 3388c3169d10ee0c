// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// fitslim's statuses and messages: main ends every run through this table,
// and the checks of the manual page and the fault sweep read it too.
#pragma once

#include "outcome.h"
#include "outcometable.h"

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

// Every end of a run: its status, its stream and its message. The texts are
// an interface: scripts match them byte for byte, so each stays as it
// stands, misspellings included ("steal"). An error's "%s" is the image path;
// main fills in the success line's and the size message's numbers.
inline constexpr OutcomeRow<Outcome> endings[] = {
    {Outcome::help, 0, Stream::output, usage},
    {Outcome::removed, 0, Stream::output, "Successfully steal %u bytes on container %d\n"},
    {Outcome::noFileName, 1, Stream::error, "Input file name is not given\n"},
    {Outcome::noIndex, 2, Stream::error, "Index of subimage is not given\n"},
    {Outcome::cantOpen, 3, Stream::error, "Error: Can't open '%s' file\n"},
    {Outcome::cantStat, 4, Stream::error, "Error: Can't stat '%s' file\n"},
    {Outcome::shortHeader, 5, Stream::error, "Error: Can't parse header of '%s' file\n"},
    {Outcome::sizeMismatch, 5, Stream::error, "Error: Corrupt fit image (size %u/%llu) of '%s' file\n"},
    {Outcome::badMagic, 6, Stream::error, "Error: Invalid fit image format (magic number) of '%s' file\n"},
    {Outcome::badOffsets, 6, Stream::error, "Error: Corrupt fit image (offsets) of '%s' file\n"},
    {Outcome::badVersion, 7, Stream::error, "Error: Invalid fit image version of '%s' file\n"},
    {Outcome::tokenReadFailed, 8, Stream::error, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameWordReadFailed, 9, Stream::error, "Error: Read dword from image of '%s' file\n"},
    {Outcome::lengthReadFailed, 11, Stream::error, "Error: Read dword from image of '%s' file\n"},
    {Outcome::nameOffsetReadFailed, 12, Stream::error, "Error: Read dword from image of '%s' file\n"},
    {Outcome::corruptValue, 14, Stream::error, "Error: Corrupt fit image (internal) of '%s' file\n"},
    {Outcome::moveReadFailed, 16, Stream::error, "Error: Read chunk failure on image of '%s' file\n"},
    {Outcome::moveWriteFailed, 18, Stream::error, "Error: Write chunk failure on image of '%s' file\n"},
    {Outcome::lengthSeekFailed, 20, Stream::error, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::lengthWriteFailed, 21, Stream::error, "Error: Write size failure on image of '%s' file\n"},
    {Outcome::headerSeekFailed, 22, Stream::error, "Error: Set position failure on image of '%s' file\n"},
    {Outcome::headerWriteFailed, 23, Stream::error, "Error: Write header failure on image of '%s' file\n"},
    {Outcome::truncateFailed, 24, Stream::error, "Error: Truncate failure on image of '%s' file\n"},
    // The changed image may not be on storage: it must not count as done.
    {Outcome::flushFailed, 26, Stream::error, "Error: Flush failure on image of '%s' file\n"},
    {Outcome::nameReadFailed, 27, Stream::error, "Error: Read name from image of '%s' file\n"},
    // Found before the first write: the image is as it was.
    {Outcome::sizeLimitTooLow, 28, Stream::error, "Error: File size limit too low for image of '%s' file\n"},
    {Outcome::noFreeSpace, 28, Stream::error, "Error: Not enough free space for image of '%s' file\n"},
    {Outcome::fileSystemQueryFailed, 28, Stream::error, "Error: Can't query file system for image of '%s' file\n"},
    {Outcome::walkEnded, 255, Stream::none, nullptr},
    // 0 and 255 promise the whole output too: this is either, with lines lost.
    {Outcome::outputLost, 29, Stream::error, "Error: Can't write output\n"},
};
static_assert(eachOutcomeOnce(endings, Outcome::help, Outcome::outputLost), "one row for each ending");

}  // namespace fit

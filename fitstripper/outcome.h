// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

namespace fit {

// Every way a run of fitslim can end, and the two points on the way where it
// goes on. The entry turns each ending into its message and status.
enum class Outcome {
  proceed,  // header accepted: the walk may start
  found,    // the walk stopped at the value to remove
  help,
  noFileName,
  noIndex,
  cantOpen,
  cantStat,
  shortHeader,
  badMagic,
  badVersion,
  sizeMismatch,
  badOffsets,
  tokenReadFailed,
  nameWordReadFailed,
  lengthReadFailed,
  nameOffsetReadFailed,
  nameReadFailed,  // a property's name: an error, not the end of the file
  corruptValue,
  sizeLimitTooLow,  // the move would write past the file size limit
  noFreeSpace,      // the file system may not hold what the move writes
  fileSystemQueryFailed,  // what the file system holds or reports could not be learnt
  moveReadFailed,
  moveWriteFailed,
  lengthSeekFailed,
  lengthWriteFailed,
  headerSeekFailed,
  headerWriteFailed,
  truncateFailed,
  flushFailed,  // a sync or the close of the changed image failed
  removed,
  walkEnded,
  outputLost,  // removed or walkEnded, but standard output was not all written
};

}  // namespace fit

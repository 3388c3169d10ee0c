// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Failing storage: a preloaded library makes one call on the image fail. Each
// failure must end with its own message and status, never with the success
// line; and once anything has been written, running the same command again on
// what is left (as an updater does after a reboot) must not succeed either.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "faultsample.h"
#include "fitimage.h"
#include "rowname.h"
#include "run.h"

using namespace fitimage;
using testsupport::describe;
using testsupport::readFile;
using testsupport::RunResult;

namespace {

// Failures and test names show the row's name.
using testsupport::operator<<;

using namespace faultsample;

// What a second run of the same command finds after the failure.
enum class Left {
  intact,     // nothing was written: the image is the original
  halfDone,   // header already new, file not yet cut: fails the size check
  done,       // every byte in place: finds the value emptied, removes nothing
};

struct FaultCase {
  const char* name;
  const char* setup;  // faults that come first, in both runs: a copy the kernel fails
  const char* kind;
  Where where;
  int occurrence;  // of calls of `kind` at `where`
  int status;
  const char* message;
  Left left;
};

const char* const readDword = "Error: Read dword from image of '%s' file\n";
const char* const seekOnImage = "Error: Set position failure on image of '%s' file\n";
const char* const readChunk = "Error: Read chunk failure on image of '%s' file\n";
const char* const writeChunk = "Error: Write chunk failure on image of '%s' file\n";
const char* const writeHeader = "Error: Write header failure on image of '%s' file\n";
const char* const flushFailure = "Error: Flush failure on image of '%s' file\n";
const char* const cantQuery = "Error: Can't query file system for image of '%s' file\n";

const FaultCase faultCases[] = {
    // Reading and walking: nothing written yet.
    {"Stat", "", "stat", Where::anywhere, 1, 4, "Error: Can't stat '%s' file\n", Left::intact},
    {"HeaderRead", "", "read", Where::header, 1, 5, "Error: Can't parse header of '%s' file\n", Left::intact},
    {"TokenRead", "", "read", Where::structStart, 1, 8, readDword, Left::intact},
    {"NodeNameRead", "", "read", Where::rootName, 1, 9, readDword, Left::intact},
    {"LengthRead", "", "read", Where::dataLength, 1, 11, readDword, Left::intact},
    {"NameOffsetRead", "", "read", Where::dataNameOffset, 1, 12, readDword, Left::intact},
    {"NameRead", "", "read", Where::stringsStart, 1, 27, "Error: Read name from image of '%s' file\n",
     Left::intact},
    {"TokenAfterValueRead", "", "read", Where::firstValueEnd, 1, 8, readDword, Left::intact},
    // Room for the move, asked about before the first write.
    {"FileSystemQuery", "", "statfs", Where::anywhere, 1, 28, cantQuery, Left::intact},
    {"HoleQuery", "", "extent", Where::anywhere, 1, 28, cantQuery, Left::intact},
    // The new header, written before the tail moves.
    {"HeaderSeek", "", "seek", Where::header, 1, 22, seekOnImage, Left::intact},
    {"HeaderWrite", "", "write", Where::header, 1, 23, writeHeader, Left::intact},
    {"HeaderSync", "", "sync", Where::beforeMove, 1, 26, flushFailure, Left::halfDone},
    // The tail move, at its first, a middle and its last chunk: a chunk that
    // the kernel fails to copy is read and written instead, and a failure of
    // either ends the move.
    {"FirstChunkRead", "copy:1", "read", Where::firstChunkFrom, 1, 16, readChunk, Left::halfDone},
    {"FirstChunkWrite", "copy:1", "write", Where::firstChunkTo, 1, 18, writeChunk, Left::halfDone},
    {"MiddleChunkRead", "copy:2", "read", Where::middleChunkFrom, 1, 16, readChunk, Left::halfDone},
    {"MiddleChunkWrite", "copy:2", "write", Where::middleChunkTo, 1, 18, writeChunk, Left::halfDone},
    {"LastChunkRead", "copy:3", "read", Where::lastChunkFrom, 1, 16, readChunk, Left::halfDone},
    {"LastChunkWrite", "copy:3", "write", Where::lastChunkTo, 1, 18, writeChunk, Left::halfDone},
    {"RefusedThenMiddleChunkWrite", "copy:1:EXDEV", "write", Where::middleChunkTo, 1, 18, writeChunk,
     Left::halfDone},
    {"RefusedThenLastChunkRead", "copy:1:ENOSYS", "read", Where::lastChunkFrom, 1, 16, readChunk,
     Left::halfDone},
    // After the move.
    {"LengthSeek", "", "seek", Where::dataLength, 1, 20, seekOnImage, Left::halfDone},
    {"LengthWrite", "", "write", Where::dataLength, 1, 21, "Error: Write size failure on image of '%s' file\n",
     Left::halfDone},
    {"FinalHeaderSeek", "", "seek", Where::header, 2, 22, seekOnImage, Left::halfDone},
    {"FinalHeaderWrite", "", "write", Where::header, 2, 23, writeHeader, Left::halfDone},
    {"MovedBytesSync", "", "sync", Where::afterMove, 1, 26, flushFailure, Left::halfDone},
    {"Truncate", "", "truncate", Where::anywhere, 1, 24, "Error: Truncate failure on image of '%s' file\n",
     Left::halfDone},
    {"TruncateSync", "", "sync", Where::afterTruncate, 1, 26, flushFailure, Left::done},
    {"Close", "", "close", Where::anywhere, 1, 26, flushFailure, Left::done},
};

class Faults : public Sample, public testing::WithParamInterface<FaultCase> {
 protected:
  // The ordinal among calls of `kind` of the wanted call at `where`.
  long ordinal(const std::vector<Call>& calls, const FaultCase& c) {
    const std::vector<Where> phase = phases(calls);
    int seen = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      if (call.kind != c.kind) continue;
      bool here = c.where == Where::anywhere || phase[i] == c.where;
      for (const auto& p : positions)
        here = here || (p.first == c.where && static_cast<std::uint64_t>(call.position) == p.second);
      if (here && ++seen == c.occurrence) return call.n;
    }
    return 0;
  }
};

TEST_P(Faults, EndWithTheirStatusAndTheRetryDoesNotSucceed) {
  const FaultCase& c = GetParam();
  const std::string log = dir + "/calls.log";
  const std::string setup = c.setup;
  const RunResult clean = strip({"FITSLIM_FAULT_LOG=" + log, "FITSLIM_FAULT=" + setup});
  ASSERT_EQ(clean.status, 0) << describe(clean);
  const std::string removed = readFile(path);
  const std::vector<Call> calls = readLog(log);
  ASSERT_FALSE(calls.empty()) << "the fault library was not loaded";
  const long n = ordinal(calls, c);
  ASSERT_GT(n, 0) << "no " << c.kind << " call at the wanted place";

  testsupport::writeFile(path, image);
  const RunResult r = strip({"FITSLIM_FAULT=" + setup + (setup.empty() ? "" : ",") + c.kind + ":" +
                            std::to_string(n)});
  EXPECT_EQ(r.status, c.status) << describe(r);
  EXPECT_EQ(r.err, withPath(c.message, path));
  EXPECT_EQ(r.out.find("Successfully"), std::string::npos) << r.out;
  const std::string left = readFile(path);
  const RunResult retry = strip();
  switch (c.left) {
    case Left::intact:
      EXPECT_TRUE(left == image) << "the image changed";
      break;
    case Left::halfDone:
      testsupport::expectRun(
          retry,
          {5, "",
           withPath("Error: Corrupt fit image (size " + std::to_string(image.size() - payloadLength) + "/" +
                        std::to_string(image.size()) + ") of '%s' file\n",
                    path)},
          "retry");
      break;
    case Left::done:
      EXPECT_TRUE(left == removed) << "the removal is not complete";
      EXPECT_EQ(retry.status, 255) << describe(retry);
      EXPECT_EQ(retry.err, "");
      break;
  }
  if (c.left != Left::intact) {
    EXPECT_EQ(retry.out.find("Successfully"), std::string::npos) << retry.out;
    EXPECT_TRUE(readFile(path) == left) << "the retry wrote to the image";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Faults, testing::ValuesIn(faultCases), testsupport::RowName());

// Where the kernel copies, each chunk of the tail is one copy call and nothing
// passes through the program; from a chunk on that the kernel refuses or
// fails to copy, each chunk is one read and one write. The image comes out
// the same either way.
struct CopyCase {
  const char* name;
  const char* setup;
  long copies;        // copy calls
  long bufferedChunks;  // reads and writes beyond those of a run without faults
};

const CopyCase copyCases[] = {
    {"KernelCopiesEveryChunk", "", 3, 0},
    {"CrossDeviceFromTheStart", "copy:1:EXDEV", 1, 3},
    {"NotImplemented", "copy:1:ENOSYS", 1, 3},
    {"NotSupportedFromTheMiddle", "copy:2:EOPNOTSUPP", 2, 2},
    {"InvalidAtTheLast", "copy:3:EINVAL", 3, 1},
    {"IoErrorInTheMiddle", "copy:2:EIO", 2, 2},
    {"ShortCopy", "copy:1:short", 3, 0},  // half of the first chunk, then on from there
};

class Copies : public Sample, public testing::WithParamInterface<CopyCase> {};

long count(const std::vector<Call>& calls, const std::string& kind) {
  long n = 0;
  for (const Call& call : calls) n += call.kind == kind;
  return n;
}

TEST_P(Copies, MoveTheSameBytes) {
  const CopyCase& c = GetParam();
  const RunResult clean = strip({"FITSLIM_FAULT_LOG=" + dir + "/clean.log"});
  ASSERT_EQ(clean.status, 0) << describe(clean);
  const std::string removed = readFile(path);
  const std::vector<Call> plain = readLog(dir + "/clean.log");
  ASSERT_EQ(count(plain, "copy"), 3);

  testsupport::writeFile(path, image);
  const RunResult r = strip({"FITSLIM_FAULT_LOG=" + dir + "/calls.log", "FITSLIM_FAULT=" + std::string(c.setup)});
  testsupport::expectRun(r, {0, Trace().filesize(image).stolen(payloadLength, 0).text, ""}, c.name);
  EXPECT_TRUE(readFile(path) == removed) << "not the image of a run without faults";
  const std::vector<Call> calls = readLog(dir + "/calls.log");
  EXPECT_EQ(count(calls, "copy"), c.copies);
  EXPECT_EQ(count(calls, "read") - count(plain, "read"), c.bufferedChunks);
  EXPECT_EQ(count(calls, "write") - count(plain, "write"), c.bufferedChunks);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Copies, testing::ValuesIn(copyCases), testsupport::RowName());

// The new header is on storage before the first byte of the tail moves, so a
// run cut short during the move always leaves a header whose totalsize no
// longer matches the file: written at 0, then synced, then the tail's first
// copy or write; by the kernel or through the buffer alike.
struct OrderCase {
  const char* name;
  const char* setup;
};

const OrderCase orderCases[] = {{"KernelCopies", ""}, {"BufferMoves", "copy:1:EXDEV"}};

class HeaderFirst : public Sample, public testing::WithParamInterface<OrderCase> {};

TEST_P(HeaderFirst, IsOnStorageBeforeTheTailMoves) {
  const OrderCase& c = GetParam();
  const std::string log = dir + "/calls.log";
  const RunResult r = strip({"FITSLIM_FAULT_LOG=" + log, "FITSLIM_FAULT=" + std::string(c.setup)});
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::vector<Call> calls = readLog(log);
  const auto first = [&](auto matches) {
    return std::find_if(calls.begin(), calls.end(), matches) - calls.begin();
  };
  const auto headerWrite = first([](const Call& call) { return call.kind == "write" && call.position == 0; });
  const auto sync = first([](const Call& call) { return call.kind == "sync"; });
  const auto move = first([&](const Call& call) { return movesTail(call); });
  ASSERT_LT(move, static_cast<std::ptrdiff_t>(calls.size())) << "no move of the tail in\n" << readFile(log);
  EXPECT_LT(headerWrite, sync) << readFile(log);
  EXPECT_LT(sync, move) << "the tail moves before the new header is synced:\n" << readFile(log);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, HeaderFirst, testing::ValuesIn(orderCases), testsupport::RowName());

// The program's standard output goes into the call log, so the log shows in
// what order the image was cut, synced and the success reported.
TEST_F(Sample, CutImageIsSyncedBeforeTheSuccessLine) {
  const std::string log = dir + "/calls.log";
  const RunResult r = runShell("LD_PRELOAD=" + shellQuote(FAULT_LIBRARY_PATH) + " FITSLIM_FAULT_LOG=" +
                               shellQuote(log) + " " + commandLine(FITSLIM_PATH, {"-p", "0", path}) +
                               " >>" + shellQuote(log));
  ASSERT_EQ(r.status, 0) << describe(r);
  std::istringstream lines(readFile(log));
  std::vector<std::string> kinds;
  for (std::string line; std::getline(lines, line);) kinds.push_back(line.substr(0, line.find(' ')));
  const auto last = [&](const std::string& kind) {
    const auto at = std::find(kinds.rbegin(), kinds.rend(), kind);
    return at == kinds.rend() ? -1 : static_cast<int>(kinds.rend() - at) - 1;
  };
  const int truncated = last("truncate"), synced = last("sync"), reported = last("Successfully");
  ASSERT_GE(truncated, 0) << readFile(log);
  EXPECT_GT(synced, truncated) << readFile(log);
  EXPECT_GT(reported, synced) << readFile(log);
  EXPECT_EQ(kinds.back(), "Successfully") << readFile(log);
}

// The move through the buffer moves what a short read yields and reads the
// rest from there: the image comes out as a run without faults makes it.
TEST_F(Sample, ShortReadOfAChunkIsReadOnFrom) {
  const std::string log = dir + "/calls.log";
  const RunResult clean = strip({"FITSLIM_FAULT_LOG=" + log, "FITSLIM_FAULT=copy:1:EXDEV"});
  ASSERT_EQ(clean.status, 0) << describe(clean);
  const std::string removed = readFile(path);
  const std::vector<Call> plain = readLog(log);
  long n = 0;
  for (const Call& call : plain)
    if (call.kind == "read" && static_cast<std::uint64_t>(call.position) == at(Where::firstChunkFrom)) n = call.n;
  ASSERT_GT(n, 0) << "no read of the first chunk";

  testsupport::writeFile(path, image);
  const RunResult r = strip({"FITSLIM_FAULT=copy:1:EXDEV,read:" + std::to_string(n) + ":short"});
  testsupport::expectRun(r, {0, Trace().filesize(image).stolen(payloadLength, 0).text, ""}, "short read");
  EXPECT_TRUE(readFile(path) == removed) << "not the image of a run without faults";
}

}  // namespace

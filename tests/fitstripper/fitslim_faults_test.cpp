// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Failing storage: a preloaded library makes one call on the image fail. Each
// failure must end with its own message and status, never with the success
// line; and once anything has been written, running the same command again on
// what is left (as an updater does after a reboot) must not succeed either.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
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

// Where in the image a call happens; resolved against the sample's layout.
enum class Where {
  anywhere,         // any call of its kind
  header,           // offset 0
  structStart,
  rootName,         // the root node's name word
  stringsStart,     // the first property's name
  firstValueEnd,    // after the first property's value
  dataLength,
  dataNameOffset,
  firstChunkTo,     // where each chunk of the tail is written to
  middleChunkTo,
  lastChunkTo,
  firstChunkFrom,   // and read from
  middleChunkFrom,
  lastChunkFrom,
  // Calls told by what comes around them: syncs carry no position.
  beforeMove,       // after the first header write, before the tail moves
  afterMove,        // after the last of the tail is moved, before the truncate
  afterTruncate,
};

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
const char* const noFreeSpace = "Error: Not enough free space for image of '%s' file\n";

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
    {"FileSystemQuery", "", "statfs", Where::anywhere, 1, 28, noFreeSpace, Left::intact},
    {"HoleQuery", "", "extent", Where::anywhere, 1, 28, noFreeSpace, Left::intact},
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

struct Call {
  std::string kind;
  long n;
  long long position;
};

std::vector<Call> readLog(const std::string& path) {
  std::istringstream lines(readFile(path));
  std::vector<Call> calls;
  Call call;
  while (lines >> call.kind >> call.n >> call.position) calls.push_back(call);
  return calls;
}

std::string withPath(std::string message, const std::string& path) {
  return message.replace(message.find("%s"), 2, path);
}

constexpr std::uint64_t payloadLength = 70000;
constexpr std::uint64_t chunk = 65536;

class Sample : public testing::Test {
 protected:
  void SetUp() override {
    FdtBuilder b;
    b.beginNode("");
    const std::uint64_t first = b.property("description", "tiny");
    b.beginNode("k");
    const std::uint64_t data = b.property("data", randomBytes(payloadLength, 21));
    b.property("filler", randomBytes(140000, 22));  // a tail of three chunks
    b.endNode().endNode().token(9);
    const BuiltImage built = build(b);
    image = built.bytes();
    const std::uint64_t s = built.structOffset, value = s + data, valueEnd = value + payloadLength;
    const std::uint64_t lastChunk = (image.size() - valueEnd - 1) / chunk * chunk;
    EXPECT_EQ(lastChunk, 2 * chunk) << "the tail is not three chunks long";
    positions = {{Where::header, 0},
                 {Where::structStart, s},
                 {Where::rootName, s + 4},
                 {Where::stringsStart, getBe32(image, off_dt_strings)},
                 {Where::firstValueEnd, s + first + 4},
                 {Where::dataLength, value - 8},
                 {Where::dataNameOffset, value - 4},
                 {Where::firstChunkTo, value},
                 {Where::middleChunkTo, value + chunk},
                 {Where::lastChunkTo, value + lastChunk},
                 {Where::firstChunkFrom, valueEnd},
                 {Where::middleChunkFrom, valueEnd + chunk},
                 {Where::lastChunkFrom, valueEnd + lastChunk}};
    testsupport::writeFile(path, image);
  }

  RunResult strip(std::vector<std::string> env = {}) {
    env.push_back(std::string("LD_PRELOAD=") + FAULT_LIBRARY_PATH);
    testsupport::RunOptions options;
    options.extraEnv = env;
    return testsupport::run(FITSLIM_PATH, {"-p", "0", path}, options);
  }

  std::uint64_t at(Where where) const {
    for (const auto& p : positions)
      if (p.first == where) return p.second;
    return ~std::uint64_t{0};
  }

  // A copy or write that puts tail bytes in place: at the value's old
  // position or beyond (the length field and the header lie before it).
  bool movesTail(const Call& call) const {
    return (call.kind == "copy" || call.kind == "write") && call.position >= 0 &&
           static_cast<std::uint64_t>(call.position) >= at(Where::firstChunkTo);
  }

  // Where each call stands against the header write, the move and the truncate.
  std::vector<Where> phases(const std::vector<Call>& calls) const {
    std::size_t headerWritten = calls.size(), firstMove = calls.size(), lastMove = calls.size(),
                truncated = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (headerWritten == calls.size() && calls[i].kind == "write" && calls[i].position == 0)
        headerWritten = i;
      if (movesTail(calls[i])) {
        if (firstMove == calls.size()) firstMove = i;
        lastMove = i;
      }
      if (truncated == calls.size() && calls[i].kind == "truncate") truncated = i;
    }
    std::vector<Where> phase(calls.size(), Where::anywhere);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i > headerWritten && i < firstMove) phase[i] = Where::beforeMove;
      if (lastMove < calls.size() && i > lastMove && i < truncated) phase[i] = Where::afterMove;
      if (truncated < calls.size() && i > truncated) phase[i] = Where::afterTruncate;
    }
    return phase;
  }

  std::string dir = testsupport::makeTempDir();
  std::string path = dir + "/image.itb";
  std::string image;
  std::vector<std::pair<Where, std::uint64_t>> positions;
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

// On a file system that writes every change out of place the move takes new
// flash for the tail before any old copy is freed; on one that writes in place
// a file without holes needs no new blocks at all, however full it is. The
// preloaded library makes the image's file system report its type and free
// bytes.
struct FileSystemCase {
  const char* name;
  const char* statfs;  // type in hex, bytes free
  int status;
};

const FileSystemCase fileSystemCases[] = {
    {"Jffs2Full", "72b6:0", 28},
    {"Jffs2WithRoomToSpare", "72b6:1073741824", 0},
    {"UbifsFull", "24051905:0", 28},
    {"UbifsWithRoomToSpare", "24051905:1073741824", 0},
    {"Ext4FullWithoutHoles", "ef53:0", 0},
};

class FileSystems : public Sample, public testing::WithParamInterface<FileSystemCase> {};

TEST_P(FileSystems, RefuseOnlyWhatTheyCannotHold) {
  const FileSystemCase& c = GetParam();
  const RunResult r = strip({"FITSLIM_STATFS=" + std::string(c.statfs)});
  if (c.status == 0) {
    testsupport::expectRun(r, {0, Trace().filesize(image).stolen(payloadLength, 0).text, ""}, c.name);
    EXPECT_EQ(readFile(path).size(), image.size() - payloadLength);
  } else {
    testsupport::expectRun(r, {c.status, Trace().filesize(image).text, withPath(noFreeSpace, path)}, c.name);
    EXPECT_TRUE(readFile(path) == image) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, FileSystems, testing::ValuesIn(fileSystemCases), testsupport::RowName());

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

// The room each kind of file system needs, on either side of the edge: with
// blocks of one byte, exactly what the move needs is enough and one byte less
// is not. What it needs, from the sample's layout: out of place (JFFS2, UBIFS)
// the value's length, a node header per 4 KiB of it and 512 KiB; copy on
// write (btrfs) the tail's length, a block per 64 KiB chunk of it and
// 256 KiB. An overlay's upper layer, named in the mount table, decides; where
// it cannot be found, or the folder the table names is on a file system of
// other figures than the overlay's (another mount namespace's), the tail is
// taken as written out of place (68-byte headers) and copied on write, with
// the larger margin.
enum class Rule { jffs2, ubifs, copyOnWrite, unknownLayer };

struct RoomCase {
  const char* name;
  const char* type;   // what the image's file system reports
  const char* upper;  // the upper layer's type in the mount table, if any (and its total bytes)
  Rule rule;
  bool oneUnder;
};

const RoomCase roomCases[] = {
    {"Jffs2AtTheNeed", "72b6", nullptr, Rule::jffs2, false},
    {"Jffs2OneUnder", "72b6", nullptr, Rule::jffs2, true},
    {"UbifsAtTheNeed", "24051905", nullptr, Rule::ubifs, false},
    {"UbifsOneUnder", "24051905", nullptr, Rule::ubifs, true},
    {"BtrfsAtTheNeed", "9123683e", nullptr, Rule::copyOnWrite, false},
    {"BtrfsOneUnder", "9123683e", nullptr, Rule::copyOnWrite, true},
    {"OverJffs2AtTheNeed", "794c7630", "72b6", Rule::jffs2, false},
    {"OverJffs2OneUnder", "794c7630", "72b6", Rule::jffs2, true},
    {"OverUbifsAtTheNeed", "794c7630", "24051905", Rule::ubifs, false},
    {"OverUbifsOneUnder", "794c7630", "24051905", Rule::ubifs, true},
    {"OverBtrfsAtTheNeed", "794c7630", "9123683e", Rule::copyOnWrite, false},
    {"OverBtrfsOneUnder", "794c7630", "9123683e", Rule::copyOnWrite, true},
    {"OverUnknownAtTheNeed", "794c7630", nullptr, Rule::unknownLayer, false},
    {"OverUnknownOneUnder", "794c7630", nullptr, Rule::unknownLayer, true},
    {"OverAnotherFileSystemAtTheNeed", "794c7630", "9123683e:1073741824", Rule::unknownLayer, false},
    {"OverAnotherFileSystemOneUnder", "794c7630", "9123683e:1073741824", Rule::unknownLayer, true},
};

std::uint64_t per(std::uint64_t length, std::uint64_t piece) { return (length + piece - 1) / piece; }

std::uint64_t roomNeeded(Rule rule, std::uint64_t value, std::uint64_t tail) {
  constexpr std::uint64_t kib = 1024;
  switch (rule) {
    case Rule::jffs2: return std::min(value, tail) + per(std::min(value, tail), 4096) * 68 + 512 * kib;
    case Rule::ubifs: return std::min(value, tail) + per(std::min(value, tail), 4096) * 48 + 512 * kib;
    case Rule::copyOnWrite: return tail + per(tail, 65536) + 256 * kib;
    case Rule::unknownLayer: return tail + per(tail, 4096) * 68 + per(tail, 65536) + 512 * kib;
  }
  return 0;
}

// A mount table whose overlay, by the image's mount ID, has its upper layer
// in a folder whose name the table escapes; another overlay before it.
std::string overlayTable(const std::string& imagePath, const std::string& upperEscaped) {
  // The mount ID as the kernel gives it in fdinfo (statx's may be left 0 by
  // an emulator).
  const int fd = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string info = readFile("/proc/self/fdinfo/" + std::to_string(fd));
  close(fd);
  const std::size_t at = info.find("mnt_id:");
  if (at == std::string::npos) return "";
  const std::string id = std::to_string(std::strtoull(info.c_str() + at + 7, nullptr, 10));
  return "9" + id + " 1 0:98 / /other rw - overlay overlay rw,lowerdir=/nowhere,upperdir=/nowhere,workdir=/w\n" + id +
         " 1 0:99 / /root rw,relatime shared:7 - overlay overlay rw,lowerdir=/lo,upperdir=" + upperEscaped +
         ",workdir=/work,uuid=on\n";
}

class RoomRules : public Sample, public testing::WithParamInterface<RoomCase> {};

TEST_P(RoomRules, EnoughIsEnoughAndOneByteLessIsNot) {
  const RoomCase& c = GetParam();
  const std::uint64_t value = payloadLength, tail = image.size() - at(Where::firstChunkFrom);
  const std::uint64_t free = roomNeeded(c.rule, value, tail) - (c.oneUnder ? 1 : 0);
  std::vector<std::string> env = {"FITSLIM_STATFS=" + std::string(c.type) + ":" + std::to_string(free) + ":1"};
  if (c.upper) {
    ASSERT_EQ(mkdir((dir + "/up per,1").c_str(), 0755), 0);
    const std::string table = overlayTable(path, dir + "/up\\040per\\0541");
    if (table.empty()) GTEST_SKIP() << "no mount ID in fdinfo";
    testsupport::writeFile(dir + "/mountinfo", table);
    env.push_back("FITSLIM_MOUNTINFO=" + dir + "/mountinfo");
    env.push_back("FITSLIM_UPPER=" + std::string(c.upper));
  }
  const RunResult r = strip(env);
  if (!c.oneUnder) {
    testsupport::expectRun(r, {0, Trace().filesize(image).stolen(payloadLength, 0).text, ""}, c.name);
    EXPECT_EQ(readFile(path).size(), image.size() - payloadLength);
  } else {
    testsupport::expectRun(r, {28, Trace().filesize(image).text, withPath(noFreeSpace, path)}, c.name);
    EXPECT_TRUE(readFile(path) == image) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, RoomRules, testing::ValuesIn(roomCases), testsupport::RowName());

// A file system that reports no blocks at all has no size limit (a tmpfs of
// size=0): nothing free is still room, however the rest of its figures read.
TEST_F(Sample, FileSystemWithoutBlocksHasRoom) {
  const RunResult r = strip({"FITSLIM_STATFS=72b6:0:4096:0"});
  testsupport::expectRun(r, {0, Trace().filesize(image).stolen(payloadLength, 0).text, ""}, "no blocks");
}

// Holes under where the tail lands take whole blocks, one more per run of
// them; with blocks of 4 KiB on a plain file system, exactly that is enough
// and a block less is not. One sample's hole lies inside its structure block;
// the other's file also ends in a hole, padding behind its last block, so
// that no data follows where the tail ends.
struct HoleCase {
  const char* name;
  std::uint64_t padding;  // zero bytes, never written, behind the last block
  bool oneUnder;
};

const HoleCase holeCases[] = {
    {"InsideAtTheNeed", 0, false},
    {"InsideOneBlockUnder", 0, true},
    {"EndingInAHoleAtTheNeed", 1024 * 1024, false},
    {"EndingInAHoleOneBlockUnder", 1024 * 1024, true},
};

class Holes : public testing::TestWithParam<HoleCase> {};

TEST_P(Holes, TakeWholeBlocksAndOneMorePerRun) {
  const HoleCase& c = GetParam();
  constexpr std::uint64_t block = 4096, hole = 1024 * 1024;
  std::uint64_t valueOffset = 0;
  const auto sample = [&](const std::string& value) {
    FdtBuilder b;
    b.beginNode("");
    valueOffset = b.property("data", value);
    b.sparseProperty("filler", hole);
    b.endNode().token(9);
    BuiltImage built = build(b);
    setBe32(built.head, totalsize, static_cast<std::uint32_t>(built.size() + c.padding));
    return built;
  };
  const std::string dir = testsupport::makeTempDir(), path = dir + "/image.itb";
  const BuiltImage original = sample(randomBytes(payloadLength, 71));
  writeImage(path, original);
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(original.size() + c.padding)), 0);
  const std::uint64_t size = original.size() + c.padding;
  // Where the tail lands: from the value's position to the new end.
  const std::uint64_t to = original.structOffset + valueOffset, end = size - payloadLength;
  ASSERT_EQ(getBe32(original.head, to - 8), payloadLength) << "the value is not where it was looked for";
  const auto up = [&](std::uint64_t x) { return (x + block - 1) / block * block; };
  const auto down = [&](std::uint64_t x) { return x / block * block; };
  // The file system keeps whole blocks: the holes are the blocks inside the
  // unwritten ranges.
  std::uint64_t need = 0;
  const std::uint64_t holes[][2] = {{up(original.head.size()), down(original.head.size() + hole)},
                                    {up(original.size()), c.padding ? size : 0}};
  for (const auto& h : holes) {
    const std::uint64_t from = std::max(h[0], to), until = std::min(h[1], end);
    if (from < until) need += up(until) - down(from) + block;
  }
  ASSERT_GT(need, 0u);
  const std::uint64_t free = need - (c.oneUnder ? block : 0);
  testsupport::RunOptions options;
  options.extraEnv = {std::string("LD_PRELOAD=") + FAULT_LIBRARY_PATH,
                      "FITSLIM_STATFS=ef53:" + std::to_string(free) + ":4096"};
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", path}, options);
  const std::string before = original.bytes() + std::string(static_cast<std::size_t>(c.padding), '\0');
  if (!c.oneUnder) {
    const BuiltImage emptied = sample("");
    testsupport::expectRun(r, {0, Trace().filesize(before).stolen(payloadLength, 0).text, ""}, c.name);
    EXPECT_TRUE(readFile(path) == emptied.bytes() + std::string(static_cast<std::size_t>(c.padding), '\0'))
        << "not the image laid out with the data empty";
  } else {
    testsupport::expectRun(r, {28, Trace().filesize(before).text, withPath(noFreeSpace, path)}, c.name);
    EXPECT_TRUE(readFile(path) == before) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Holes, testing::ValuesIn(holeCases), testsupport::RowName());

}  // namespace

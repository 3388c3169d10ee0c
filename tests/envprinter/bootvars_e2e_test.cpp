// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "envfixture.h"
#include "expect.h"
#include "rowname.h"
#include "run.h"

using namespace envfixture;
using testsupport::run;
using testsupport::RunOptions;

namespace {

using testsupport::operator<<;

// Dumps that the rows refer to by name; "@name" in an argument or an expected
// text is replaced by the path of that dump.
struct NamedDump {
  const char* name;
  std::string bytes;
};

std::vector<NamedDump> dumps() {
  return {
      {"two", blockV1({"bootcmd=run nand", "bootdelay=3", "ip=10.0.0.1"}) +
                  blockV2(2, {"bootcmd=run net", " sp = \tx ", "ip=10.0.0.2", "ip=dup",
                              "empty=", "Case=upper"})},
      {"v1only", blockV1({"a=1"}) + erasedBlock()},
      {"erased", erasedBlock() + erasedBlock()},
      {"short", blockV1({"a=1"}).substr(0, blockSize - 1)},
      {"empty", ""},
  };
}

const std::string usage =
    "bootvars [-h] [-v] [-n] [-d] <dump file> [name1] [name2] ...\n"
    "\n"
    "   -h   help\n"
    "   -v   verbose\n"
    "   -n   content only of a single name\n"
    "   -d   dump content of current valid block\n"
    "\n"
    "   Version 1.0\n";

const char* const dumpOfTwo =
    "bootcmd=run net\n sp =\tx \nip=10.0.0.2\nip=dup\nCase=upper\n";
const char* const infoOfTwo =
    "Info: Enviroment layout is version 1 at offset 0x00000000\n"
    "Info: Enviroment layout is version 2 at offset 0x00020000\n";
const char* const noValidBlock = "Warning: No valid enviroment parameter data found\n";
const char* const cantWrite = "Error: Can't write output\n";

std::string scratchDir() {
  static const std::string dir = [] {
    const std::string made = testsupport::makeTempDir();
    for (const auto& d : dumps()) testsupport::writeFile(made + "/" + d.name, d.bytes);
    return made;
  }();
  return dir;
}

std::string expand(std::string text) {
  std::size_t at;
  while ((at = text.find('@')) != std::string::npos) {
    std::size_t end = at + 1;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(at, end - at, scratchDir() + "/" + text.substr(at + 1, end - at - 1));
  }
  return text;
}

std::vector<std::string> expand(const std::vector<std::string>& args) {
  std::vector<std::string> expanded;
  for (const auto& a : args) expanded.push_back(expand(a));
  return expanded;
}

struct Row {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

const Row rows[] = {
    {"NoArguments", {}, "", "Input file name is not given\n", 10},
    {"HelpAlone", {"-h"}, usage, "", 0},
    {"HelpWinsAndOpensNothing", {"-n", "@none", "x", "-h"}, usage, "", 0},
    {"OnlyOptions", {"-v", "-d"}, "", "Input file name is not given\n", 10},
    {"SingleWithoutName", {"-n", "@none"}, "", "Input parameter name is not given\n", 11},
    {"MissingFile", {"@none", "a"}, "", "Error: Can't open '@none' file\n", 12},
    {"DashArgumentIsAPath", {"-x"}, "", "Error: Can't open '-x' file\n", 12},
    {"LoneDashIsAPath", {"-", "a"}, "", "Error: Can't open '-' file\n", 12},
    {"EmptyStringIsAPath", {""}, "", "Error: Can't open '' file\n", 12},
    {"EmptyDump", {"@empty", "a"}, "", noValidBlock, 16},
    {"ShortDump", {"-d", "@short"}, "", noValidBlock, 16},
    {"ErasedDump", {"-v", "@erased"}, "", noValidBlock, 16},
    // Devices have no size: read to their end, at most two blocks.
    {"EmptyCharDevice", {"-d", "/dev/null"}, "", noValidBlock, 16},
    {"EndlessCharDeviceTwoBlocksOfZeros", {"-v", "/dev/zero", "a"}, "", noValidBlock, 16},
    {"NothingAskedStatusOnly", {"@two"}, "", "", 0},
    {"Verbose", {"-v", "@two"}, "", infoOfTwo, 0},
    {"NamesInOrderMissingOnStderr", {"@two", "ip", "nope", "bootcmd", "ip"},
     "ip=10.0.0.2\nbootcmd=run net\nip=10.0.0.2\n", "Enviroment parameter 'nope' not found\n", 0},
    {"OptionsAfterPositionals", {"@two", " sp ", "-v"}, " sp =\tx \n", infoOfTwo, 0},
    {"CaseSensitive", {"@two", "case", "Case"}, "Case=upper\n",
     "Enviroment parameter 'case' not found\n", 0},
    {"SkippedRecordIsNotFound", {"@two", "empty"}, "", "Enviroment parameter 'empty' not found\n", 0},
    {"SingleValueNoNewline", {"-n", "@two", "bootcmd", "nope"}, "run net", "", 0},
    {"SingleMissing", {"@two", "-n", "nope", "ip"}, "", "Enviroment parameter 'nope' not found\n", 1},
    {"DumpThenNames", {"-d", "@two", "bootcmd"}, std::string(dumpOfTwo) + "bootcmd=run net\n", "", 0},
    {"DumpThenSingle", {"-d", "-n", "@two", "ip"}, std::string(dumpOfTwo) + "10.0.0.2", "", 0},
    {"DumpThenSingleMissing", {"-d", "-n", "@two", "nope"}, dumpOfTwo,
     "Enviroment parameter 'nope' not found\n", 1},
    {"RepeatedOptions", {"-d", "-d", "@v1only"}, "a=1\n", "", 0},
};

class Bootvars : public testing::TestWithParam<Row> {};

TEST_P(Bootvars, Outcome) {
  const Row& row = GetParam();
  testsupport::expectRun(run(BOOTVARS_PATH, expand(row.args)),
                         {row.status, expand(row.out), expand(row.err)}, row.name);
}

INSTANTIATE_TEST_SUITE_P(, Bootvars, testing::ValuesIn(rows), testsupport::RowName());

// Standard output on a full device: whatever was to be printed is lost, and
// that is a failure. A run with nothing to print has lost nothing.
struct LostOutputRow {
  const char* name;
  std::vector<std::string> args;
  std::string err;
  int status;
};

const LostOutputRow lostOutputRows[] = {
    {"SingleValue", {"-n", "@two", "bootcmd"}, cantWrite, 17},
    {"NamesAfterTheirMessages", {"-v", "@two", "ip", "nope"},
     std::string(infoOfTwo) + "Enviroment parameter 'nope' not found\n" + cantWrite, 17},
    {"DumpStopsAtTheFirstLostLine", {"-d", "@two", "nope"}, cantWrite, 17},
    {"DumpBeforeSingleMissing", {"-d", "-n", "@two", "nope"}, cantWrite, 17},
    {"NothingToPrint", {"@two"}, "", 0},
    {"EveryNameMissing", {"@two", "nope"}, "Enviroment parameter 'nope' not found\n", 0},
    {"SingleMissing", {"-n", "@two", "nope"}, "Enviroment parameter 'nope' not found\n", 1},
    {"NoValidBlock", {"-d", "@erased"}, noValidBlock, 16},
    {"HelpIsNotChecked", {"-h"}, "", 0},
};

class BootvarsLostOutput : public testing::TestWithParam<LostOutputRow> {};

TEST_P(BootvarsLostOutput, OnAFullDevice) {
  const LostOutputRow& row = GetParam();
  RunOptions options;
  options.stdoutPath = "/dev/full";
  testsupport::expectRun(run(BOOTVARS_PATH, expand(row.args), options),
                         {row.status, "", expand(row.err)}, row.name);
}

INSTANTIATE_TEST_SUITE_P(, BootvarsLostOutput, testing::ValuesIn(lostOutputRows),
                         testsupport::RowName());

// Started by an init script or a supervisor, the program may find standard
// input or output closed. It must then run as it does with that stream on
// /dev/null: what it prints is lost, the status and standard error stay. A
// closed stream must neither be taken by the dump it opens nor fail its output.
struct ClosedStreamRow {
  const char* name;
  bool closeStdin;
  bool closeStdout;
  std::vector<std::string> args;
  std::string out;  // only when standard output stays open
  std::string err;
  int status;
};

const ClosedStreamRow closedStreamRows[] = {
    {"OutSingleValue", false, true, {"-n", "@two", "bootcmd"}, "", "", 0},
    {"OutDumpNamesAndInfo", false, true, {"-v", "-d", "@two", "ip", "nope"}, "",
     std::string(infoOfTwo) + "Enviroment parameter 'nope' not found\n", 0},
    {"OutSingleMissing", false, true, {"-n", "@two", "nope"}, "",
     "Enviroment parameter 'nope' not found\n", 1},
    {"OutMissingFile", false, true, {"@none", "a"}, "", "Error: Can't open '@none' file\n", 12},
    {"OutNoValidBlock", false, true, {"-d", "@erased"}, "", noValidBlock, 16},
    {"OutHelp", false, true, {"-h"}, "", "", 0},
    {"InDumpFromStdin", true, false, {"-d", "/dev/stdin"}, "", noValidBlock, 16},
    {"InDumpFromFile", true, false, {"-d", "@v1only", "a"}, "a=1\na=1\n", "", 0},
    {"InMissingFile", true, false, {"@none"}, "", "Error: Can't open '@none' file\n", 12},
    {"BothDumpFromStdin", true, true, {"/dev/stdin", "a"}, "", noValidBlock, 16},
    {"BothSingleValue", true, true, {"-n", "@v1only", "a"}, "", "", 0},
};

class BootvarsClosedStream : public testing::TestWithParam<ClosedStreamRow> {};

TEST_P(BootvarsClosedStream, RunsAsOnDevNull) {
  const ClosedStreamRow& row = GetParam();
  RunOptions onDevNull;
  if (row.closeStdin) {
    onDevNull.stdinMode = testsupport::StdinMode::File;
    onDevNull.stdinPath = "/dev/null";
  }
  if (row.closeStdout) onDevNull.stdoutPath = "/dev/null";
  RunOptions closed;
  if (row.closeStdin) closed.stdinMode = testsupport::StdinMode::Closed;
  closed.closeStdout = row.closeStdout;
  const testsupport::Expected expected{row.status, expand(row.out), expand(row.err)};
  testsupport::expectRun(run(BOOTVARS_PATH, expand(row.args), onDevNull), expected,
                         std::string(row.name) + " on /dev/null");
  testsupport::expectRun(run(BOOTVARS_PATH, expand(row.args), closed), expected,
                         std::string(row.name) + " closed");
}

INSTANTIATE_TEST_SUITE_P(, BootvarsClosedStream, testing::ValuesIn(closedStreamRows),
                         testsupport::RowName());

// A dump from a pipe, named as /dev/stdin, arriving in pieces that cut the
// blocks: it is read to its end, or to two blocks when it goes on.
struct StreamRow {
  const char* name;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

const StreamRow streamRows[] = {
    {"Empty", "", "", noValidBlock, 16},
    {"OneBlock", blockV1({"a=0"}), "a=0\n", "", 0},
    {"OneByteShortOfABlock", blockV1({"a=0"}).substr(0, blockSize - 1), "", noValidBlock, 16},
    {"TwoBlocks", blockV1({"a=0"}) + blockV2(2, {"a=1"}), "a=1\n", "", 0},
    {"ThirdBlockNeverRead", blockV1({"a=0"}) + erasedBlock() + blockV2(9, {"a=2"}), "a=0\n", "",
     0},
};

class BootvarsFromPipe : public testing::TestWithParam<StreamRow> {};

TEST_P(BootvarsFromPipe, ReadToItsEndOrTwoBlocks) {
  const StreamRow& row = GetParam();
  RunOptions options;
  options.input = row.input;
  options.pieces = {1000, 70000, 3, 65536, 131071};
  testsupport::expectRun(run(BOOTVARS_PATH, {"-d", "/dev/stdin"}, options),
                         {row.status, row.out, row.err}, row.name);
}

INSTANTIATE_TEST_SUITE_P(, BootvarsFromPipe, testing::ValuesIn(streamRows),
                         testsupport::RowName());

// A FIFO whose writer is still there: two blocks are taken, the rest is left
// in the FIFO for whoever reads next, and the end of the stream is never
// waited for.
TEST(BootvarsFifo, TakesTwoBlocksAtMost) {
  const std::string fifo = testsupport::makeTempDir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Our own reader lets the writer open without waiting, and reads what the
  // program left once it has ended.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  const int capacity = 4 * static_cast<int>(blockSize);
  ASSERT_GE(fcntl(writer, F_SETPIPE_SZ, capacity), capacity) << std::strerror(errno);
  const std::string third = blockV2(9, {"a=2"});
  const std::string input = blockV2(1, {"a=0"}) + blockV2(2, {"a=1"}) + third;
  ASSERT_EQ(write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));

  RunOptions options;
  options.timeoutSeconds = 20;
  const auto result = run(BOOTVARS_PATH, {"-d", fifo}, options);
  close(writer);
  testsupport::expectRun(result, {0, "a=1\n", ""});

  std::string left(input.size(), '\0');
  const ssize_t count = read(reader, left.data(), left.size());
  close(reader);
  ASSERT_GE(count, 0) << std::strerror(errno);
  left.resize(static_cast<std::size_t>(count));
  EXPECT_TRUE(left == third) << "left in the FIFO: " << left.size() << " bytes";
}

// The usual way to read a device dump without a scratch file: the program
// starts first, and its open waits for the writer, as any reader's does.
TEST(BootvarsFifo, WaitsForALateWriter) {
  const std::string dir = testsupport::makeTempDir();
  const std::string fifo = dir + "/fifo", dump = dir + "/dump";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::writeFile(dump, blockV1({"a=0"}) + blockV2(2, {"a=1"}));
  // A writer left behind (when the program did not wait for it) blocks in
  // its open for ever; it is stopped so the test ends either way.
  const auto result = testsupport::runShell(
      "(sleep 0.5; exec cat " + testsupport::shellQuote(dump) + " >" +
      testsupport::shellQuote(fifo) + ") & writer=$!\n" +
      "timeout 20 " + testsupport::commandLine(BOOTVARS_PATH, {"-d", fifo}) + "\n" +
      "status=$?\nkill $writer 2>/dev/null\nexit $status\n");
  testsupport::expectRun(result, {0, "a=1\n", ""});
}

// A directory opens but cannot be read; the size shown is the directory's.
TEST(BootvarsFiles, DirectoryCannotBeReadWhole) {
  const std::string dir = testsupport::makeTempDir();
  struct stat status {};
  ASSERT_EQ(stat(dir.c_str(), &status), 0);
  testsupport::expectRun(
      run(BOOTVARS_PATH, {dir}),
      {15, "", "Error: Can't read all data (0 of " + std::to_string(status.st_size) + ")\n"});
}

// A device whose every read fails (a tun device not yet attached answers
// EBADFD): what was wanted is the two blocks.
TEST(BootvarsFiles, DeviceReadErrorIsAShortRead) {
  const char* const device = "/dev/net/tun";
  const int fd = open(device, O_RDONLY);
  if (fd < 0) GTEST_SKIP() << device << " cannot be opened here: " << std::strerror(errno);
  close(fd);
  testsupport::expectRun(run(BOOTVARS_PATH, {device}),
                         {15, "", "Error: Can't read all data (0 of 262144)\n"});
}

// A block device made from a file with a loop device: it needs root and a
// free loop device.
TEST(BootvarsFiles, BlockDeviceTakesTwoBlocks) {
  if (geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  const std::string dir = testsupport::makeTempDir();
  testsupport::writeFile(dir + "/env",
                         blockV1({"a=0"}) + blockV2(2, {"a=1"}) + blockV2(9, {"a=2"}));
  const std::string sbin = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
  const auto attached = testsupport::runShell(
      sbin + "losetup --find --show --read-only " + testsupport::shellQuote(dir + "/env"));
  if (attached.status != 0) GTEST_SKIP() << "no loop device: " << attached.err;
  std::string device = attached.out;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  const auto result = run(BOOTVARS_PATH, {"-d", device});
  const auto detached = testsupport::runShell(sbin + "losetup -d " + testsupport::shellQuote(device));
  EXPECT_EQ(detached.status, 0) << testsupport::describe(detached);
  testsupport::expectRun(result, {0, "a=1\n", ""});
}

TEST(BootvarsFiles, VeryLongArguments) {
  const std::string dir = testsupport::makeTempDir();
  const std::string path = dir + "/env";
  testsupport::writeFile(path, blockV1({"a=1"}));
  const std::string longName(100000, 'n');
  testsupport::expectRun(run(BOOTVARS_PATH, {path, longName, "a"}),
                         {0, "a=1\n", "Enviroment parameter '" + longName + "' not found\n"});

  const std::string longPath = dir + "/" + std::string(5000, 'p');
  testsupport::expectRun(run(BOOTVARS_PATH, {longPath}),
                         {12, "", "Error: Can't open '" + longPath + "' file\n"});
}

// Sizes are signed 32-bit: a dump past 2 GiB is refused, never wrapped to a
// small size (2^32 + 256 KiB would wrap to a whole valid two-block dump).
struct SparseRow {
  const char* name;
  unsigned long long size;
};

const SparseRow sparseRows[] = {
    {"TwoGiB", 1ULL << 31},
    {"FourGiBAndTwoBlocks", (1ULL << 32) + 2 * blockSize},
};

class BootvarsSparse : public testing::TestWithParam<SparseRow> {};

TEST_P(BootvarsSparse, RefusedAsTooLarge) {
  const std::string path = testsupport::makeTempDir() + "/sparse";
  testsupport::writeFile(path, blockV1({"a=1"}) + blockV1({"b=2"}));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(GetParam().size)), 0);
  testsupport::expectRun(run(BOOTVARS_PATH, {"-d", path}),
                         {14, "", "Error: Can't allocate memory for data\n"});
}

INSTANTIATE_TEST_SUITE_P(, BootvarsSparse, testing::ValuesIn(sparseRows),
                         testsupport::RowName());

// A dump whose current block holds more than a pipe's 64 KiB of variables,
// each value long enough to be kept on the heap; and what `-d` prints of it.
struct LargeDump {
  std::string path;
  std::string printed;
};

const LargeDump& largeDump() {
  static const LargeDump dump = [] {
    std::vector<std::string> records;
    std::string printed;
    for (int i = 0; i < 3000; ++i) {
      char record[64];
      std::snprintf(record, sizeof record, "name%05d=value of variable %05d", i, i);
      records.emplace_back(record);
      printed += std::string(record) + "\n";
    }
    const std::string path = testsupport::makeTempDir() + "/large";
    testsupport::writeFile(path, blockV1(records) + erasedBlock());
    return LargeDump{path, printed};
  }();
  return dump;
}

const char* const infoOfLarge = "Info: Enviroment layout is version 1 at offset 0x00000000\n";

// Standard output and error handed down non-blocking (a parent's own
// descriptor, or one shared with such a parent), the reader late: the pipe
// fills, and the program waits for its reader as a blocking write would.
TEST(BootvarsNonBlocking, LateReaderGetsTheWholeDump) {
  RunOptions options;
  options.nonBlockingPipes = true;
  options.lateMs = 300;
  const auto result = run(BOOTVARS_PATH, {"-v", "-d", largeDump().path, "nope"}, options);
  testsupport::expectRun(
      result, {0, largeDump().printed,
               std::string(infoOfLarge) + "Enviroment parameter 'nope' not found\n"});
}

double childrenCpuSeconds() {
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(children.ru_utime) + seconds(children.ru_stime);
}

constexpr std::uint64_t nearLimit = 0xfffffffffffffffdULL;
constexpr std::uint64_t eight = 0x6867666564636261ULL;  // "abcdefgh"

// An eventfd near its limit, as standard output (with a time limit on the
// run), and a dump whose variable `eight` holds 8 bytes.
struct RefusingCounter {
  int fd = -1;
  std::string path;
  RunOptions options;
};

// Skips where this kernel's eventfd is not writable-but-refused near its
// limit; the caller checks IsSkipped().
void makeRefusingCounter(RefusingCounter* refusing) {
  const int counter = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(counter, 0) << std::strerror(errno);
  refusing->fd = counter;
  ASSERT_EQ(write(counter, &nearLimit, sizeof nearLimit), 8);
  pollfd writable{counter, POLLOUT, 0};
  if (poll(&writable, 1, 0) != 1 || write(counter, &eight, sizeof eight) >= 0 || errno != EAGAIN)
    GTEST_SKIP() << "this kernel's eventfd is not writable-but-refused near its limit";
  refusing->path = testsupport::makeTempDir() + "/eight";
  testsupport::writeFile(refusing->path, blockV1({"eight=abcdefgh"}) + erasedBlock());
  refusing->options.stdoutFd = counter;
  refusing->options.timeoutSeconds = 20;
}

// Standard output an eventfd near its limit, handed down non-blocking: poll
// calls it writable, and write refuses every value that would reach the
// limit. The run gives up with 17, idle while it waits: a bound on the CPU
// the program takes, not on its speed. A value of exactly 8 bytes, printed
// in one write, since the kernel takes nothing else.
TEST(BootvarsNonBlocking, WritableButRefusedEndsWith17) {
  RefusingCounter refusing;
  ASSERT_NO_FATAL_FAILURE(makeRefusingCounter(&refusing));
  if (IsSkipped()) return;
  const int counter = refusing.fd;
  const double cpuBefore = childrenCpuSeconds();
  const auto result = run(BOOTVARS_PATH, {"-n", refusing.path, "eight"}, refusing.options);
  const double cpuSeconds = childrenCpuSeconds() - cpuBefore;
  close(counter);
  testsupport::expectRun(result, {17, "", cantWrite});
  if (!testsupport::underValgrind()) {
    EXPECT_LT(cpuSeconds, 0.5) << "CPU seconds";
  }
}

// The same descriptor, refused only for a while: the reader drains the
// counter 300 ms after the start, and the value then goes out, whole.
TEST(BootvarsNonBlocking, RefusedUntilDrainedGetsTheAnswer) {
  RefusingCounter refusing;
  ASSERT_NO_FATAL_FAILURE(makeRefusingCounter(&refusing));
  if (IsSkipped()) return;
  const int counter = refusing.fd;
  RunOptions options = refusing.options;
  options.lateMs = 300;
  std::uint64_t drained = 0;
  options.whenLate = [&] { EXPECT_EQ(read(counter, &drained, sizeof drained), 8); };
  const auto result = run(BOOTVARS_PATH, {"-n", refusing.path, "eight"}, options);
  std::uint64_t got = 0;
  const ssize_t read8 = read(counter, &got, sizeof got);
  close(counter);
  testsupport::expectRun(result, {0, "", ""});
  EXPECT_EQ(drained, nearLimit);
  EXPECT_EQ(read8, 8);
  EXPECT_EQ(got, eight) << "not the value";
}

// A value larger than a pipe holds: the answer waits for its reader however
// slowly it reads, or however late it starts, on a pipe handed down blocking
// or non-blocking (where the program does the waiting).
struct SlowReaderRow {
  const char* name;
  std::size_t readBytes;  // a piece at a time, 20 ms apart
  int lateMs;
  bool nonBlocking;
};

const SlowReaderRow slowReaderRows[] = {
    {"FourKiBPieces", 4096, 0, false},
    {"FourKiBPiecesNonBlocking", 4096, 0, true},
    {"StartsTwoSecondsLate", 0, 2000, false},
    {"StartsTwoSecondsLateNonBlocking", 0, 2000, true},
};

class BootvarsSlowReader : public testing::TestWithParam<SlowReaderRow> {};

TEST_P(BootvarsSlowReader, GetsAllOfAValue) {
  const SlowReaderRow& row = GetParam();
  std::string value;
  for (int i = 0; value.size() < 100000; ++i) value += "piece" + std::to_string(i) + ",";
  value.resize(100000);
  const std::string path = testsupport::makeTempDir() + "/large-value";
  testsupport::writeFile(path, blockV1({"big=" + value}) + erasedBlock());
  RunOptions options;
  options.slowReadBytes = row.readBytes;
  options.slowReadPauseMs = row.readBytes ? 20 : 0;
  options.lateMs = row.lateMs;
  options.nonBlockingPipes = row.nonBlocking;
  const testsupport::RunResult result = run(BOOTVARS_PATH, {"-n", path, "big"}, options);
  EXPECT_EQ(result.status, 0) << row.name;
  EXPECT_EQ(result.err, "") << row.name;
  EXPECT_TRUE(result.out == value) << row.name << ": " << result.out.size() << " of " << value.size()
                                   << " bytes";
}

INSTANTIATE_TEST_SUITE_P(, BootvarsSlowReader, testing::ValuesIn(slowReaderRows),
                         testsupport::RowName());

// The sanitizers' shadow memory, valgrind and the emulator's reservations
// do not fit under an address-space limit of a few megabytes.
const char* limitsCannotHold() {
  if (testsupport::addressSanitizer) return "AddressSanitizer";
  if (!testsupport::emulatorPrefix().empty()) return "the emulator";
  if (testsupport::underValgrind()) return "valgrind";
  return nullptr;
}

testsupport::RunResult runLimited(long kib, const std::vector<std::string>& args) {
  return testsupport::runShell("ulimit -v " + std::to_string(kib) + " && exec " +
                               testsupport::commandLine(BOOTVARS_PATH, args));
}

// Memory that runs out at any point, before the dump is loaded, while it is
// scanned or while names are looked up, gives 14 and nothing on standard
// output; with enough of it, the whole output. Address-space limits from the
// smallest that starts the program up to the first that is enough.
TEST(BootvarsMemory, EveryLimitGivesTheWholeOutputOr14) {
  if (const char* why = limitsCannotHold())
    GTEST_SKIP() << "address-space limits do not hold under " << why;
  long kib = 512;
  while (runLimited(kib, {"-h"}).status != 0) {
    kib += 256;
    ASSERT_LT(kib, 1L << 20) << "the program does not start under any limit";
  }
  const std::vector<std::string> args = {"-d", largeDump().path, "name02999", "name00000"};
  const std::string whole = largeDump().printed + "name02999=value of variable 02999\n" +
                            "name00000=value of variable 00000\n";
  int refused = 0;
  for (;; kib += 32) {
    const auto result = runLimited(kib, args);
    const std::string at = "limit " + std::to_string(kib) + " KiB";
    // Where the loader still cannot map the libraries, the program has not
    // started: too low a limit to show anything.
    if (refused == 0 && result.status == 127 &&
        result.err.find("error while loading shared libraries") != std::string::npos)
      continue;
    if (result.status == 14 && result.signal == 0) {
      testsupport::expectRun(result, {14, "", "Error: Can't allocate memory for data\n"}, at);
      ++refused;
      continue;
    }
    testsupport::expectRun(result, {0, whole, ""}, at);
    break;
  }
  EXPECT_GT(refused, 0) << "no limit was too small: the steps test nothing";
}

// A device is opened non-blocking, so that a serial line does not wait for
// its carrier nor a drive without a medium for a disc (a FIFO's open waits for
// its writer: BootvarsFifo.WaitsForALateWriter holds that). What the kernel
// was asked is seen by tracing the opens.
struct OpenRow {
  const char* name;
  std::string path;  // "@name" for a dump of the table's
};

const OpenRow openRows[] = {
    {"RegularFile", "@two"},
    {"CharacterDevice", "/dev/zero"},
};

class BootvarsOpen : public testing::TestWithParam<OpenRow> {};

TEST_P(BootvarsOpen, NonBlocking) {
  if (testsupport::runShell("strace -qq -o /dev/null true").status != 0)
    GTEST_SKIP() << "strace cannot trace here";
  const std::string path = expand(GetParam().path);
  const std::string log = testsupport::makeTempDir() + "/opens";
  const auto result = testsupport::runShell(
      "strace -f -qq -e trace=open,openat -e signal=none -o " + testsupport::shellQuote(log) + " " +
      testsupport::commandLine(BOOTVARS_PATH, {path, "a"}));
  ASSERT_EQ(result.signal, 0) << testsupport::describe(result);
  std::string opens;
  const std::string quoted = "\"" + path + "\"";
  std::size_t lineStart = 0;
  const std::string trace = testsupport::readFile(log);
  while (lineStart < trace.size()) {
    std::size_t lineEnd = trace.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = trace.size();
    const std::string line = trace.substr(lineStart, lineEnd - lineStart);
    if (line.find(quoted) != std::string::npos) opens += line + "\n";
    lineStart = lineEnd + 1;
  }
  ASSERT_FALSE(opens.empty()) << "no open of " << path << " in the trace:\n" << trace;
  EXPECT_NE(opens.find("O_NONBLOCK"), std::string::npos) << opens;
}

INSTANTIATE_TEST_SUITE_P(, BootvarsOpen, testing::ValuesIn(openRows), testsupport::RowName());

}  // namespace

/*
 * Runs the program at BOOTVARS_PATH with a table of argument lists and checks its standard output,
 * standard error and exit status. The named dumps are first written to one temporary directory
 * shared by the table's tests; rows refer to them as @name, and the test turns these marks into
 * real paths in both the arguments and the expected text. Separate tests, each with its own
 * temporary directory, cover very long arguments, files of 2 GiB and more, and a FIFO.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "envfixture.h"
#include "expect.h"
#include "rowname.h"
#include "run.h"

using namespace envfixture;
using testsupport::describe;
using testsupport::run;
using testsupport::RunOptions;

namespace {

// Dumps that the rows refer to by name; "@name" in an argument is replaced by
// the path of that dump.
struct NamedDump {
  const char* name;
  std::string bytes;
};

// In "two" both blocks are valid and hold the same names with different values, so the output
// shows which block was used: "run nand" comes from the layout-1 block, "run net" from the
// layout-2 block with flag 2. "short" is one byte less than a block, 131071 bytes.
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

// Must stay above rows, which copies it during initialisation: dynamic initialisation within one
// source file follows the order of definition.
const std::string usage =
    "bootvars [-h] [-v] [-n] [-d] <dump file> [name1] [name2] ...\n"
    "\n"
    "   -h   help\n"
    "   -v   verbose\n"
    "   -n   content only of a single name\n"
    "   -d   dump content of current valid block\n"
    "\n"
    "   Version 1.0\n";

// What -d prints for "two": the second block's records in stored order, duplicates included.
// Spaces right after the equals sign are dropped, but a tab and trailing spaces stay, so " sp =
// \tx " becomes " sp =\tx ". "empty=" has no value and does not appear.
const char* const dumpOfTwo =
    "bootcmd=run net\n sp =\tx \nip=10.0.0.2\nip=dup\nCase=upper\n";

struct Row {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  // Expected text, with @name marks allowed; the whole string "@dirread" is a marker for a message
  // that Outcome builds at run time.
  std::string err;
  int status;
};

// Without -n, a missing name is reported on stderr and the status stays 0. With -n, only the first
// name counts: "bootcmd", "nope" prints "run net" without a newline and never mentions "nope",
// while "nope", "ip" gives status 1.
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
    {"DirectoryCannotBeReadWhole", {"@dir"}, "", "@dirread", 15},
    {"EmptyDump", {"@empty", "a"}, "", "Warning: No valid enviroment parameter data found\n", 16},
    {"ShortDump", {"-d", "@short"}, "", "Warning: No valid enviroment parameter data found\n", 16},
    {"ErasedDump", {"-v", "@erased"}, "", "Warning: No valid enviroment parameter data found\n", 16},
    {"NothingAskedStatusOnly", {"@two"}, "", "", 0},
    {"Verbose", {"-v", "@two"}, "",
     "Info: Enviroment layout is version 1 at offset 0x00000000\n"
     "Info: Enviroment layout is version 2 at offset 0x00020000\n", 0},
    {"NamesInOrderMissingOnStderr", {"@two", "ip", "nope", "bootcmd", "ip"},
     "ip=10.0.0.2\nbootcmd=run net\nip=10.0.0.2\n", "Enviroment parameter 'nope' not found\n", 0},
    {"OptionsAfterPositionals", {"@two", " sp ", "-v"}, " sp =\tx \n",
     "Info: Enviroment layout is version 1 at offset 0x00000000\n"
     "Info: Enviroment layout is version 2 at offset 0x00020000\n", 0},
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

class Bootvars : public testing::TestWithParam<Row> {
 protected:
  // gtest calls this once before the suite's first test, so the tests share these files and must
  // not change them. Nothing is created under the name "none", which keeps @none a path that
  // cannot be opened.
  static void SetUpTestSuite() {
    dir = testsupport::makeTempDir();
    for (const auto& d : dumps()) testsupport::writeFile(dir + "/" + d.name, d.bytes);
    mkdir((dir + "/dir").c_str(), 0755);
  }
  // Replaces each '@' and the letters and digits after it with a path in dir. With dir "/tmp/t",
  // "Can't open '@none' file" becomes "Can't open '/tmp/t/none' file"; the closing quote ends the
  // name.
  static std::string expand(std::string text) {
    std::size_t at;
    // The search restarts at the beginning after each replacement, so the loop ends only if dir
    // itself contains no '@'.
    while ((at = text.find('@')) != std::string::npos) {
      std::size_t end = at + 1;
      while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
      text.replace(at, end - at, dir + "/" + text.substr(at + 1, end - at - 1));
    }
    return text;
  }
  static std::string dir;
};
std::string Bootvars::dir;

TEST_P(Bootvars, Outcome) {
  const Row& row = GetParam();
  std::vector<std::string> args;
  for (const auto& a : row.args) args.push_back(expand(a));
  const auto r = run(BOOTVARS_PATH, args);
  std::string err = expand(row.err);
  // Tests the raw row text, because expand has already turned the marker in err into a path.
  if (row.err == "@dirread") {
    // A directory opens but cannot be read; the size shown is the directory's.
    struct stat st {};
    // A directory's size depends on the file system, so the expected message cannot be a constant
    // in the table.
    stat((dir + "/dir").c_str(), &st);
    err = "Error: Can't read all data (0 of " + std::to_string(st.st_size) + ")\n";
  }
  testsupport::expectRun(r, {row.status, expand(row.out), err}, row.name);
}

// The empty first argument leaves the suite name without an instantiation prefix.
INSTANTIATE_TEST_SUITE_P(, Bootvars, testing::ValuesIn(rows),
                         testsupport::RowName());

TEST(BootvarsFiles, VeryLongArguments) {
  const std::string dir = testsupport::makeTempDir();
  const std::string path = dir + "/env";
  testsupport::writeFile(path, blockV1({"a=1"}));
  const std::string longName(100000, 'n');
  // The existing name comes after the missing one, so its output shows that the lookup goes on
  // after a miss.
  auto r = run(BOOTVARS_PATH, {path, longName, "a"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "a=1\n");
  // Comparing inside EXPECT_TRUE makes a failure print describe(r) in place of gtest's own listing
  // of both 100000-character strings.
  EXPECT_TRUE(r.err == "Enviroment parameter '" + longName + "' not found\n") << describe(r);

  // A single 5000-character component is beyond what Linux accepts in a path, so the open fails,
  // and the message must still carry the path uncut.
  const std::string longPath = dir + "/" + std::string(5000, 'p');
  r = run(BOOTVARS_PATH, {longPath});
  EXPECT_EQ(r.status, 12) << describe(r);
  EXPECT_TRUE(r.err == "Error: Can't open '" + longPath + "' file\n") << describe(r);
}

// Sizes are signed 32-bit: a dump past 2 GiB is refused, never wrapped to a
// small size (2^32 + 256 KiB would wrap to a whole valid two-block dump).
TEST(BootvarsFiles, SparseDumpsBeyondTwoGiB) {
  const std::string dir = testsupport::makeTempDir();
  // 2^31 is the first size that a signed 32-bit integer cannot hold. The second size is
  // 4295229440, whose low 32 bits are 262144, exactly two blocks.
  for (const unsigned long long size : {1ULL << 31, (1ULL << 32) + 2 * blockSize}) {
    const std::string path = dir + "/sparse";
    // Both blocks are valid, so a wrapped size would make -d print a record and the empty-output
    // check would fail.
    testsupport::writeFile(path, blockV1({"a=1"}) + blockV1({"b=2"}));
    // Extending with truncate leaves a hole, so the huge file takes up little disk space.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    const auto r = run(BOOTVARS_PATH, {"-d", path});
    EXPECT_EQ(r.status, 14) << size << ": " << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Can't allocate memory for data\n");
  }
}

// A FIFO has no size: it must neither block the open nor be waited on.
TEST(BootvarsFiles, FifoWithoutWriterIsNoDump) {
  const std::string fifo = testsupport::makeTempDir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions options;
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here; the time
  // limit keeps such a wait from hanging the test run.
  options.timeoutSeconds = 20;
  const auto r = run(BOOTVARS_PATH, {fifo}, options);
  EXPECT_EQ(r.status, 16) << describe(r);
  EXPECT_EQ(r.err, "Warning: No valid enviroment parameter data found\n");
}

}  // namespace

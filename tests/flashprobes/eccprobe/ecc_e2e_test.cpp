// The program as scripts run it: dumps from a file, through a pipe in one
// write and in small pieces; the help; standard input that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ecccases.h"
#include "feed.h"
#include "rowname.h"
#include "run.h"

namespace {

using testsupport::describe;
using testsupport::Feed;
using testsupport::feedNames;
using testsupport::RunOptions;
using testsupport::StdinMode;

// Compared with the whole of standard output, so spacing and the final newline count. The numbers
// listed are the exit statuses the tests below expect.
const char* const help =
    "eccprobe version 1.0\n"
    "   reads from stdin binary data (with oob)\n"
    "   returns\n"
    "      0: ECC code is hamming\n"
    "      1: ECC code is BCH8\n"
    "      2: ECC code is other\n"
    "      3: ECC code is undefined\n"
    "      4: EEC code is inconsistent\n"
    "      5: I/O error\n";

// Sizes that cut records inside the page, inside the OOB and across records.
const std::vector<std::size_t> pieces = {1, 7, 64, 2048, 13, 2111, 500, 4096, 3};

// Fixes the piece sizes, so callers choose only the input and the way it is fed.
RunOptions feedOptions(const std::string& input, Feed feed) {
  return testsupport::feedOptions(input, feed, pieces);
}

// Pairs each dump with each way of feeding it; the expected status depends on the dump alone, not
// on how the bytes arrive.
class EccProgram : public testing::TestWithParam<std::tuple<ecccases::Case, Feed>> {};

// The exit status is the whole answer: both output streams must stay empty.
TEST_P(EccProgram, AnswersInTheStatusAlone) {
  const auto& [row, feed] = GetParam();
  const auto r = testsupport::run(ECCPROBE_PATH, {}, feedOptions(row.input(), feed));
  EXPECT_EQ(r.status, row.status) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Joins the names of the dump and the feed with an underscore. The feed's enum value is the index
// into feedNames, so the two must keep the same order.
std::string feedName(const testing::TestParamInfo<std::tuple<ecccases::Case, Feed>>& test) {
  return std::string(std::get<0>(test.param).name) + "_" + feedNames[static_cast<int>(std::get<1>(test.param))];
}

INSTANTIATE_TEST_SUITE_P(Dumps, EccProgram,
                         testing::Combine(testing::ValuesIn(ecccases::cases),
                                          testing::Values(Feed::File, Feed::Pipe, Feed::PipePieces)),
                         feedName);

// The name labels the test, and help says whether these arguments must print the help or let the
// probe run as if none were given.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  bool help;
};

// Help needs exactly one argument that is exactly "-v". The other rows miss by count, order, case,
// a trailing space, emptiness or length.
const ArgumentCase argumentCases[] = {
    {"VAlone", {"-v"}, true},
    {"None", {}, false},
    {"VTwice", {"-v", "-v"}, false},
    {"VThenOther", {"-v", "dump.bin"}, false},
    {"OtherThenV", {"dump.bin", "-v"}, false},
    {"H", {"-h"}, false},
    {"VUpperCase", {"-V"}, false},
    {"VWithSpace", {"-v "}, false},
    {"Empty", {""}, false},
    {"TwoEmpty", {"", ""}, false},
    {"VeryLong", {std::string(100000, 'v')}, false},
};

class EccArguments : public testing::TestWithParam<ArgumentCase> {};

// Help exits with 0, which is also the answer for hamming. Input that answers 2 therefore
// separates a help run from a probe run by status alone.
TEST_P(EccArguments, HelpOnlyForASoleV) {
  // Programmed pages of the "other" class: a run of the probe answers 2.
  const auto r = testsupport::runWithInput(ECCPROBE_PATH, GetParam().args,
                                           nanddump::dump(nanddump::repeat(nanddump::Page::Other, 2)));
  if (GetParam().help) {
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, help);
  } else {
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, EccArguments, testing::ValuesIn(argumentCases),
                         testsupport::RowName());

TEST(EccUnreadableInput, ClosedStandardInputIsAnIoError) {
  RunOptions options;
  options.stdinMode = StdinMode::Closed;
  const auto r = testsupport::run(ECCPROBE_PATH, {}, options);
  EXPECT_EQ(r.status, 5) << describe(r);
  // The joined text is empty only if both streams are.
  EXPECT_EQ(r.out + r.err, "");
}

// Opening a directory for reading succeeds, so unlike the closed case the program has a valid
// descriptor and the failure comes from the read itself.
TEST(EccUnreadableInput, DirectoryOnStandardInputIsAnIoError) {
  RunOptions options;
  options.stdinMode = StdinMode::File;
  options.stdinPath = testsupport::makeTempDir();  // reads fail with EISDIR
  const auto r = testsupport::run(ECCPROBE_PATH, {}, options);
  EXPECT_EQ(r.status, 5) << describe(r);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace

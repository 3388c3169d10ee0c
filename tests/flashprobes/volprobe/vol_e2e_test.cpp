// The program as scripts run it: flash contents from a file, through a pipe in
// one write and in small pieces; the help; standard input that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "feed.h"
#include "rowname.h"
#include "run.h"
#include "volcases.h"

namespace {

using testsupport::describe;
using testsupport::Feed;
using testsupport::feedNames;
using testsupport::RunOptions;
using testsupport::StdinMode;

// Compared with standard output as a whole, so every space and the final newline count.
const char* const help =
    "volprobe version 1.0\n"
    "   reads from stdin binary data\n"
    "   returns exit code 0 if binary is a jffs2 file system\n";

// Sizes that cut groups of 8 and the magic's two bytes apart.
const std::vector<std::size_t> pieces = {1, 3, 13, 2, 509, 8, 4093, 7};

RunOptions feedOptions(const std::string& input, Feed feed) {
  return testsupport::feedOptions(input, feed, pieces);
}

// The parameter pairs one stream row with one way of feeding it.
class VolProgram : public testing::TestWithParam<std::tuple<volcases::Case, Feed>> {};

// The answer may show in the exit status only, so any output at all fails the test. The checks are
// EXPECTs, so a wrong status doesn't hide what the program printed.
TEST_P(VolProgram, AnswersInTheStatusAlone) {
  const auto& [row, feed] = GetParam();
  const auto r = testsupport::run(VOLPROBE_PATH, {}, feedOptions(row.input(), feed));
  EXPECT_EQ(r.status, row.status) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The feed has to be part of the name: each row runs once per feed, and googletest needs unique
// names within a suite. feedNames is indexed by the enum's value, so its order must follow Feed.
std::string feedName(const testing::TestParamInfo<std::tuple<volcases::Case, Feed>>& test) {
  return std::string(std::get<0>(test.param).name) + "_" + feedNames[static_cast<int>(std::get<1>(test.param))];
}

// Combine gives every row with each of the three feeds.
INSTANTIATE_TEST_SUITE_P(Contents, VolProgram,
                         testing::Combine(testing::ValuesIn(volcases::cases),
                                          testing::Values(Feed::File, Feed::Pipe, Feed::PipePieces)),
                         feedName);

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  bool help;
};

// Both the count and the exact text of the arguments matter: "-v" twice or beside a file name is
// no request for help, nor is "-V".
const ArgumentCase argumentCases[] = {
    {"VAlone", {"-v"}, true},
    {"None", {}, false},
    {"VTwice", {"-v", "-v"}, false},
    {"VThenOther", {"-v", "flash.bin"}, false},
    {"OtherThenV", {"flash.bin", "-v"}, false},
    {"H", {"-h"}, false},
    {"VUpperCase", {"-V"}, false},
    {"Empty", {""}, false},
    {"TwoEmpty", {"", ""}, false},
    {"VeryLong", {std::string(100000, 'v')}, false},
};

class VolArguments : public testing::TestWithParam<ArgumentCase> {};

// The input is an image the probe accepts, so the status is 0 with or without the help, and only
// standard output tells the two apart. The next test covers the status.
TEST_P(VolArguments, HelpOnlyForASoleV) {
  const auto r = testsupport::runWithInput(VOLPROBE_PATH, GetParam().args,
                                           volcases::jffs2(volcases::Image::Little));
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, GetParam().help ? help : "");
  EXPECT_EQ(r.err, "");
}

// With an image that gives 1, the status shows whether the probe really ran: 0 can come only from
// the help here.
TEST_P(VolArguments, ProbeRunsUnlessHelp) {
  // Not a file system: only the help gives 0.
  const auto r = testsupport::runWithInput(VOLPROBE_PATH, GetParam().args,
                                           volcases::jffs2(volcases::Image::Big));
  EXPECT_EQ(r.status, GetParam().help ? 0 : 1) << describe(r);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, VolArguments, testing::ValuesIn(argumentCases),
                         testsupport::RowName());

// An unreadable input must give the same status as a stream that is not a file system, and no
// message.
TEST(VolUnreadableInput, ClosedStandardInputAnswersNo) {
  RunOptions options;
  options.stdinMode = StdinMode::Closed;
  const auto r = testsupport::run(VOLPROBE_PATH, {}, options);
  EXPECT_EQ(r.status, 1) << describe(r);
  // The joined string is empty only if both outputs are.
  EXPECT_EQ(r.out + r.err, "");
}

// Unlike the closed case, the descriptor is valid here and the failure comes from the read itself.
TEST(VolUnreadableInput, DirectoryOnStandardInputAnswersNo) {
  RunOptions options;
  options.stdinMode = StdinMode::File;
  options.stdinPath = testsupport::makeTempDir();  // reads fail with EISDIR
  const auto r = testsupport::run(VOLPROBE_PATH, {}, options);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace

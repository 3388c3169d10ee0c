// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Both probes as scripts run them: one table of command lines and one of
// standard input that cannot be read, for each probe; and a few inputs each
// through a file, a pipe, a pipe in pieces and a non-blocking pipe whose
// writer starts late (the answer of a blocking read, not a failed read). That
// no split of the stream changes an answer is shown for every row in-process
// and by the fuzzers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "eccprobe/ecccases.h"
#include "expect.h"
#include "feed.h"
#include "rowname.h"
#include "run.h"
#include "volprobe/volcases.h"

namespace {

using testsupport::Feed;
using testsupport::operator<<;
using testsupport::RunOptions;
using testsupport::StdinMode;

struct Probe {
  const char* name;
  const char* path;
  const char* help;
  // An input the probe answers with `answer`, never 0, so that a run of the
  // probe and the help differ in the status as well as on standard output.
  std::string input;
  int answer;
  int unreadable;  // the answer when standard input cannot be read
  // Piece sizes for the pipe feed, cutting where the probe's format is cut.
  std::vector<std::size_t> pieces;
};

const Probe& eccprobe() {
  static const Probe probe{
      "Eccprobe",
      ECCPROBE_PATH,
      "eccprobe version 1.0\n"
      "   reads from stdin binary data (with oob)\n"
      "   returns\n"
      "      0: ECC code is hamming\n"
      "      1: ECC code is BCH8\n"
      "      2: ECC code is other\n"
      "      3: ECC code is undefined\n"
      "      4: EEC code is inconsistent\n"
      "      5: I/O error\n",
      nanddump::dump(nanddump::repeat(nanddump::Page::Other, 2)),
      2,
      5,
      // inside the page, inside the OOB and across records
      {1, 7, 64, 2048, 13, 2111, 500, 4096, 3},
  };
  return probe;
}

const Probe& volprobe() {
  static const Probe probe{
      "Volprobe",
      VOLPROBE_PATH,
      "volprobe version 1.0\n"
      "   reads from stdin binary data\n"
      "   returns exit code 0 if binary is a jffs2 file system\n",
      std::string("\x19\x85\xE0\x01", 4),  // the magic stored big-endian
      1,
      1,
      // groups of 8 and the magic's two bytes apart
      {1, 3, 13, 2, 509, 8, 4093, 7},
  };
  return probe;
}

// Only "-v" alone asks for the help; any other arguments are ignored.
struct ArgumentRow {
  const char* name;
  std::vector<std::string> args;
  bool help;
};

const ArgumentRow argumentRows[] = {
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

// One row of a table for one probe.
template <class Row>
struct ProbeCase {
  std::string name;
  const Probe* probe;
  const Row* row;
};

template <class Row, std::size_t count>
std::vector<ProbeCase<Row>> forEachProbe(const Row (&rows)[count]) {
  std::vector<ProbeCase<Row>> cases;
  for (const Probe* probe : {&eccprobe(), &volprobe()})
    for (const Row& row : rows)
      cases.push_back({std::string(probe->name) + "_" + row.name, probe, &row});
  return cases;
}

class ProbeArguments : public testing::TestWithParam<ProbeCase<ArgumentRow>> {};

TEST_P(ProbeArguments, HelpOnlyForASoleV) {
  const auto& c = GetParam();
  const Probe& probe = *c.probe;
  const auto result = testsupport::runWithInput(probe.path, c.row->args, probe.input);
  if (c.row->help)
    testsupport::expectRun(result, {0, probe.help, ""}, c.name);
  else
    testsupport::expectRun(result, {probe.answer, "", ""}, c.name);
}

// Started with standard output closed (`>&-`), as a daemon may start a probe:
// the same status, and still nothing on standard error.
TEST_P(ProbeArguments, SameStatusWithStandardOutputClosed) {
  const auto& c = GetParam();
  RunOptions options;
  options.input = c.probe->input;
  options.closeStdout = true;
  testsupport::expectRun(testsupport::run(c.probe->path, c.row->args, options),
                         {c.row->help ? 0 : c.probe->answer, "", ""}, c.name);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ProbeArguments,
                         testing::ValuesIn(forEachProbe(argumentRows)), testsupport::RowName());

struct UnreadableRow {
  const char* name;
  StdinMode mode;  // File: a directory, whose reads fail with EISDIR
};

const UnreadableRow unreadableRows[] = {
    {"Closed", StdinMode::Closed},
    {"Directory", StdinMode::File},
};

class ProbeUnreadableInput : public testing::TestWithParam<ProbeCase<UnreadableRow>> {};

TEST_P(ProbeUnreadableInput, AnswersWithoutAWord) {
  const auto& c = GetParam();
  RunOptions options;
  options.stdinMode = c.row->mode;
  if (c.row->mode == StdinMode::File) options.stdinPath = testsupport::makeTempDir();
  testsupport::expectRun(testsupport::run(c.probe->path, {}, options),
                         {c.probe->unreadable, "", ""}, c.name);
}

INSTANTIATE_TEST_SUITE_P(StandardInput, ProbeUnreadableInput,
                         testing::ValuesIn(forEachProbe(unreadableRows)), testsupport::RowName());

// The rows of the stream tables marked for it, through each feed.
struct FeedCase {
  std::string name;
  const Probe* probe;
  const probecases::StreamCase* stream;
  Feed feed;
};

template <std::size_t count>
void addFeedCases(std::vector<FeedCase>& cases, const Probe& probe,
                  const probecases::StreamCase (&streams)[count]) {
  for (const auto& stream : streams) {
    if (!stream.endToEnd) continue;
    for (Feed feed : {Feed::File, Feed::Pipe, Feed::PipePieces, Feed::LateNonBlockingPipe})
      cases.push_back({std::string(probe.name) + "_" + stream.name + "_" +
                           testsupport::feedNames[static_cast<int>(feed)],
                       &probe, &stream, feed});
  }
}

std::vector<FeedCase> feedCases() {
  std::vector<FeedCase> cases;
  addFeedCases(cases, eccprobe(), ecccases::cases);
  addFeedCases(cases, volprobe(), volcases::cases);
  return cases;
}

class ProbeFeeds : public testing::TestWithParam<FeedCase> {};

TEST_P(ProbeFeeds, AnswerInTheStatusAlone) {
  const FeedCase& c = GetParam();
  const RunOptions options =
      testsupport::feedOptions(c.stream->input(), c.feed, c.probe->pieces);
  testsupport::expectRun(testsupport::run(c.probe->path, {}, options),
                         {c.stream->status, "", ""}, c.name);
}

INSTANTIATE_TEST_SUITE_P(Streams, ProbeFeeds, testing::ValuesIn(feedCases()),
                         testsupport::RowName());

double childrenCpuSeconds() {
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(children.ru_utime) + seconds(children.ru_stime);
}

// A non-blocking standard input whose writer starts two seconds late: the
// probe waits for it idle, as a blocking read would, and answers. A bound on
// the CPU the probe takes meanwhile, not on its speed: a probe that tried
// again and again would take the two seconds' worth.
const Probe* const lateProbes[] = {&eccprobe(), &volprobe()};

class ProbeLateInput : public testing::TestWithParam<const Probe*> {};

TEST_P(ProbeLateInput, WaitsIdle) {
  const Probe& probe = *GetParam();
  RunOptions options = testsupport::feedOptions(probe.input, Feed::LateNonBlockingPipe, {});
  options.lateMs = 2000;
  const double before = childrenCpuSeconds();
  const testsupport::RunResult result = testsupport::run(probe.path, {}, options);
  const double cpuSeconds = childrenCpuSeconds() - before;
  testsupport::expectRun(result, {probe.answer, "", ""}, probe.name);
  // Valgrind's own start takes more than the bound.
  if (!testsupport::underValgrind()) {
    EXPECT_LT(cpuSeconds, 0.5) << probe.name << ": CPU seconds";
  }
}

INSTANTIATE_TEST_SUITE_P(StandardInput, ProbeLateInput, testing::ValuesIn(lateProbes),
                         [](const testing::TestParamInfo<const Probe*>& row) {
                           return std::string(row.param->name);
                         });

}  // namespace

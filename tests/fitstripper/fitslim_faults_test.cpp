// Failing storage: a preloaded library makes one seek, read, write, flush,
// truncate, close or status query on the image fail, and each failure must end
// with its own message and status, never with the success line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fitimage.h"
#include "run.h"

using namespace fitimage;
using testsupport::describe;
using testsupport::readFile;
using testsupport::RunResult;

namespace {

// Where in the image a call happens; resolved against the sample's layout.
enum class Where {
  anywhere,         // the first call of its kind
  header,           // offset 0
  structStart,
  rootName,         // the root node's name word
  stringsStart,     // the first property's name
  firstValueEnd,    // after the first property's value
  dataLength,
  dataNameOffset,
  dataValue,        // where the tail is written to
  dataValueEnd,     // where the tail is read from
  secondWrite,      // the second chunk of the tail
  secondRead,
};

struct FaultCase {
  const char* name;
  const char* kind;
  Where where;
  int status;
  const char* message;
  bool imageUnchanged;  // the failure comes before anything is written
};

const char* const readDword = "Error: Read dword from image of '%s' file\n";
const char* const seekOnImage = "Error: Set position failure on image of '%s' file\n";

const FaultCase faultCases[] = {
    {"Stat", "stat", Where::anywhere, 4, "Error: Can't stat '%s' file\n", true},
    {"HeaderRead", "read", Where::header, 5, "Error: Can't parse header of '%s' file\n", true},
    {"StructSeek", "seek", Where::structStart, 7, seekOnImage, true},
    {"TokenRead", "read", Where::structStart, 8, readDword, true},
    {"NodeNameRead", "read", Where::rootName, 9, readDword, true},
    {"LengthRead", "read", Where::dataLength, 11, readDword, true},
    {"NameOffsetRead", "read", Where::dataNameOffset, 12, readDword, true},
    {"NameSeek", "seek", Where::stringsStart, 13, seekOnImage, true},
    {"SeekPastValue", "seek", Where::firstValueEnd, 25, "Error: Set position failure of '%s' file\n", true},
    {"MoveReadSeek", "seek", Where::dataValueEnd, 15, seekOnImage, true},
    {"MoveRead", "read", Where::dataValueEnd, 16, "Error: Read chunk failure on image of '%s' file\n", true},
    {"MoveWriteSeek", "seek", Where::dataValue, 17, seekOnImage, true},
    {"MoveWrite", "write", Where::dataValue, 18, "Error: Write chunk failure on image of '%s' file\n", true},
    {"SecondMoveReadSeek", "seek", Where::secondRead, 15, seekOnImage, false},
    {"SecondMoveRead", "read", Where::secondRead, 16, "Error: Read chunk failure on image of '%s' file\n", false},
    {"SecondMoveWriteSeek", "seek", Where::secondWrite, 17, seekOnImage, false},
    {"SecondMoveWrite", "write", Where::secondWrite, 18, "Error: Write chunk failure on image of '%s' file\n", false},
    {"LengthSeek", "seek", Where::dataLength, 20, seekOnImage, false},
    {"LengthWrite", "write", Where::dataLength, 21, "Error: Write size failure on image of '%s' file\n", false},
    {"HeaderSeek", "seek", Where::header, 22, seekOnImage, false},
    {"HeaderWrite", "write", Where::header, 23, "Error: Write header failure on image of '%s' file\n", false},
    {"Truncate", "truncate", Where::anywhere, 24, "Error: Truncate failure on image of '%s' file\n", false},
    {"Flush", "flush", Where::anywhere, 26, "Error: Flush failure on image of '%s' file\n", false},
    {"Close", "close", Where::anywhere, 26, "Error: Flush failure on image of '%s' file\n", false},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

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

class Faults : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    FdtBuilder b;
    b.beginNode("");
    const std::uint64_t first = b.property("description", "tiny");
    b.beginNode("k");
    const std::uint64_t data = b.property("data", randomBytes(70000, 21));
    b.property("filler", randomBytes(70000, 22));  // a tail of two chunks
    b.endNode().endNode().token(9);
    const BuiltImage built = build(b);
    image = built.bytes();
    const std::uint64_t s = built.structOffset, value = s + data;
    positions = {{Where::header, 0},
                 {Where::structStart, s},
                 {Where::rootName, s + 4},
                 {Where::stringsStart, getBe32(image, off_dt_strings)},
                 {Where::firstValueEnd, s + first + 4},
                 {Where::dataLength, value - 8},
                 {Where::dataNameOffset, value - 4},
                 {Where::dataValue, value},
                 {Where::dataValueEnd, value + 70000},
                 {Where::secondWrite, value + 65536},
                 {Where::secondRead, value + 70000 + 65536}};
    testsupport::writeFile(path, image);
  }

  RunResult strip(std::vector<std::string> env) {
    env.push_back(std::string("LD_PRELOAD=") + FAULT_LIBRARY_PATH);
    testsupport::RunOptions options;
    options.extraEnv = env;
    return testsupport::run(FITSLIM_PATH, {"-p", "0", path}, options);
  }

  // The ordinal among calls of `kind` of the first call at `where`.
  long ordinal(const std::vector<Call>& calls, const std::string& kind, Where where) {
    for (const Call& call : calls) {
      if (call.kind != kind) continue;
      if (where == Where::anywhere) return call.n;
      for (const auto& p : positions)
        if (p.first == where && static_cast<std::uint64_t>(call.position) == p.second) return call.n;
    }
    return 0;
  }

  std::string dir = testsupport::makeTempDir();
  std::string path = dir + "/image.itb";
  std::string image;
  std::vector<std::pair<Where, std::uint64_t>> positions;
};

TEST_P(Faults, EndWithTheirStatusAndNoSuccessLine) {
  const FaultCase& c = GetParam();
  const std::string log = dir + "/calls.log";
  const RunResult clean = strip({"FITSLIM_FAULT_LOG=" + log});
  ASSERT_EQ(clean.status, 0) << describe(clean);
  const std::vector<Call> calls = readLog(log);
  ASSERT_FALSE(calls.empty()) << "the fault library was not loaded";
  const long n = ordinal(calls, c.kind, c.where);
  ASSERT_GT(n, 0) << "no " << c.kind << " call at the wanted place";

  testsupport::writeFile(path, image);
  const RunResult r = strip({"FITSLIM_FAULT=" + std::string(c.kind) + ":" + std::to_string(n)});
  EXPECT_EQ(r.status, c.status) << describe(r);
  std::string message = c.message;
  message.replace(message.find("%s"), 2, path);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(r.out.find("Successfully"), std::string::npos) << r.out;
  if (c.imageUnchanged) {
    EXPECT_TRUE(readFile(path) == image) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Faults, testing::ValuesIn(faultCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

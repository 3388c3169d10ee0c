// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim's command line, header checks and bad inputs, end to end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

// The whole text expected for -h. GiveTheirOutcome also compares a row's output with it to tell
// help rows from removals, since both end with status 0.
const char* const usage =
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

// One small image whose single "data" value (index 0) is just large enough
// to be removed: the structure block starts at 56 and the value at 116.
struct Layout {
  std::size_t valueAt = 0;  // file position of the value
  // Counted from the start of the structure block, not of the file: 60 + 65540 = 65600. Rows that
  // shrink size_dt_struct use it to end the block at or just before the value's end.
  std::size_t structSizeToValueEnd = 0;
};

// The value's offset in the structure is 8 (root) + 16 (description) + 12 (images) + 12 (kernel) +
// 12 (property words) = 60, so it lies at 56 + 60 = 116 in the file and ends at 65656. Behind it
// come four tokens (16 bytes) and the two names (17 bytes), a tail of 33 and a file of 65689
// bytes. Expected outputs below contain these numbers, so a change here must be carried into them.
std::string sampleImage(Layout& layout) {
  FdtBuilder b;
  b.beginNode("");
  b.property("description", std::string("cli") + '\0');
  b.beginNode("images").beginNode("kernel");
  // 65540 is a multiple of 4, so the value has no padding and its length equals the bytes removed.
  const std::uint64_t value = b.property("data", randomBytes(65540, 1));
  b.endNode().endNode().endNode().token(9);
  const BuiltImage image = build(b);
  layout.valueAt = static_cast<std::size_t>(image.structOffset + value);
  layout.structSizeToValueEnd = static_cast<std::size_t>(value + 65540);
  return image.bytes();
}

// The search resumes behind the inserted text, so a replacement that contains from is not expanded
// again. from must not be empty, or the loop would never end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// 5005 characters, above Linux's PATH_MAX of 4096, so opening it fails whatever the file system
// holds.
const std::string longName = "/tmp/" + std::string(5000, 'n');

// What the placeholders are filled from. image holds the bytes as they were before the run, since
// the program reports the sizes it found, not those it leaves.
struct Expanded {
  std::string path;
  std::string image;
};

// {image}: the image's path; {filesize}: its Filesize line; {long}: a path
// far longer than any the system accepts.
std::string expand(const std::string& text, const Expanded& e) {
  std::string out = replaceAll(text, "{image}", e.path);
  // The Filesize line is made from header fields, so an image shorter than the 40-byte header
  // leaves the placeholder as it is. Rows for such images must not use it.
  if (e.image.size() >= 40) out = replaceAll(out, "{filesize}", Trace().filesize(e.image).text);
  // totalsize occupies bytes 4 to 7, hence the limit of 8; a shorter image gives 0 instead of an
  // exception from getBe32.
  out = replaceAll(out, "{totalsize}", std::to_string(e.image.size() >= 8 ? getBe32(e.image, totalsize) : 0));
  out = replaceAll(out, "{size}", std::to_string(e.image.size()));
  return replaceAll(out, "{long}", longName);
}

const char* const removed = "{filesize}Successfully steal 65540 bytes on container 0\n";

// What -v shows of the sample image's walk up to its value.
const std::string sampleWalk = Trace()
                                   .node(0, 0, "")
                                   .property("description", 4)
                                   .node(0, 1, "images")
                                   .node(0, 2, "kernel")
                                   .property("data", 65540)
                                   .found()
                                   .text;

// args, out and err may hold placeholders, which the test expands once the image exists. out is a
// std::string because some rows join it from several pieces.
struct ArgumentCase {
  const char* name;
  std::vector<const char*> args;
  std::string out;
  const char* err;
  int status;
};

// The rows use usage, removed and sampleWalk while the table is initialised, so those must stay
// defined above it. Status 255 stands for a run that got through the header checks but removed
// nothing, dry runs included. A missing index is reported before the file is opened, except with
// -d, which needs none. As the last argument, -p has no value to take and counts as the file name.
// VerboseRemoval's numbers come from sampleImage: value at 116, tail from 65656, 33 bytes long.
const ArgumentCase argumentCases[] = {
    {"HelpAlone", {"-h"}, usage, "", 0},
    {"HelpAfterEverything", {"-v", "-p", "0", "{image}", "-h"}, usage, "", 0},
    {"HelpWithoutFile", {"-p", "1", "-h"}, usage, "", 0},
    {"NoArguments", {}, "", "Input file name is not given\n", 1},
    {"OptionsOnly", {"-v", "-d", "-p", "0"}, "", "Input file name is not given\n", 1},
    {"NoIndex", {"{image}"}, "", "Index of subimage is not given\n", 2},
    {"NoIndexFileNotOpened", {"/nonexistent/image"}, "", "Index of subimage is not given\n", 2},
    {"NegativeIndex", {"-p", "-3", "{image}"}, "", "Index of subimage is not given\n", 2},
    {"IndexOptionLastIsFileName", {"-p"}, "", "Index of subimage is not given\n", 2},
    {"IndexOptionLastDry", {"-d", "-p"}, "", "Error: Can't open '-p' file\n", 3},
    {"IndexTextWithoutDigitsIsZero", {"-p", "abc", "{image}"}, removed, "", 0},
    {"IndexTakesDashV", {"-p", "-v", "{image}"}, removed, "", 0},
    {"IndexTakesDashH", {"-p", "-h", "{image}"}, removed, "", 0},
    {"IndexWithSpaceAndSign", {"-p", " +0", "{image}"}, removed, "", 0},
    {"IndexEmptyIsZero", {"-p", "", "{image}"}, removed, "", 0},
    {"IndexRepeatedLastWins", {"-p", "7", "{image}", "-p", "0"}, removed, "", 0},
    {"IndexBeyondCount", {"-p", "1", "{image}"}, "{filesize}", "", 255},
    {"IndexHuge", {"-p", "99999999999999999999", "{image}"}, "{filesize}", "", 255},
    {"IndexHugeNegative", {"-p", "-99999999999999999999", "{image}"}, "",
     "Index of subimage is not given\n", 2},
    {"SecondFileIgnored", {"-p", "0", "{image}", "/nonexistent/image"}, removed, "", 0},
    {"FirstFileUsed", {"-p", "0", "/nonexistent/image", "{image}"}, "",
     "Error: Can't open '/nonexistent/image' file\n", 3},
    {"UnknownOptionIsFileName", {"-x", "-p", "0", "{image}"}, "", "Error: Can't open '-x' file\n", 3},
    {"EmptyFileName", {""}, "", "Index of subimage is not given\n", 2},
    {"EmptyFileNameWithIndex", {"-p", "0", ""}, "", "Error: Can't open '' file\n", 3},
    {"LongFileName", {"-p", "0", "{long}"}, "", "Error: Can't open '{long}' file\n", 3},
    {"DryWithoutIndex", {"-d", "{image}"}, "{filesize}", "", 255},
    {"DryVerboseFindsButKeeps", {"-d", "-v", "-p", "0", "{image}"}, "{filesize}" + sampleWalk, "", 255},
    {"VerboseRemoval", {"-v", "-p", "0", "{image}"},
     "{filesize}" + sampleWalk + Trace().removal(116, 65656, 33).stolen(65540, 0).text, "", 0},
};

class Arguments : public testing::TestWithParam<ArgumentCase> {};

// Each row gets its own folder and a fresh image, because a removal changes the file.
TEST_P(Arguments, GiveTheirOutcome) {
  const ArgumentCase& c = GetParam();
  Layout layout;
  // The image is kept in memory as well, as the reference for both the expected text and the check
  // of the file afterwards.
  Expanded e{testsupport::makeTempDir() + "/image.itb", sampleImage(layout)};
  testsupport::writeFile(e.path, e.image);
  std::vector<std::string> args;
  for (const char* arg : c.args) args.push_back(expand(arg, e));
  const RunResult r = testsupport::run(FITSLIM_PATH, args);
  testsupport::expectRun(r, {c.status, expand(c.out, e), expand(c.err, e)}, c.name);
  const std::string after = readFile(e.path);
  // Help also ends with status 0 but must leave the file alone, so its rows go to the comparison
  // branch. A removal leaves 65689 - 65540 = 149 bytes.
  if (c.status == 0 && c.out != usage)
    EXPECT_EQ(after.size(), e.image.size() - 65540);
  else
    EXPECT_EQ(after, e.image) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Arguments, testing::ValuesIn(argumentCases),
                         testsupport::RowName());

// Header and structure damage: each row changes the sample image and runs
// "-p 0" on it.
struct DamageCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; what they need to know
  // about positions comes through layout. The words before the value are its property's: the
  // length at valueAt - 8 and the name offset at valueAt - 4.
  void (*damage)(std::string& image, const Layout& layout);
  const char* out;
  const char* err;
  int status;
};

const char* const readDword = "Error: Read dword from image of '{image}' file\n";
const char* const corruptInternal = "Error: Corrupt fit image (internal) of '{image}' file\n";
// Both numbers are filled in from the damaged image, so the message shows the header's false size
// beside the real one.
const char* const sizeMessage = "Error: Corrupt fit image (size {totalsize}/{size}) of '{image}' file\n";

// Cuts the image and makes the header agree, with an empty strings block at the end.
void cutAt(std::string& image, std::size_t size) {
  // The total size and the strings' end must match the new length, or the run would stop at the
  // header checks as CutShort does. size_dt_struct keeps its old value, so the structure still
  // claims to go on past the cut and the walk runs into the file's end. With the value at 116, a
  // cut to 108 ends the file right after the property token and one to 112 right after its length.
  image.resize(size);
  setBe32(image, totalsize, static_cast<std::uint32_t>(size));
  setBe32(image, off_dt_strings, static_cast<std::uint32_t>(size));
  setBe32(image, size_dt_strings, 0);
}

// The rows also pin the order of the checks: header length, magic, version, file size, strings
// range. MagicBeforeVersion and VersionBeforeSize each break two things and expect the earlier
// message. HeaderOnly does so too, as its strings offset also lies past the end. Rows whose output
// starts with {filesize} pass all of these and fail, or find nothing, in the walk over the
// structure. The status tells apart failures that share a message, such as the read errors 8, 9,
// 11 and 12.
const DamageCase damageCases[] = {
    {"EmptyFile", [](std::string& i, const Layout&) { i.clear(); },
     "", "Error: Can't parse header of '{image}' file\n", 5},
    {"HeaderCutTo39", [](std::string& i, const Layout&) { i.resize(39); },
     "", "Error: Can't parse header of '{image}' file\n", 5},
    {"HeaderOnly", [](std::string& i, const Layout&) { i.resize(40); }, "", sizeMessage, 5},
    {"MagicWrong", [](std::string& i, const Layout&) { setBe32(i, magic, 0xd00dfeee); },
     "", "Error: Invalid fit image format (magic number) of '{image}' file\n", 6},
    {"MagicLittleEndian", [](std::string& i, const Layout&) { setBe32(i, magic, 0xedfe0dd0); },
     "", "Error: Invalid fit image format (magic number) of '{image}' file\n", 6},
    {"MagicBeforeVersion",
     [](std::string& i, const Layout&) { setBe32(i, magic, 0); setBe32(i, version, 16); },
     "", "Error: Invalid fit image format (magic number) of '{image}' file\n", 6},
    {"Version16", [](std::string& i, const Layout&) { setBe32(i, version, 16); },
     "", "Error: Invalid fit image version of '{image}' file\n", 7},
    {"Version18", [](std::string& i, const Layout&) { setBe32(i, version, 18); },
     "", "Error: Invalid fit image version of '{image}' file\n", 7},
    {"VersionBeforeSize",
     [](std::string& i, const Layout&) { setBe32(i, version, 0x11000000); i += "x"; },
     "", "Error: Invalid fit image version of '{image}' file\n", 7},
    {"DataAppended", [](std::string& i, const Layout&) { i += std::string(4, '\0'); },
     "", sizeMessage, 5},
    {"CutShort", [](std::string& i, const Layout&) { i.pop_back(); }, "", sizeMessage, 5},
    {"TotalsizeOneLess",
     [](std::string& i, const Layout&) { setBe32(i, totalsize, getBe32(i, totalsize) - 1); },
     "", sizeMessage, 5},
    {"TotalsizeMaximal", [](std::string& i, const Layout&) { setBe32(i, totalsize, 0xFFFFFFFF); },
     "", sizeMessage, 5},
    {"StringsOnePastEnd",
     [](std::string& i, const Layout&) { setBe32(i, size_dt_strings, getBe32(i, size_dt_strings) + 1); },
     "", "Error: Corrupt fit image (offsets) of '{image}' file\n", 6},
    {"StringsEndWrapsAt2To32",
     [](std::string& i, const Layout&) {
       // 0xFFFFFFF0 + 0x20 is 0x100000010, which cut to 32 bits is 0x10 and would seem to lie
       // inside the file. The expected refusal needs a wider sum.
       setBe32(i, off_dt_strings, 0xFFFFFFF0);
       setBe32(i, size_dt_strings, 0x20);
     },
     "", "Error: Corrupt fit image (offsets) of '{image}' file\n", 6},
    {"StringsAt2To31", [](std::string& i, const Layout&) { setBe32(i, off_dt_strings, 0x80000000); },
     "", "Error: Corrupt fit image (offsets) of '{image}' file\n", 6},
    {"StringsSizeMaximal", [](std::string& i, const Layout&) { setBe32(i, size_dt_strings, 0xFFFFFFFF); },
     "", "Error: Corrupt fit image (offsets) of '{image}' file\n", 6},
    {"StringsEmptyAtEnd",
     [](std::string& i, const Layout&) {
       // An empty block that starts exactly at the file's end is still in range, so the header
       // passes. No property name can be read there, so no value counts as "data" and nothing is
       // removed.
       setBe32(i, off_dt_strings, static_cast<std::uint32_t>(i.size()));
       setBe32(i, size_dt_strings, 0);
     },
     "{filesize}", "", 255},
    {"StructPastEnd", [](std::string& i, const Layout&) { setBe32(i, off_dt_struct, 0xFFFFFFFC); },
     "{filesize}", readDword, 8},
    {"StructAt2To31", [](std::string& i, const Layout&) { setBe32(i, off_dt_struct, 0x80000000); },
     "{filesize}", readDword, 8},
    {"StructAtHeader", [](std::string& i, const Layout&) { setBe32(i, off_dt_struct, 0); },
     "{filesize}", "", 255},
    {"StructSizeZero", [](std::string& i, const Layout&) { setBe32(i, size_dt_struct, 0); },
     "{filesize}", "", 255},
    {"StructEndsInsideValue",
     [](std::string& i, const Layout& l) {
       // The block is made to end at 65596, four bytes before the value does, so the value no
       // longer fits in it.
       setBe32(i, size_dt_struct, static_cast<std::uint32_t>(l.structSizeToValueEnd - 4));
     },
     "{filesize}", corruptInternal, 14},
    {"StructEndsWithValue",
     [](std::string& i, const Layout& l) {
       // The limit itself: a value that ends exactly with the block at 65600 is accepted and
       // removed, though the end tokens now lie outside the block's stated size.
       setBe32(i, size_dt_struct, static_cast<std::uint32_t>(l.structSizeToValueEnd));
     },
     "{filesize}Successfully steal 65540 bytes on container 0\n", "", 0},
    {"ValueBeyondFile", [](std::string& i, const Layout& l) { setBe32(i, l.valueAt - 8, 0x7FFFFFF0); },
     "{filesize}", corruptInternal, 14},
    {"ValueLengthMaximal",
     [](std::string& i, const Layout& l) { setBe32(i, l.valueAt - 8, 0xFFFFFFFF); },
     "{filesize}", corruptInternal, 14},
    {"ValueBeyondFileUnderLargeStruct",
     [](std::string& i, const Layout& l) {
       // With the block's size this large, its end no longer limits the value, which leaves the
       // file's end to do so. The length becomes 65689, and 116 + 65689 = 65805 is past the file's
       // 65689 bytes.
       setBe32(i, size_dt_struct, 0xFFFFFF00);
       setBe32(i, l.valueAt - 8, static_cast<std::uint32_t>(i.size()));
     },
     "{filesize}", corruptInternal, 14},
    {"MemoryMapInsideValue",
     [](std::string& i, const Layout& l) {
       // Puts the map at 124, among the bytes that a removal would take out, so the run must
       // refuse rather than destroy it.
       setBe32(i, off_mem_rsvmap, static_cast<std::uint32_t>(l.valueAt + 8));
     },
     "{filesize}", corruptInternal, 14},
    {"NameOffsetWrapsOntoData",
     [](std::string& i, const Layout& l) {
       // 32-bit arithmetic would find the name "data" at the value's start.
       i.replace(l.valueAt, 5, std::string("data") + '\0');
       // The strings start at 65672, so the offset becomes 2^32 - 65672 + 116. Added to the
       // strings' start it gives 2^32 + 116, which is 116 when cut to 32 bits. The row expects the
       // name not to be found, so nothing is removed.
       setBe32(i, l.valueAt - 4,
               static_cast<std::uint32_t>(0x100000000ULL - getBe32(i, off_dt_strings) + l.valueAt));
     },
     "{filesize}", "", 255},
    {"NameOffset2To31", [](std::string& i, const Layout& l) { setBe32(i, l.valueAt - 4, 0x80000000); },
     "{filesize}", "", 255},
    {"NodeNameRunsToEnd",
     [](std::string& i, const Layout&) {
       // Position 60 is the structure's start at 56 plus the node token. Filling to the end leaves
       // no zero byte that could end the name.
       for (std::size_t at = 60; at < i.size(); ++at) i[at] = 'x';  // from the root's name on
     },
     "{filesize}", readDword, 9},
    {"CutAfterPropertyToken", [](std::string& i, const Layout& l) { cutAt(i, l.valueAt - 8); },
     "{filesize}", readDword, 11},
    {"CutAfterPropertyLength", [](std::string& i, const Layout& l) { cutAt(i, l.valueAt - 4); },
     "{filesize}", readDword, 12},
};

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, GivesItsOutcomeAndKeepsTheImage) {
  const DamageCase& c = GetParam();
  Layout layout;
  Expanded e{testsupport::makeTempDir() + "/image.itb", sampleImage(layout)};
  // The damage comes before both the write and the expansion, so placeholders are filled from the
  // damaged header, which is also what the program reads.
  c.damage(e.image, layout);
  testsupport::writeFile(e.path, e.image);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", e.path});
  testsupport::expectRun(r, {c.status, expand(c.out, e), expand(c.err, e)}, c.name);
  // StructEndsWithValue ends with status 0 and rightly changes the file; the failing rows must
  // leave it byte for byte as it was.
  if (c.status != 0) {
    EXPECT_EQ(readFile(e.path), e.image) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Damage, testing::ValuesIn(damageCases),
                         testsupport::RowName());

}  // namespace

namespace {

// Files that are no image at all, and images that cannot be written.
class FileKinds : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so no two cases share a folder.
  std::string dir = testsupport::makeTempDir();
};

// Linux refuses to open a directory for writing, even for root, so the run ends before there is a
// header to read.
TEST_F(FileKinds, DirectoryCannotBeOpened) {
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", dir});
  testsupport::expectRun(r, {3, "", "Error: Can't open '" + dir + "' file\n"});
}

// Opening a FIFO for reading and writing does not block on Linux, but reading
// its header would wait for ever for a writer that never comes.
TEST_F(FileKinds, FifoEndsWithoutWaiting) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::RunOptions options;
  // Turns a run that waits on the FIFO into a failure after 20 seconds instead of a test that
  // hangs.
  options.timeoutSeconds = 20;
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-d", fifo}, options);
  testsupport::expectRun(r, {5, "", "Error: Can't parse header of '" + fifo + "' file\n"});
}

// Reading this device would yield 40 zero bytes, and a magic number of 0 gives status 6, as
// MagicBeforeVersion shows. Status 5 thus means the device was turned down before its bytes were
// judged.
TEST_F(FileKinds, CharacterDeviceHasNoHeader) {
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", "/dev/zero"});
  testsupport::expectRun(r, {5, "", "Error: Can't parse header of '/dev/zero' file\n"});
}

// Root ignores file modes, so the run is made as an unprivileged user. That
// user may not reach the build folder (a checkout in root's home, mode 700),
// so it runs a copy of the program from the image's folder; the emulator and
// the device's libraries, if any, come from the system's folders.
TEST_F(FileKinds, UnreadableImage) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  const std::string unprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // Runs a trivial command first, so that a system where setpriv cannot switch users skips the
  // case instead of failing it.
  const RunResult probe = runShell(unprivileged + "true");
  if (probe.status != 0) GTEST_SKIP() << "setpriv cannot switch users here: " << probe.err;
  Layout layout;
  const std::string path = dir + "/image.itb";
  const std::string program = dir + "/fitslim";
  testsupport::writeFile(path, sampleImage(layout));
  std::filesystem::copy_file(FITSLIM_PATH, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // The other user must be able to enter the folder, or opening the image would fail for the
  // folder's sake and not for the file's mode.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  // Write permission for the owner alone: user 65534 can neither read nor write the image.
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  // Without memcheck here: its report folder is not writable for that user.
  const char* reports = std::getenv("FLASHTOOLS_VALGRIND");
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  const std::string saved = reports ? reports : "";
  unsetenv("FLASHTOOLS_VALGRIND");
  // Both command lines are built while the variable is unset, and it is put back straight after,
  // so later cases in this process find it as before.
  const std::string help = commandLine(program, {"-h"});
  const std::string command = commandLine(program, {"-d", path});
  if (reports) setenv("FLASHTOOLS_VALGRIND", saved.c_str(), 1);
  // Asking for help needs no image. If even that fails, the user cannot run the program at all,
  // and the case is skipped rather than blamed on the image's mode.
  const RunResult reach = runShell(unprivileged + help);
  if (reach.status != 0)
    GTEST_SKIP() << "that user cannot run the program from " << dir << " (a private temporary folder?): "
                 << describe(reach);
  const RunResult r = runShell(unprivileged + command);
  testsupport::expectRun(r, {3, "", "Error: Can't open '" + path + "' file\n"});
}

// A read-only mount refuses writing even to root: a private mount namespace
// keeps that mount away from everything else.
TEST_F(FileKinds, ReadOnlyImageFailsAlsoInADryRun) {
  // Tries the same kind of mount on /mnt in a namespace of its own, which vanishes with the
  // command, to learn whether this system allows it.
  const RunResult probe = runShell("unshare --mount sh -c 'mount --bind -o ro / /mnt'");
  if (probe.status != 0)
    GTEST_SKIP() << "no private mount namespace with a read-only bind mount here: " << probe.err;
  Layout layout;
  const std::string path = dir + "/image.itb";
  const std::string image = sampleImage(layout);
  testsupport::writeFile(path, image);
  // The dry run would write nothing, yet the same refusal is expected: the image is opened for
  // writing in either mode.
  const std::vector<std::vector<std::string>> runs = {{"-p", "0", path}, {"-d", path}};
  for (const auto& args : runs) {
    const std::string command = commandLine(FITSLIM_PATH, args);
    // The folder is quoted for the inner shell, and the whole script once more for the outer one.
    // && keeps the program from running on a writable folder when the mount fails, and exec puts
    // it in the shell's place, so the status seen is its own.
    const RunResult r = runShell("unshare --mount sh -c " +
                                 shellQuote("mount --bind -o ro " + shellQuote(dir) + " " +
                                            shellQuote(dir) + " && exec " + command));
    // The first argument, -p or -d, tells in a failure which of the two runs it was.
    testsupport::expectRun(r, {3, "", "Error: Can't open '" + path + "' file\n"}, args[0]);
  }
  EXPECT_EQ(readFile(path), image);
}

}  // namespace

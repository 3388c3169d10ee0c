// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// The room check's rules, each file system's figures made by the preloaded
// library: exactly the room the move needs is enough, and less is refused
// with status 28 before any write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// On a file system that writes every change out of place the move takes new
// flash for the tail before any old copy is freed; on one that writes in place
// a file without holes needs no new blocks at all, however full it is, unless
// it shares them with another file. The preloaded library makes the image's
// file system report its type and free bytes, and the file its extents shared
// or its flag of no copy-on-write.
struct FileSystemCase {
  const char* name;
  const char* statfs;  // type in hex, bytes free
  const char* file;    // what else the file or the injector does, if anything
  int status;
};

const FileSystemCase fileSystemCases[] = {
    {"Jffs2Full", "72b6:0", nullptr, 28},
    {"Jffs2WithRoomToSpare", "72b6:1073741824", nullptr, 0},
    {"UbifsFull", "24051905:0", nullptr, 28},
    {"UbifsWithRoomToSpare", "24051905:1073741824", nullptr, 0},
    {"Ext4FullWithoutHoles", "ef53:0", nullptr, 0},
    // ext4 shares no blocks: an extent map it cannot give changes nothing.
    {"Ext4FullExtentMapFailing", "ef53:0", "FITSLIM_FAULT=map:1", 0},
    {"XfsFullNothingShared", "58465342:0", nullptr, 0},
    {"XfsFullShared", "58465342:0", "FITSLIM_FILE=shared", 28},
    {"XfsFullExtentMapFailing", "58465342:0", "FITSLIM_FAULT=map:1", 28},
    {"BtrfsFull", "9123683e:0", nullptr, 28},
    {"BtrfsFullNoCopyOnWrite", "9123683e:0", "FITSLIM_FILE=nocow", 0},
    {"BtrfsFullNoCopyOnWriteShared", "9123683e:0", "FITSLIM_FILE=nocow,shared", 28},
    {"BtrfsFullNoCopyOnWriteFlagsFailing", "9123683e:0", "FITSLIM_FILE=nocow,FITSLIM_FAULT=flags:1", 28},
    {"BtrfsFullNoCopyOnWriteExtentMapFailing", "9123683e:0", "FITSLIM_FILE=nocow,FITSLIM_FAULT=map:1", 28},
};

class FileSystems : public Sample, public testing::WithParamInterface<FileSystemCase> {};

TEST_P(FileSystems, RefuseOnlyWhatTheyCannotHold) {
  const FileSystemCase& c = GetParam();
  std::vector<std::string> env = {"FITSLIM_STATFS=" + std::string(c.statfs)};
  // Settings of their own, split at the name of the next.
  for (std::string file = c.file ? c.file : ""; !file.empty();) {
    const std::size_t next = file.find(",FITSLIM_");
    env.push_back(file.substr(0, next));
    file = next == std::string::npos ? "" : file.substr(next + 1);
  }
  const RunResult r = strip(env);
  if (c.status == 0) {
    testsupport::expectRun(r, {0, Trace().filesize(image).stolen(payloadLength, 0).text, ""}, c.name);
    EXPECT_EQ(readFile(path).size(), image.size() - payloadLength);
  } else {
    testsupport::expectRun(r, {c.status, Trace().filesize(image).text, withPath(noFreeSpace, path)}, c.name);
    EXPECT_TRUE(readFile(path) == image) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, FileSystems, testing::ValuesIn(fileSystemCases), testsupport::RowName());

// The room each kind of file system needs, on either side of the edge: with
// blocks of one byte, exactly what the move needs is enough and one byte less
// is not. What it needs, from the sample's layout: out of place (JFFS2, UBIFS)
// the value's length, a node header per 4 KiB of it and 512 KiB; copy on
// write (btrfs, bcachefs, ZFS) the tail's length, a block per 64 KiB chunk of
// it and 256 KiB; in place over blocks shared with another file (XFS) those
// the removal writes, the header's 40 bytes, the length field's 4 and the
// tail's, and 256 KiB, and all three where the file cannot say which it
// shares. An overlay's upper layer, named in the mount table, decides; where
// it cannot be found, or the folder the table names is on a file system of
// other figures than the overlay's (another mount namespace's), or reports
// itself an overlay, the tail is taken as written out of place (68-byte
// headers) and copied on write, with the larger margin.
enum class Rule { jffs2, ubifs, copyOnWrite, shared, sharedUnknown, unknownLayer };

struct RoomCase {
  const char* name;
  const char* type;   // what the image's file system reports
  const char* upper;  // the upper layer's type in the mount table, if any (and its total bytes)
  Rule rule;
  bool oneUnder;
  const char* file = nullptr;  // what the file reports or the injector fails
  bool shadowed = false;       // the upper folder's file system has the overlay's size, not its free space
};

const RoomCase roomCases[] = {
    {"Jffs2AtTheNeed", "72b6", nullptr, Rule::jffs2, false},
    {"Jffs2OneUnder", "72b6", nullptr, Rule::jffs2, true},
    {"UbifsAtTheNeed", "24051905", nullptr, Rule::ubifs, false},
    {"UbifsOneUnder", "24051905", nullptr, Rule::ubifs, true},
    {"BtrfsAtTheNeed", "9123683e", nullptr, Rule::copyOnWrite, false},
    {"BtrfsOneUnder", "9123683e", nullptr, Rule::copyOnWrite, true},
    {"BcachefsAtTheNeed", "ca451a4e", nullptr, Rule::copyOnWrite, false},
    {"BcachefsOneUnder", "ca451a4e", nullptr, Rule::copyOnWrite, true},
    {"ZfsAtTheNeed", "2fc12fc1", nullptr, Rule::copyOnWrite, false},
    {"ZfsOneUnder", "2fc12fc1", nullptr, Rule::copyOnWrite, true},
    {"BtrfsNoCopyOnWriteSharedAtTheNeed", "9123683e", nullptr, Rule::copyOnWrite, false, "nocow,shared"},
    {"BtrfsNoCopyOnWriteSharedOneUnder", "9123683e", nullptr, Rule::copyOnWrite, true, "nocow,shared"},
    {"XfsSharedAtTheNeed", "58465342", nullptr, Rule::shared, false, "shared"},
    {"XfsSharedOneUnder", "58465342", nullptr, Rule::shared, true, "shared"},
    {"XfsExtentMapFailingAtTheNeed", "58465342", nullptr, Rule::sharedUnknown, false, "map:1"},
    {"XfsExtentMapFailingOneUnder", "58465342", nullptr, Rule::sharedUnknown, true, "map:1"},
    {"OverJffs2AtTheNeed", "794c7630", "72b6", Rule::jffs2, false},
    {"OverJffs2OneUnder", "794c7630", "72b6", Rule::jffs2, true},
    {"OverUbifsAtTheNeed", "794c7630", "24051905", Rule::ubifs, false},
    {"OverUbifsOneUnder", "794c7630", "24051905", Rule::ubifs, true},
    {"OverBtrfsAtTheNeed", "794c7630", "9123683e", Rule::copyOnWrite, false},
    {"OverBtrfsOneUnder", "794c7630", "9123683e", Rule::copyOnWrite, true},
    {"OverXfsSharedAtTheNeed", "794c7630", "58465342", Rule::shared, false, "shared"},
    {"OverXfsSharedOneUnder", "794c7630", "58465342", Rule::shared, true, "shared"},
    {"OverUnknownAtTheNeed", "794c7630", nullptr, Rule::unknownLayer, false},
    {"OverUnknownOneUnder", "794c7630", nullptr, Rule::unknownLayer, true},
    {"OverAnotherFileSystemAtTheNeed", "794c7630", "9123683e:1073741824", Rule::unknownLayer, false},
    {"OverAnotherFileSystemOneUnder", "794c7630", "9123683e:1073741824", Rule::unknownLayer, true},
    {"OverAShadowingFileSystemAtTheNeed", "794c7630", "9123683e", Rule::unknownLayer, false, nullptr, true},
    {"OverAShadowingFileSystemOneUnder", "794c7630", "9123683e", Rule::unknownLayer, true, nullptr, true},
    {"OverAnOverlayAtTheNeed", "794c7630", "794c7630", Rule::unknownLayer, false},
    {"OverAnOverlayOneUnder", "794c7630", "794c7630", Rule::unknownLayer, true},
};

std::uint64_t per(std::uint64_t length, std::uint64_t piece) { return (length + piece - 1) / piece; }

std::uint64_t roomNeeded(Rule rule, std::uint64_t value, std::uint64_t tail) {
  constexpr std::uint64_t kib = 1024;
  switch (rule) {
    case Rule::jffs2: return std::min(value, tail) + per(std::min(value, tail), 4096) * 68 + 512 * kib;
    case Rule::ubifs: return std::min(value, tail) + per(std::min(value, tail), 4096) * 48 + 512 * kib;
    case Rule::copyOnWrite: return tail + per(tail, 65536) + 256 * kib;
    case Rule::shared: return 40 + 4 + tail + 256 * kib;
    case Rule::sharedUnknown: return 1 + 1 + tail + 256 * kib;  // a block each for the header and length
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
  if (c.file) {
    const std::string file = c.file;
    env.push_back(file.find(':') == std::string::npos ? "FITSLIM_FILE=" + file : "FITSLIM_FAULT=" + file);
  }
  if (c.upper) {
    ASSERT_EQ(mkdir((dir + "/up per,1").c_str(), 0755), 0);
    const std::string table = overlayTable(path, dir + "/up\\040per\\0541");
    if (table.empty()) GTEST_SKIP() << "no mount ID in fdinfo";
    testsupport::writeFile(dir + "/mountinfo", table);
    env.push_back("FITSLIM_MOUNTINFO=" + dir + "/mountinfo");
    // The overlay's total is one block more than it has free; a shadowing
    // file system has that total and far more free.
    const std::string shadow = ":" + std::to_string(free + 1) + ":" + std::to_string(free + (1 << 30));
    env.push_back("FITSLIM_UPPER=" + std::string(c.upper) + (c.shadowed ? shadow : ""));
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

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim's room check where the room is real: a file size limit, full
// ext4 and btrfs file systems, an overlay, a tmpfs without a size. Each run
// ends with the image removed as dtc makes it with the value empty, or
// unchanged with status 28; never a success over other bytes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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

// An image as dtc makes it, and as it makes it with the value empty.
struct SmallFit {
  std::string original;
  std::string stripped;
};

// The value (kernel-1's data, index 0) lies before the data of a second
// image, the tail; their bytes random from seed and seed + 1.
SmallFit fitWithTail(const std::string& dir, std::size_t valueBytes, const std::string& tailNode,
                     std::size_t tailBytes, unsigned seed) {
  testsupport::writeFile(dir + "/kernel.bin", randomBytes(valueBytes, seed));
  testsupport::writeFile(dir + "/" + tailNode + ".bin", randomBytes(tailBytes, seed + 1));
  const auto source = [&tailNode](bool emptied) {
    return std::string("/dts-v1/;\n/ {\n  images {\n    kernel-1 {\n") +
           (emptied ? "      data;\n" : "      data = /incbin/(\"kernel.bin\");\n") + "    };\n    " + tailNode +
           "-1 { data = /incbin/(\"" + tailNode + ".bin\"); };\n  };\n};\n";
  };
  const std::string original = compileDts(dir, source(false));
  return {original, compileDts(dir, source(true))};
}

// A small image whose value lies before a tail of two chunks.
SmallFit smallFit(const std::string& dir) { return fitWithTail(dir, 70000, "fdt", 100000, 51); }

// Runs setup (which mounts what it needs), then fitslim on target, in a
// private mount namespace gone with the shell; the image as it is then is
// copied out to after.itb in dir (status 120 where that fails).
RunResult runInOwnNamespace(const std::string& dir, const std::string& setup, const std::string& target) {
  const std::string script = setup + "set +e; " + commandLine(FITSLIM_PATH, {"-p", "0", target}) +
                             "; status=$?; cp " + shellQuote(target) + " " + shellQuote(dir + "/after.itb") +
                             " || exit 120; exit $status";
  return runShell("unshare --mount sh -c " + shellQuote(script));
}

// A run ends stripped, the value of `stolen` bytes gone, or refused with
// status for want of room and the image untouched; never anything else.
void expectStrippedOrNoRoom(const RunResult& r, int status, const std::string& target, const SmallFit& fit,
                            std::uint64_t stolen, const std::string& after, const char* notStripped,
                            const std::string& name) {
  if (status == 0) {
    testsupport::expectRun(r, {0, Trace().filesize(fit.original).stolen(stolen, 0).text, ""}, name);
    EXPECT_TRUE(after == fit.stripped) << notStripped;
  } else {
    testsupport::expectRun(r, {status, Trace().filesize(fit.original).text,
                               "Error: Not enough free space for image of '" + target + "' file\n"},
                           name);
    EXPECT_TRUE(after == fit.original) << "the image changed";
  }
}

// A file system of its own in a sparse file, loop-mounted by root on mnt in
// a private mount namespace, gone with the shell: made, and mounted once to
// see that it can be.
struct LoopFileSystem {
  std::string skip;   // why there is none here; empty where there is
  std::string dir;    // holds fs.img, mnt and the further folders
  std::string mnt;
  std::string mount;  // the mount; each run's script starts with it
};

// mkfs makes fs.img in dir (the program named where it fails); a failed
// mount names mountNeeds as missing.
LoopFileSystem makeLoopFileSystem(const std::string& size, const std::string& mkfs, const std::string& furtherDirs,
                                  const std::string& mountNeeds) {
  LoopFileSystem fs;
  if (geteuid() != 0) {
    fs.skip = "mounting a loop device needs root";
    return fs;
  }
  fs.dir = testsupport::makeTempDir();
  fs.mnt = fs.dir + "/mnt";
  const RunResult made = runShell("cd " + shellQuote(fs.dir) + " && truncate -s " + size + " fs.img && " + mkfs +
                                  " && mkdir mnt" + furtherDirs);
  if (made.status != 0) {
    fs.skip = "no " + mkfs.substr(0, mkfs.find(' ')) + ": " + describe(made);
    return fs;
  }
  fs.mount = "mount -o loop " + shellQuote(fs.dir + "/fs.img") + " " + shellQuote(fs.mnt);
  const RunResult mounted = runShell("unshare --mount sh -c " + shellQuote(fs.mount));
  if (mounted.status != 0) fs.skip = "no " + mountNeeds + " here: " + describe(mounted);
  return fs;
}

// The file size limit against the image's new size, which every write of the
// move stays within (the limit set for the program alone, by prlimit).
struct LimitCase {
  const char* name;
  long long belowNewSize;  // the limit is the new size minus this
  int status;
};

const LimitCase limitCases[] = {
    {"FarBelow", 60000, 28},
    {"OneByteBelowTheNewSize", 1, 28},
    {"AtTheNewSize", 0, 0},
    {"AtTheOldSize", -70000, 0},
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, BelowTheNewSizeRefusesBeforeAnyWrite) {
  const LimitCase& c = GetParam();
  if (runShell("prlimit --version").status != 0) GTEST_SKIP() << "no prlimit";
  const std::string dir = testsupport::makeTempDir(), path = dir + "/image.itb";
  const SmallFit fit = smallFit(dir);
  testsupport::writeFile(path, fit.original);
  const long long limit = static_cast<long long>(fit.stripped.size()) - c.belowNewSize;
  const std::string limited = "prlimit --fsize=" + std::to_string(limit) + " ";
  const RunResult r = runShell(limited + commandLine(FITSLIM_PATH, {"-p", "0", path}));
  if (c.status == 0) {
    testsupport::expectRun(r, {0, Trace().filesize(fit.original).stolen(70000, 0).text, ""}, c.name);
    EXPECT_TRUE(readFile(path) == fit.stripped) << "not the image dtc makes with kernel-1's data empty";
  } else {
    testsupport::expectRun(r, {c.status, Trace().filesize(fit.original).text,
                               "Error: File size limit too low for image of '" + path + "' file\n"},
                           c.name);
    EXPECT_TRUE(readFile(path) == fit.original) << "the image changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, FileSizeLimit, testing::ValuesIn(limitCases), testsupport::RowName());

// The value, then 4 MiB of holes for the tail to move over.
BuiltImage sparseSample(const std::string& value) {
  FdtBuilder b;
  b.beginNode("");
  b.property("data", value);
  b.sparseProperty("filler", 4 * 1024 * 1024);
  b.endNode().token(9);
  return build(b);
}

// A sparse image, its tail a hole of 4 MiB, on a 16 MiB ext4 of its own: the
// move fills the hole's blocks before the truncate frees any. On a full file
// system it is refused; with room to spare it strips. Root mounts the loop
// device in a private mount namespace, gone with the shell.
struct FullCase {
  const char* name;
  bool fill;
  int status;
};

const FullCase fullCases[] = {{"Full", true, 28}, {"RoomToSpare", false, 0}};

class SparseOnExt4 : public testing::TestWithParam<FullCase> {};

TEST_P(SparseOnExt4, IsRefusedWhenItsHolesCannotBeFilled) {
  const FullCase& c = GetParam();
  const LoopFileSystem fs = makeLoopFileSystem("16M", "mkfs.ext4 -q -F fs.img", "", "loop device or mount namespace");
  if (!fs.skip.empty()) GTEST_SKIP() << fs.skip;
  const std::string& dir = fs.dir;

  const BuiltImage image = sparseSample(randomBytes(70000, 61));
  writeImage(dir + "/image.itb", image);
  const SmallFit fit{image.bytes(), sparseSample("").bytes()};
  const std::string inside = dir + "/mnt/image.itb";
  const std::string setup =
      "set -e; " + fs.mount + "; cp --sparse=always " + shellQuote(dir + "/image.itb") + " " + shellQuote(inside) +
      "; " + (c.fill ? "dd if=/dev/zero of=" + shellQuote(dir + "/mnt/fill") + " bs=64k 2>/dev/null || true; " : "") +
      "sync; ";
  const RunResult r = runInOwnNamespace(dir, setup, inside);
  expectStrippedOrNoRoom(r, c.status, inside, fit, 70000, readFile(dir + "/after.itb"),
                         "not the image laid out with the data empty", c.name);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, SparseOnExt4, testing::ValuesIn(fullCases), testsupport::RowName());

// A nearly full btrfs of its own (loop-mounted by root in a private mount
// namespace), the image on it directly or through an overlay whose upper
// layer it is (the lower layer a folder beside it):
// a copy-on-write file system takes new space for every byte the move
// writes. A file made without copy-on-write (chattr +C) is written in place,
// unless it shares its extents (a reflinked copy, made without copy-on-write
// as well, as btrfs asks). The tail is 2 MiB; each run ends with the image
// dtc makes with the value empty, or refused with 28 and untouched; never
// anything else.
enum class Placement { direct, overlay, noCopyOnWrite, noCopyOnWriteShared };

struct BtrfsCase {
  const char* name;
  Placement placement;
  int freeKib;
  int status = -1;  // -1: either, as long as the image is whole
};

const BtrfsCase btrfsCases[] = {
    {"Direct512K", Placement::direct, 512},
    {"Direct2048K", Placement::direct, 2048},
    {"Direct2304K", Placement::direct, 2304},
    {"Direct2560K", Placement::direct, 2560},
    {"Overlay512K", Placement::overlay, 512},
    {"Overlay2176K", Placement::overlay, 2176},
    {"Overlay2304K", Placement::overlay, 2304},
    {"Overlay2560K", Placement::overlay, 2560},
    {"NoCopyOnWrite512K", Placement::noCopyOnWrite, 512, 0},
    {"NoCopyOnWriteShared512K", Placement::noCopyOnWriteShared, 512, 28},
};

class NearlyFullBtrfs : public testing::TestWithParam<BtrfsCase> {};

TEST_P(NearlyFullBtrfs, StripsOrRefusesNeverDamages) {
  const BtrfsCase& c = GetParam();
  const LoopFileSystem fs = makeLoopFileSystem("256M", "mkfs.btrfs -q -f fs.img >/dev/null", " lower ov",
                                               "loop device or mount namespace");
  if (!fs.skip.empty()) GTEST_SKIP() << fs.skip;
  const std::string &dir = fs.dir, &mnt = fs.mnt;
  const std::string image = "image.itb";

  const SmallFit fit = fitWithTail(dir, 1024 * 1024, "rootfs", 2 * 1024 * 1024, 81);
  testsupport::writeFile(dir + "/original.itb", fit.original);
  // Through the overlay the image starts in the lower layer; opening it for
  // writing copies it up whole, so that is done before the fill, as an
  // earlier write of the updater would have.
  const bool overlay = c.placement == Placement::overlay;
  const std::string target = overlay ? dir + "/ov/" + image : mnt + "/" + image;
  const std::string copy = mnt + "/copy.itb";
  std::string place = "cp " + shellQuote(dir + "/original.itb") + " " + shellQuote(target) + "; ";
  if (overlay)
    place = "mkdir " + shellQuote(mnt + "/up") + " " + shellQuote(mnt + "/work") + "; cp " +
            shellQuote(dir + "/original.itb") + " " + shellQuote(dir + "/lower/" + image) +
            "; mount -t overlay overlay -o " +
            shellQuote("lowerdir=" + dir + "/lower,upperdir=" + mnt + "/up,workdir=" + mnt + "/work") + " " +
            shellQuote(dir + "/ov") + "; : >>" + shellQuote(target) + "; ";
  // The flag holds only on a file made empty with it.
  if (c.placement == Placement::noCopyOnWrite || c.placement == Placement::noCopyOnWriteShared)
    place = "touch " + shellQuote(target) + "; chattr +C " + shellQuote(target) + "; cat " +
            shellQuote(dir + "/original.itb") + " >" + shellQuote(target) + "; ";
  if (c.placement == Placement::noCopyOnWriteShared)
    place += "touch " + shellQuote(copy) + "; chattr +C " + shellQuote(copy) + "; cp --reflink=always " +
             shellQuote(target) + " " + shellQuote(copy) + "; ";
  const std::string setup = "set -e; " + fs.mount + "; " + place + "sync; free=$(($(stat -f -c '%a*%S' " +
                            shellQuote(mnt) + "))); fallocate -l $((free - " + std::to_string(c.freeKib) +
                            "*1024)) " + shellQuote(mnt + "/fill") + "; sync; ";
  const RunResult r = runInOwnNamespace(dir, setup, target);
  // Above what the move needs there (2 MiB and some 380 KiB), though below
  // what an upper layer that was not found would ask: a refusal is a fault.
  if (c.freeKib >= 2560) {
    EXPECT_EQ(r.status, 0) << describe(r);
  }
  if (c.status >= 0) {
    EXPECT_EQ(r.status, c.status) << describe(r);
  }
  expectStrippedOrNoRoom(r, r.status == 0 ? 0 : 28, target, fit, 1024 * 1024, readFile(dir + "/after.itb"),
                         "not the image dtc makes with kernel-1's data empty", c.name);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, NearlyFullBtrfs, testing::ValuesIn(btrfsCases), testsupport::RowName());

// A nearly full XFS of its own (loop-mounted by root in a private mount
// namespace; XFS shares extents between files where asked, as cp does by
// default): a block the move writes over that the image shares with another
// file is copied to a new one, the other keeps the old. The image shares
// every block with a reflinked copy of it, or none, or, through an overlay
// with both layers on the XFS, with the lower layer's file that opening it
// for writing copied up by sharing them. A value of 1000000 bytes (not whole
// blocks), a tail of 2 MiB; each run ends with the image dtc makes with the
// value empty, or refused with 28 and untouched.
enum class XfsImage { alone, copied, inLowerLayer };

struct XfsCase {
  const char* name;
  XfsImage image;
  int freeKib;
  int status;
};

const XfsCase xfsCases[] = {
    {"Copied512K", XfsImage::copied, 512, 28},
    {"Copied1536K", XfsImage::copied, 1536, 28},
    {"CopiedWithRoomToSpare", XfsImage::copied, 3072, 0},
    {"Alone512K", XfsImage::alone, 512, 0},
    {"InLowerLayer1M", XfsImage::inLowerLayer, 1024, 28},
    {"InLowerLayerWithRoomToSpare", XfsImage::inLowerLayer, 3072, 0},
};

class SharedOnXfs : public testing::TestWithParam<XfsCase> {};

TEST_P(SharedOnXfs, SharedBlocksCountAsNewSpace) {
  const XfsCase& c = GetParam();
  // 300 MiB is the least that newer mkfs.xfs makes.
  const LoopFileSystem fs =
      makeLoopFileSystem("320M", "mkfs.xfs -q -f fs.img", " ov", "XFS, loop device or mount namespace");
  if (!fs.skip.empty()) GTEST_SKIP() << fs.skip;
  const std::string &dir = fs.dir, &mnt = fs.mnt;

  const SmallFit fit = fitWithTail(dir, 1000000, "rootfs", 2 * 1024 * 1024, 101);
  testsupport::writeFile(dir + "/original.itb", fit.original);
  const std::string from = shellQuote(dir + "/original.itb");
  std::string place, target = mnt + "/image.itb";
  switch (c.image) {
    case XfsImage::alone: place = "cp " + from + " " + shellQuote(target); break;
    case XfsImage::copied:
      place = "cp " + from + " " + shellQuote(target) + "; cp --reflink=always " + shellQuote(target) + " " +
              shellQuote(mnt + "/copy.itb");
      break;
    case XfsImage::inLowerLayer:
      target = dir + "/ov/image.itb";
      place = "mkdir " + shellQuote(mnt + "/lower") + " " + shellQuote(mnt + "/up") + " " +
              shellQuote(mnt + "/work") + "; cp " + from + " " + shellQuote(mnt + "/lower/image.itb") +
              "; mount -t overlay overlay -o " +
              shellQuote("lowerdir=" + mnt + "/lower,upperdir=" + mnt + "/up,workdir=" + mnt + "/work") + " " +
              shellQuote(dir + "/ov");
      break;
  }
  const std::string setup = "set -e; " + fs.mount + "; " + place + "; sync; free=$(($(stat -f -c '%a*%S' " +
                            shellQuote(mnt) + "))); fallocate -l $((free - " + std::to_string(c.freeKib) +
                            "*1024)) " + shellQuote(mnt + "/fill") + "; sync; ";
  const RunResult r = runInOwnNamespace(dir, setup, target);
  expectStrippedOrNoRoom(r, c.status, target, fit, 1000000, readFile(dir + "/after.itb"),
                         "not the image dtc makes with kernel-1's data empty", c.name);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, SharedOnXfs, testing::ValuesIn(xfsCases), testsupport::RowName());

// An overlay whose upper layer is a folder on a 16 MiB tmpfs of its own,
// nearly full, the image in that folder. Its name the mount is given with
// overlayfs's escapes (a backslash before a comma, colon or backslash), which
// the mount table keeps besides its own; the tmpfs decides the rule: a file
// without holes takes no new blocks there. Or, as another mount namespace may
// have it, an empty tmpfs of the same size covers the folder's path after the
// mount: the overlay's free space is still its upper layer's, and the folder
// no longer tells its file system, which takes the most demanding rule.
struct TmpfsUpperCase {
  const char* name;
  const char* upper;  // the upper folder's name
  bool shadowed;
  bool sparse;  // the image with 4 MiB of holes for the tail to move over
  int freeKib;
  int status;
};

const TmpfsUpperCase tmpfsUpperCases[] = {
    {"PlainName", "upper", false, false, 256, 0},
    {"Comma", "com,ma", false, false, 256, 0},
    {"Colon", "co:lon", false, false, 256, 0},
    {"Backslash", "back\\slash", false, false, 256, 0},
    {"SpaceAtTheEnd", "upper ", false, false, 256, 0},
    {"SparseWithRoomForItsHoles", "upper", false, true, 6144, 0},
    {"ShadowedSparse2M", "upper", true, true, 2048, 28},
    {"ShadowedSparse6M", "upper", true, true, 6144, 28},
    {"ShadowedSparseWithRoomToSpare", "upper", true, true, 12288, 0},
};

class OverlayOnTmpfs : public testing::TestWithParam<TmpfsUpperCase> {};

TEST_P(OverlayOnTmpfs, UpperLayerDecidesWhereItCanBeTrusted) {
  const TmpfsUpperCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string dir = testsupport::makeTempDir(), fs = dir + "/fs", upper = fs + "/" + c.upper;
  const std::string probe = "mkdir -p " + shellQuote(fs) + " && mount -t tmpfs -o size=16M tmpfs " + shellQuote(fs);
  const RunResult mounted = runShell("unshare --mount sh -c " + shellQuote(probe));
  if (mounted.status != 0) GTEST_SKIP() << "no mount namespace here: " << describe(mounted);
  SmallFit fit;
  if (c.sparse) {
    const BuiltImage image = sparseSample(randomBytes(70000, 111));
    writeImage(dir + "/image.itb", image);
    fit = {image.bytes(), sparseSample("").bytes()};
  } else {
    fit = smallFit(dir);
    testsupport::writeFile(dir + "/image.itb", fit.original);
  }
  std::string escaped;
  for (const char ch : upper) {
    if (ch == ',' || ch == ':' || ch == '\\') escaped += '\\';
    escaped += ch;
  }
  const std::string target = dir + "/ov/image.itb";
  const std::string setup =
      "set -e; " + probe + "; mkdir " + shellQuote(upper) + " " + shellQuote(fs + "/work") + " " +
      shellQuote(dir + "/lower") + " " + shellQuote(dir + "/ov") + "; cp --sparse=always " +
      shellQuote(dir + "/image.itb") + " " + shellQuote(upper + "/image.itb") +
      "; free=$(($(stat -f -c '%a*%S' " + shellQuote(fs) + "))); fallocate -l $((free - " +
      std::to_string(c.freeKib) + "*1024)) " + shellQuote(fs + "/fill") + "; mount -t overlay overlay -o " +
      shellQuote("lowerdir=" + dir + "/lower,upperdir=" + escaped + ",workdir=" + fs + "/work") + " " +
      shellQuote(dir + "/ov") + "; " +
      (c.shadowed ? "mount -t tmpfs -o size=16M tmpfs " + shellQuote(upper) + "; " : std::string());
  const RunResult r = runInOwnNamespace(dir, setup, target);
  expectStrippedOrNoRoom(r, c.status, target, fit, 70000, readFile(dir + "/after.itb"),
                         "not the image with the data empty", c.name);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, OverlayOnTmpfs, testing::ValuesIn(tmpfsUpperCases), testsupport::RowName());

// A tmpfs mounted with size=0 has no size limit and reports no blocks at
// all: a sparse image whose tail moves over a hole strips on it.
TEST(UnlimitedTmpfs, SparseImageStrips) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string dir = testsupport::makeTempDir();
  const std::string probe = "mkdir -p " + shellQuote(dir + "/mnt") + " && mount -t tmpfs -o size=0 tmpfs " +
                            shellQuote(dir + "/mnt");
  const RunResult mounted = runShell("unshare --mount sh -c " + shellQuote(probe));
  if (mounted.status != 0) GTEST_SKIP() << "no mount namespace here: " << describe(mounted);
  const BuiltImage image = sparseSample(randomBytes(70000, 91));
  writeImage(dir + "/image.itb", image);
  const std::string inside = dir + "/mnt/image.itb";
  const std::string setup =
      "set -e; " + probe + "; cp --sparse=always " + shellQuote(dir + "/image.itb") + " " + shellQuote(inside) + "; ";
  const RunResult r = runInOwnNamespace(dir, setup, inside);
  testsupport::expectRun(r, {0, Trace().filesize(image.bytes()).stolen(70000, 0).text, ""}, "size=0");
  EXPECT_TRUE(readFile(dir + "/after.itb") == sparseSample("").bytes())
      << "not the image laid out with the data empty";
}

}  // namespace

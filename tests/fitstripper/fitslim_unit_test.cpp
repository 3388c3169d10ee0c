// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// The mount table as the room check reads it: an overlay's upper folder,
// found by the mount ID and decoded from the table's escapes and overlayfs's
// own. The escaped forms are those the kernel writes for folders made with
// those names (mount -o 'upperdir=/x/com\,ma' shows upperdir=/x/com\134\054ma).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expect.h"
#include "mounttable.h"
#include "rowname.h"
#include "run.h"

namespace {

// Failures and test names show the row's name.
using testsupport::operator<<;

struct PathCase {
  const char* name;
  const char* escaped;  // as in the mount table's options
  const char* path;     // the folder
};

const PathCase pathCases[] = {
    {"Plain", "/data/upper", "/data/upper"},
    {"SpaceAtTheEnd", "/data/upper\\040", "/data/upper "},
    {"SpaceAndTabInside", "/data/up\\040p\\011er", "/data/up p\ter"},
    {"OctalCommaAlone", "/data/up\\054per", "/data/up,per"},
    {"Comma", "/data/com\\134\\054ma", "/data/com,ma"},
    {"Colon", "/data/co\\134:lon", "/data/co:lon"},
    {"Backslash", "/data/back\\134\\134slash", "/data/back\\slash"},
    {"BackslashAtTheEnd", "/data/upper\\134\\134", "/data/upper\\"},
    {"HighestByte", "/data/\\377", "/data/\377"},
    {"TooShortForAnEscape", "/data/up\\04", "/data/up04"},
    {"NotAnOctalEscape", "/data/up\\400", "/data/up400"},
};

class OverlayPath : public testing::TestWithParam<PathCase> {};

TEST_P(OverlayPath, DecodesToTheFolder) {
  const PathCase& c = GetParam();
  char path[64];
  ASSERT_TRUE(fit::decodeOverlayPath(c.escaped, std::strlen(c.escaped), path, sizeof path));
  EXPECT_EQ(std::string(path), c.path);
}

INSTANTIATE_TEST_SUITE_P(Fitslim, OverlayPath, testing::ValuesIn(pathCases), testsupport::RowName());

TEST(OverlayPathSpace, FitsWithItsNulOrIsRefused) {
  const std::string escaped = "/data/up\\040";  // 9 bytes decoded, 10 with the NUL
  char path[16];
  EXPECT_TRUE(fit::decodeOverlayPath(escaped.data(), escaped.size(), path, 10));
  EXPECT_EQ(std::string(path), "/data/up ");
  EXPECT_FALSE(fit::decodeOverlayPath(escaped.data(), escaped.size(), path, 9));
  EXPECT_FALSE(fit::decodeOverlayPath(escaped.data(), escaped.size(), path, 0));
}

// Lines of a mount table and the mount ID looked for: the line with exactly
// that ID decides, a line whose ID it begins or ends does not.
struct TableCase {
  const char* name;
  std::string table;
  const char* id;
  const char* upper;  // nullptr: none found
};

std::string overlayLine(const std::string& id, const std::string& options) {
  return id + " 1 0:52 / /mnt/ov rw,relatime shared:9 - overlay overlay " + options + "\n";
}

const TableCase tableCases[] = {
    {"OnlyLine", overlayLine("31", "rw,lowerdir=/l,upperdir=/u,workdir=/w"), "31", "/u"},
    {"IdThatBeginsAnother",
     overlayLine("310", "rw,lowerdir=/l,upperdir=/wrong,workdir=/w") +
         overlayLine("31", "rw,lowerdir=/l,upperdir=/right,workdir=/w"),
     "31", "/right"},
    {"IdThatEndsAnother",
     overlayLine("131", "rw,lowerdir=/l,upperdir=/wrong,workdir=/w") +
         overlayLine("31", "rw,lowerdir=/l,upperdir=/right,workdir=/w"),
     "31", "/right"},
    {"IdThatIsABeginningOfTheWanted", overlayLine("3", "rw,upperdir=/wrong,workdir=/w"), "31", nullptr},
    {"OptionalFieldsAndEscapes",
     "31 1 0:52 / /mnt/o\\040v rw shared:9 master:2 propagate_from:2 - overlay my\\040overlay "
     "rw,lowerdir=/l\\134:x,upperdir=/up\\134\\054per\\040,workdir=/w,uuid=on\n",
     "31", "/up,per "},
    {"UpperFirst", overlayLine("31", "upperdir=/u,lowerdir=/l,workdir=/w"), "31", "/u"},
    {"UpperLast", overlayLine("31", "rw,lowerdir=/l,workdir=/w,upperdir=/u"), "31", "/u"},
    {"ReadOnlyOverlay", overlayLine("31", "ro,lowerdir=/l:/m"), "31", nullptr},
    {"NotAnOverlay", "31 1 8:1 / /data rw - xfs /dev/sda1 rw,upperdir=/u\n", "31", nullptr},
    {"NoSeparator", "31 1 0:52 / /mnt/ov rw overlay overlay rw,upperdir=/u\n", "31", nullptr},
    {"LastLineWithoutNewline", "31 1 0:52 / /ov rw - overlay overlay rw,upperdir=/u,workdir=/w", "31", "/u"},
    {"LineLongerThanItsBuffer",
     overlayLine("31", "rw,lowerdir=/" + std::string(20000, 'l') + ",upperdir=/u,workdir=/w"), "31", nullptr},
    {"AfterALongLine",
     overlayLine("30", "rw,lowerdir=/" + std::string(20000, 'l') + ",upperdir=/v,workdir=/w") +
         overlayLine("31", "rw,lowerdir=/l,upperdir=/u,workdir=/w"),
     "31", "/u"},
    {"Missing", overlayLine("30", "rw,upperdir=/u,workdir=/w"), "31", nullptr},
};

class MountTable : public testing::TestWithParam<TableCase> {};

TEST_P(MountTable, FindsTheUpperFolderOfThatMountAlone) {
  const TableCase& c = GetParam();
  const std::string file = testsupport::makeTempDir() + "/mountinfo";
  testsupport::writeFile(file, c.table);
  const int table = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(table, 0);
  char path[4096];
  const bool found = fit::upperDirectoryIn(table, c.id, path, sizeof path);
  close(table);
  if (!c.upper) {
    EXPECT_FALSE(found) << path;
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(path), c.upper);
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, MountTable, testing::ValuesIn(tableCases), testsupport::RowName());

}  // namespace

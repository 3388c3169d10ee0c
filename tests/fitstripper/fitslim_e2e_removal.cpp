// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// fitslim's walk and removal on images made by dtc, checked with libfdt and
// against the image dtc makes with the payload left empty.
#include <libfdt.h>

#include <gtest/gtest.h>

#include <set>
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

std::uint64_t aligned(std::uint64_t length) { return (length + 3) / 4 * 4; }

// All that "-v -p 0" prints when the root's first property is the removed
// value, at `valueAt` in the file: the tail runs from its end to the file's.
std::string rootValueRemoved(const std::string& header, std::uint64_t fileSize, std::uint64_t valueAt,
                             std::uint64_t length) {
  const std::uint64_t valueEnd = valueAt + aligned(length);
  return Trace()
      .filesize(header, fileSize)
      .node(0, 0, "")
      .property("data", length)
      .found()
      .removal(valueAt, valueEnd, fileSize - valueEnd)
      .stolen(aligned(length), 0)
      .text;
}

// Every node path with every property, as libfdt reads them.
struct Property {
  std::string path;
  std::string name;
  std::string value;
  bool operator<(const Property& o) const {
    return path != o.path ? path < o.path : name < o.name;
  }
};

std::vector<Property> propertiesOf(const std::string& image) {
  const void* fdt = image.data();
  EXPECT_EQ(fdt_check_full(fdt, image.size()), 0);
  std::vector<Property> all;
  int depth = 0;
  for (int node = fdt_next_node(fdt, -1, &depth); node >= 0; node = fdt_next_node(fdt, node, &depth)) {
    char path[256];
    EXPECT_EQ(fdt_get_path(fdt, node, path, sizeof path), 0);
    int property = 0;
    fdt_for_each_property_offset(property, fdt, node) {
      const char* name = nullptr;
      int length = 0;
      const auto* value = static_cast<const char*>(fdt_getprop_by_offset(fdt, property, &name, &length));
      all.push_back({path, name, std::string(value, static_cast<std::size_t>(length))});
    }
  }
  return all;
}

// The image after the removals: a valid tree, the same properties in the same
// order, the "data" values of `emptied` nodes empty and every other value
// byte-identical.
void expectOnlyEmptied(const std::string& before, const std::string& after,
                       const std::set<std::string>& emptied) {
  ASSERT_EQ(fdt_check_header(after.data()), 0);
  EXPECT_EQ(fdt_totalsize(after.data()), after.size());
  const std::vector<Property> old = propertiesOf(before), now = propertiesOf(after);
  ASSERT_EQ(old.size(), now.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    EXPECT_EQ(now[i].path, old[i].path);
    EXPECT_EQ(now[i].name, old[i].name);
    if (old[i].name == "data" && emptied.count(old[i].path))
      EXPECT_EQ(now[i].value, "") << old[i].path;
    else
      EXPECT_TRUE(now[i].value == old[i].value) << old[i].path << " " << old[i].name << " changed";
  }
}

// A FIT image with three sub-images, in structure order kernel (index 0,
// large), fdt (1, small) and ramdisk (2, large, length not a multiple of 4).
struct SubImage {
  const char* node;
  std::size_t size;
};
const SubImage subImages[] = {{"kernel-1", 200001}, {"fdt-1", 3000}, {"ramdisk-1", 70001}};

std::string fitSource(const std::set<int>& emptied) {
  std::string source =
      "/dts-v1/;\n"
      "/ {\n"
      "  description = \"Test FIT image\";\n"
      "  #address-cells = <1>;\n"
      "  images {\n";
  int index = 0;
  for (const SubImage& sub : subImages) {
    source += std::string("    ") + sub.node + " {\n      description = \"" + sub.node + "\";\n";
    source += emptied.count(index) ? "      data;\n"
                                   : std::string("      data = /incbin/(\"") + sub.node + ".bin\");\n";
    source += "      type = \"kernel\";\n      arch = \"arm\";\n      compression = \"none\";\n"
              "      load = <0x80008000>;\n      hash-1 { algo = \"crc32\"; };\n    };\n";
    ++index;
  }
  source +=
      "  };\n"
      "  configurations {\n"
      "    default = \"conf-1\";\n"
      "    conf-1 { kernel = \"kernel-1\"; fdt = \"fdt-1\"; ramdisk = \"ramdisk-1\"; };\n"
      "  };\n"
      "};\n";
  return source;
}

class FitImage : public testing::Test {
 protected:
  void SetUp() override {
    unsigned seed = 1;
    for (const SubImage& sub : subImages)
      testsupport::writeFile(dir + "/" + sub.node + ".bin", randomBytes(sub.size, seed++));
    original = compileDts(dir, fitSource({}));
    testsupport::writeFile(path, original);
  }
  std::string expected(const std::set<int>& emptied) { return compileDts(dir, fitSource(emptied)); }
  RunResult strip(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back(path);
    return testsupport::run(FITSLIM_PATH, all);
  }

  std::string dir = testsupport::makeTempDir();
  std::string path = dir + "/image.itb";
  std::string original;
};

TEST_F(FitImage, RemovesTheFirstSubImage) {
  const RunResult r = strip({"-p", "0"});
  testsupport::expectRun(r, {0, Trace().filesize(original).stolen(200004, 0).text, ""});
  const std::string after = readFile(path);
  EXPECT_TRUE(after == expected({0})) << "not the image dtc makes with kernel-1's data empty";
  expectOnlyEmptied(original, after, {"/images/kernel-1"});
}

TEST_F(FitImage, SmallSubImageStays) {
  const RunResult r = strip({"-p", "1"});
  testsupport::expectRun(r, {255, Trace().filesize(original).text, ""});
  EXPECT_TRUE(readFile(path) == original);
}

TEST_F(FitImage, RemovesOneAfterAnotherByOriginalIndex) {
  RunResult r = strip({"-p", "2"});
  testsupport::expectRun(r, {0, Trace().filesize(original).stolen(70004, 2).text, ""}, "index 2");
  const std::string once = readFile(path);
  EXPECT_TRUE(once == expected({2}));

  r = strip({"-p", "0"});
  testsupport::expectRun(r, {0, Trace().filesize(once).stolen(200004, 0).text, ""}, "then index 0");
  const std::string twice = readFile(path);
  EXPECT_TRUE(twice == expected({0, 2}));
  expectOnlyEmptied(original, twice, {"/images/kernel-1", "/images/ramdisk-1"});

  // Found again, now empty: nothing to do.
  for (const char* index : {"0", "2"}) {
    r = strip({"-p", index, "-v"});
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("name: data (len 0)\nFound right key word position\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(path) == twice);
  }
}

TEST_F(FitImage, DryRunFindsButWritesNothing) {
  const RunResult r = strip({"-d", "-v", "-p", "0"});
  EXPECT_EQ(r.status, 255) << describe(r);
  EXPECT_NE(r.out.find("name: data (len 200001)\nFound right key word position\nname: type"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Successfully"), std::string::npos);
  EXPECT_TRUE(readFile(path) == original);
}

TEST_F(FitImage, NopBeforeTheWantedPropertyEndsTheWalk) {
  std::string image = original;
  const int node = fdt_path_offset(image.data(), "/images/kernel-1");
  ASSERT_GE(node, 0);
  ASSERT_EQ(fdt_nop_property(&image[0], node, "description"), 0);
  testsupport::writeFile(path, image);
  const RunResult r = strip({"-v", "-p", "0"});
  EXPECT_EQ(r.status, 255) << describe(r);
  EXPECT_EQ(r.out.find("name: data"), std::string::npos) << r.out;
  EXPECT_TRUE(readFile(path) == image);
}

// Only a property named exactly "data" counts.
TEST(Names, OnlyDataCounts) {
  const std::string dir = testsupport::makeTempDir();
  testsupport::writeFile(dir + "/big.bin", randomBytes(66000, 7));
  const char* const others[] = {"Data", "datax", "data-size", "dat", "DATA", "data-but-a-very-long-name"};
  const auto source = [&](bool emptied) {
    std::string s = "/dts-v1/;\n/ {\n  images {\n    kernel {\n";
    for (const char* name : others) s += std::string("      ") + name + " = /incbin/(\"big.bin\");\n";
    s += emptied ? "      data;\n" : "      data = /incbin/(\"big.bin\");\n";
    return s + "    };\n  };\n};\n";
  };
  const std::string before = compileDts(dir, source(false));
  const std::string path = dir + "/image.itb";
  testsupport::writeFile(path, before);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path});
  EXPECT_EQ(r.status, 0) << describe(r);
  for (const char* line : {"name: Data (len 66000)\n", "name: datax (len 66000)\n",
                           "name: data-size (len 66000)\n", "name: dat (len 66000)\n",
                           "name: DATA (len 66000)\n", "name: data-but-a-very (len 66000)\n",
                           "name: data (len 66000)\nFound right key word position\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
  EXPECT_TRUE(readFile(path) == compileDts(dir, source(true)));
}

// The trace names the last word of each node name, whatever its length.
TEST(Trace, NodeNamesOfEveryLength) {
  const std::string dir = testsupport::makeTempDir();
  testsupport::writeFile(dir + "/big.bin", randomBytes(65537, 3));
  const std::string source =
      "/dts-v1/;\n/ {\n  a { data = [01 02]; };\n  ab { };\n  abc { };\n  abcd { };\n"
      "  abcde { data = /incbin/(\"big.bin\"); };\n};\n";
  const std::string before = compileDts(dir, source);
  const std::string path = dir + "/image.itb";
  testsupport::writeFile(path, before);
  const int node = fdt_path_offset(before.data(), "/abcde");
  int length = 0;
  const auto* value = static_cast<const char*>(fdt_getprop(before.data(), node, "data", &length));
  ASSERT_EQ(length, 65537);
  const std::uint64_t dst = static_cast<std::uint64_t>(value - before.data());
  const std::uint64_t src = dst + 65540, rest = before.size() - src;

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "1", path});
  testsupport::expectRun(r, {0,
                             Trace()
                                 .filesize(before)
                                 .node(0, 0, "")
                                 .node(0, 1, "a")
                                 .property("data", 2)
                                 .node(1, 1, "ab")
                                 .node(1, 1, "abc")
                                 .node(1, 1, "abcd")
                                 .node(1, 1, "abcde")
                                 .property("data", 65537)
                                 .found()
                                 .removal(dst, src, rest)
                                 .stolen(65540, 1)
                                 .text,
                             ""});
  expectOnlyEmptied(before, readFile(path), {"/abcde"});
}

// Lengths around the limit: a value is removed only when its aligned length
// is above 65536.
struct ThresholdCase {
  const char* name;
  std::size_t length;
  int status;
};

const ThresholdCase thresholdCases[] = {
    {"ThreeBelowStays", 65533, 255}, {"Exactly64KiBStays", 65536, 255}, {"OneAboveGoes", 65537, 0},
    {"FourAboveGoes", 65540, 0},     {"FiveAboveGoes", 65541, 0},
};

class Threshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, RemovesOnlyAbove64KiB) {
  const ThresholdCase& c = GetParam();
  const std::string dir = testsupport::makeTempDir();
  testsupport::writeFile(dir + "/payload.bin", randomBytes(c.length, 5));
  const auto source = [](bool emptied) {
    return std::string("/dts-v1/;\n/ {\n  images {\n    kernel {\n") +
           (emptied ? "      data;\n" : "      data = /incbin/(\"payload.bin\");\n") +
           "      type = \"kernel\";\n    };\n  };\n};\n";
  };
  const std::string before = compileDts(dir, source(false));
  const std::string path = dir + "/image.itb";
  testsupport::writeFile(path, before);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  if (c.status == 0) {
    testsupport::expectRun(r, {0, Trace().filesize(before).stolen(aligned(c.length), 0).text, ""}, c.name);
    EXPECT_TRUE(readFile(path) == compileDts(dir, source(true)));
  } else {
    testsupport::expectRun(r, {c.status, Trace().filesize(before).text, ""}, c.name);
    EXPECT_TRUE(readFile(path) == before);
  }
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Threshold, testing::ValuesIn(thresholdCases), testsupport::RowName());

// The tail is moved in chunks of 64 KiB: one of exactly 128 KiB in two, the
// second reporting the whole length; the image comes out as dtc makes it with
// the value empty.
TEST(Tail, OfExactly128KiBMovesInTwoChunks) {
  const std::string dir = testsupport::makeTempDir();
  testsupport::writeFile(dir + "/value.bin", randomBytes(70000, 9));
  testsupport::writeFile(dir + "/filler.bin", randomBytes(131040, 10));
  const auto source = [](bool emptied) {
    // Tail: the filler property (12 + 131040), END_NODE, END and the strings "data\0filler\0".
    return std::string("/dts-v1/;\n/ {\n") + (emptied ? "  data;\n" : "  data = /incbin/(\"value.bin\");\n") +
           "  filler = /incbin/(\"filler.bin\");\n};\n";
  };
  const std::string before = compileDts(dir, source(false));
  int length = 0;
  const auto* value = static_cast<const char*>(fdt_getprop(before.data(), 0, "data", &length));
  ASSERT_EQ(length, 70000);
  const auto valueAt = static_cast<std::size_t>(value - before.data());
  ASSERT_EQ(before.size() - (valueAt + 70000), 131072u);
  const std::string path = dir + "/image.itb";
  testsupport::writeFile(path, before);

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path});
  testsupport::expectRun(r, {0, rootValueRemoved(before, before.size(), valueAt, 70000), ""});
  EXPECT_NE(r.out.find("Moved 65536 of 131072 bytes\nMoved 131072 of 131072 bytes\n"), std::string::npos);
  EXPECT_TRUE(readFile(path) == compileDts(dir, source(true))) << "not the image dtc makes with the data empty";
}

// The strings block before the structure block, which ends with the value
// itself: nothing to move, and the strings keep their place. dtc cannot lay an
// image out this way (nor libfdt walk a structure without its end token), so
// the expected image is the one the builder lays out with the value empty.
TEST(Tail, EmptyMovesNothing) {
  const auto sample = [](const std::string& value, std::uint64_t& valueOffset) {
    FdtBuilder b;
    b.stringsFirst = true;
    b.beginNode("");
    valueOffset = b.property("data", value);
    return build(b);
  };
  std::uint64_t value = 0, unused = 0;
  const BuiltImage image = sample(randomBytes(65540, 11), value);
  const std::string before = image.bytes();
  const auto valueAt = static_cast<std::size_t>(image.structOffset + value);
  ASSERT_EQ(valueAt + 65540, before.size());
  const std::string path = testsupport::makeTempDir() + "/image.itb";
  testsupport::writeFile(path, before);

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path});
  testsupport::expectRun(r, {0, rootValueRemoved(before, before.size(), valueAt, 65540), ""});
  EXPECT_EQ(r.out.find("Moved"), std::string::npos) << "an empty tail moves nothing";
  const std::string after = readFile(path);
  EXPECT_TRUE(after == sample("", unused).bytes()) << "not the image laid out with the data empty";
  EXPECT_EQ(fdt_check_header(after.data()), 0);
  EXPECT_EQ(fdt_off_dt_strings(after.data()), fdt_off_dt_strings(before.data()));
}

// Nothing in the format keeps the memory reservation block at the front: one
// that lies behind the removed value moves up with the rest, and the header's
// offset must follow it, or libfdt no longer finds the entries. The expected
// image is the one the builder lays out with the value empty, since dtc always
// puts the block first.
TEST(Reservations, BehindTheValueMoveWithIt) {
  const std::vector<FdtBuilder::Reservation> entries = {{0x80000000ULL, 0x100000}, {0x100000000ULL, 0x2000}};
  const auto sample = [&](const std::string& value) {
    FdtBuilder b;
    b.reservationsLast = true;
    b.reservations = entries;
    b.beginNode("");
    b.property("data", value);
    b.property("type", std::string("kernel") + '\0');
    b.endNode().token(9);
    return build(b).bytes();
  };
  const std::string before = sample(randomBytes(70000, 17));
  const void* old = before.data();
  ASSERT_GT(fdt_off_mem_rsvmap(old), fdt_off_dt_strings(old));
  ASSERT_EQ(fdt_num_mem_rsv(old), 2);
  const std::string path = testsupport::makeTempDir() + "/image.itb";
  testsupport::writeFile(path, before);

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  testsupport::expectRun(r, {0, Trace().filesize(before).stolen(70000, 0).text, ""});
  const std::string after = readFile(path);
  const void* now = after.data();
  EXPECT_EQ(fdt_off_mem_rsvmap(now), fdt_off_mem_rsvmap(old) - 70000);
  EXPECT_EQ(fdt_check_full(now, after.size()), 0);
  ASSERT_EQ(fdt_num_mem_rsv(now), 2);
  for (int i = 0; i < 2; ++i) {
    std::uint64_t address = 0, size = 0;
    ASSERT_EQ(fdt_get_mem_rsv(now, i, &address, &size), 0);
    EXPECT_EQ(address, entries[static_cast<std::size_t>(i)].address) << i;
    EXPECT_EQ(size, entries[static_cast<std::size_t>(i)].size) << i;
  }
  EXPECT_TRUE(after == sample("")) << "not the image laid out with the data empty";
}

// Sparse images whose single value brings positions past 2^31 and up to
// just under 2^32: the arithmetic must not wrap or go negative. What is left
// is small: the image dtc makes with the value empty.
struct LargeCase {
  const char* name;
  std::uint64_t length;
};

const LargeCase largeCases[] = {{"PastTwoGiB", 0x80000001ULL}, {"JustUnderFourGiB", 0xFFFFFF00ULL}};

class Large : public testing::TestWithParam<LargeCase> {};

TEST_P(Large, ValueRemovedWithoutWrapping) {
  const LargeCase& c = GetParam();
  const std::string kept = std::string("tail bytes kept") + '\0';
  FdtBuilder b;
  b.beginNode("");
  const std::uint64_t value = b.sparseProperty("data", c.length);
  b.property("after", kept);
  b.endNode().token(9);
  const BuiltImage image = build(b);
  const std::string dir = testsupport::makeTempDir();
  const std::string path = dir + "/image.itb";
  writeImage(path, image);
  const std::uint64_t valueAt = image.structOffset + value;

  testsupport::RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path}, options);
  testsupport::expectRun(r, {0, rootValueRemoved(image.head, image.size(), valueAt, c.length), ""}, c.name);
  const std::string after = readFile(path);
  EXPECT_TRUE(after == compileDts(dir, "/dts-v1/;\n/ {\n  data;\n  after = \"tail bytes kept\";\n};\n"))
      << "not the image dtc makes with the data empty";
}

INSTANTIATE_TEST_SUITE_P(Fitslim, Large, testing::ValuesIn(largeCases), testsupport::RowName());

// A file of 4 GiB or more can never match its 32-bit totalsize; the message
// shows the true size.
TEST(Large, FileOf4GiBOrMoreIsRefused) {
  const std::string dir = testsupport::makeTempDir();
  FdtBuilder b;
  b.beginNode("").endNode().token(9);
  BuiltImage image = build(b);
  image.holeLength = 0x100000000ULL;  // appended zeros
  const std::string path = dir + "/image.itb";
  writeImage(path, image);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  testsupport::expectRun(r, {5, "",
                             "Error: Corrupt fit image (size " + std::to_string(getBe32(image.head, totalsize)) +
                                 "/" + std::to_string(image.size()) + ") of '" + path + "' file\n"});
}

}  // namespace

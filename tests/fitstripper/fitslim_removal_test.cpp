// fitslim's walk and removal on images made by dtc, checked with libfdt and
// against the image dtc makes with the payload left empty.
#include <libfdt.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fitimage.h"
#include "run.h"

using namespace fitimage;
using testsupport::describe;
using testsupport::readFile;
using testsupport::RunResult;

namespace {

// Expected first line of standard output. The size and the header's total size are both taken from
// the length of the bytes passed in, so this fits only images whose total size equals the file
// size. Pass the image as it was before the run, since the line reports the state that the program
// found.
std::string filesizeLine(const std::string& image) {
  return "Filesize: " + std::to_string(image.size()) + ", totalsize: " + std::to_string(image.size()) +
         ", off_dt_strings: " + std::to_string(getBe32(image, off_dt_strings)) + "\n";
}

// Takes the padded length, not the property's own: a value of 200001 bytes is reported as 200004.
std::string stolen(std::uint64_t alignedLength, int index) {
  return "Successfully steal " + std::to_string(alignedLength) + " bytes on container " +
         std::to_string(index) + "\n";
}

// Rounds up to the 4-byte cells of the structure block, because the padding goes away with the
// value. For example, 70001 gives 70004, while 65536 stays 65536. The arithmetic is 64-bit, so
// lengths just under 2^32 do not wrap.
std::uint64_t aligned(std::uint64_t length) { return (length + 3) / 4 * 4; }

// Every node path with every property, as libfdt reads them.
struct Property {
  std::string path;
  std::string name;
  std::string value;
  bool operator<(const Property& o) const {
    return path != o.path ? path < o.path : name < o.name;
  }
};

// The list keeps structure order, so two images can be compared entry by entry. The checks are
// EXPECT ones because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
std::vector<Property> propertiesOf(const std::string& image) {
  const void* fdt = image.data();
  EXPECT_EQ(fdt_check_full(fdt, image.size()), 0);
  std::vector<Property> all;
  int depth = 0;
  // Starting from -1 makes the root the first node. It raises the depth to 1, so closing it brings
  // the depth back to 0, and the loop ends on the negative error libfdt returns at the end of the
  // tree.
  for (int node = fdt_next_node(fdt, -1, &depth); node >= 0; node = fdt_next_node(fdt, node, &depth)) {
    char path[256];
    EXPECT_EQ(fdt_get_path(fdt, node, path, sizeof path), 0);
    int property = 0;
    fdt_for_each_property_offset(property, fdt, node) {
      const char* name = nullptr;
      int length = 0;
      const auto* value = static_cast<const char*>(fdt_getprop_by_offset(fdt, property, &name, &length));
      // The length is passed explicitly because values are binary and may contain zero bytes; an
      // emptied property becomes an empty string.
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
  // The header has to hold before the trees are read. A failed ASSERT leaves only this helper, and
  // the calling test carries on.
  ASSERT_EQ(fdt_check_header(after.data()), 0);
  EXPECT_EQ(fdt_totalsize(after.data()), after.size());
  const std::vector<Property> old = propertiesOf(before), now = propertiesOf(after);
  // Equal counts are required before the loop, which uses one index for both lists. An emptied
  // property must still be present with length 0; a dropped one would fail here.
  ASSERT_EQ(old.size(), now.size());
  for (std::size_t i = 0; i < old.size(); ++i) {
    EXPECT_EQ(now[i].path, old[i].path);
    EXPECT_EQ(now[i].name, old[i].name);
    // Both the property name and the node path must match, so a "data" value in a node that is not
    // listed still has to be unchanged. The else branch compares inside EXPECT_TRUE, so a failure
    // prints the path and name instead of large binary values.
    if (old[i].name == "data" && emptied.count(old[i].path))
      EXPECT_EQ(now[i].value, "") << old[i].path;
    else
      EXPECT_TRUE(now[i].value == old[i].value) << old[i].path << " " << old[i].name << " changed";
  }
}

// A FIT image with three sub-images, in structure order kernel (index 0,
// large), fdt (1, small) and ramdisk (2, large, length not a multiple of 4).
struct SubImage {
  // Serves as the node name, as the description text and, with ".bin" added, as the name of the
  // payload file.
  const char* node;
  std::size_t size;
};
// The position in this array is the index given to -p. Padded to 4 bytes the sizes are 200004,
// 3000 and 70004, so only the middle one lies below the 65536 limit.
const SubImage subImages[] = {{"kernel-1", 200001}, {"fdt-1", 3000}, {"ramdisk-1", 70001}};

// Builds the source with the listed sub-images empty. A bare "data;" keeps the property with
// length 0, so its header and its name in the strings block remain, which is the form the program
// must leave behind. Everything else in the source is the same for any set, so the compiled images
// can be compared byte for byte.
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

// Gives each test a freshly compiled image on disk for the program to change in place, plus a copy
// in memory to compare with.
class FitImage : public testing::Test {
 protected:
  // The payload files must be written before compiling, because the source pulls them in by name.
  // They stay in the directory, so expected() can later compile against the same bytes. Fixed
  // seeds 1, 2 and 3 are used for the three payloads.
  void SetUp() override {
    unsigned seed = 1;
    for (const SubImage& sub : subImages)
      testsupport::writeFile(dir + "/" + sub.node + ".bin", randomBytes(sub.size, seed++));
    original = compileDts(dir, fitSource({}));
    testsupport::writeFile(path, original);
  }
  std::string expected(const std::set<int>& emptied) { return compileDts(dir, fitSource(emptied)); }
  // The image path goes last, after the options. Each call works on the file as the previous call
  // left it, so calls within a test build on each other.
  RunResult strip(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back(path);
    return testsupport::run(FITSLIM_PATH, all);
  }

  // Must stay declared before path, whose initializer uses it; members are initialized in
  // declaration order.
  std::string dir = testsupport::makeTempDir();
  std::string path = dir + "/image.itb";
  // The image as compiled, before any run; the program changes only the file.
  std::string original;
};

// The byte comparison covers the moved tail and the header fields in one step. The second check
// does not depend on dtc's layout: it reads both trees through libfdt and shows which property
// differs.
TEST_F(FitImage, RemovesTheFirstSubImage) {
  const RunResult r = strip({"-p", "0"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, filesizeLine(original) + stolen(200004, 0));
  EXPECT_EQ(r.err, "");
  const std::string after = readFile(path);
  EXPECT_TRUE(after == expected({0})) << "not the image dtc makes with kernel-1's data empty";
  expectOnlyEmptied(original, after, {"/images/kernel-1"});
}

// The 3000-byte value is found but is under the limit, so the run ends with 255, prints only the
// size line and leaves the file alone.
TEST_F(FitImage, SmallSubImageStays) {
  const RunResult r = strip({"-p", "1"});
  EXPECT_EQ(r.status, 255) << describe(r);
  EXPECT_EQ(r.out, filesizeLine(original));
  EXPECT_TRUE(readFile(path) == original);
}

// An emptied property still counts as a "data" property, so removing one payload does not renumber
// the others: index 2 is emptied first, and index 0 still means the kernel.
TEST_F(FitImage, RemovesOneAfterAnotherByOriginalIndex) {
  RunResult r = strip({"-p", "2"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, filesizeLine(original) + stolen(70004, 2));
  const std::string once = readFile(path);
  EXPECT_TRUE(once == expected({2}));

  r = strip({"-p", "0"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // The second run starts from the shortened file, so its size line comes from the image after the
  // first removal, not from the original.
  EXPECT_EQ(r.out, filesizeLine(once) + stolen(200004, 0));
  const std::string twice = readFile(path);
  EXPECT_TRUE(twice == expected({0, 2}));
  expectOnlyEmptied(original, twice, {"/images/kernel-1", "/images/ramdisk-1"});

  // Found again, now empty: nothing to do.
  for (const char* index : {"0", "2"}) {
    r = strip({"-p", index, "-v"});
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_NE(r.out.find("name: data (len 0)\nFound right key word position\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(path) == twice);
  }
}

// A dry run ends with 255 like any run that removes nothing, so the trace is what shows that the
// property was found.
TEST_F(FitImage, DryRunFindsButWritesNothing) {
  const RunResult r = strip({"-d", "-v", "-p", "0"});
  EXPECT_EQ(r.status, 255) << describe(r);
  // The "type" line straight after the match shows that a dry run keeps walking past the wanted
  // property instead of stopping there.
  EXPECT_NE(r.out.find("name: data (len 200001)\nFound right key word position\nname: type"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Successfully"), std::string::npos);
  EXPECT_TRUE(readFile(path) == original);
}

// The description precedes the data in the source, so its replacement lies in front of the wanted
// property. The trace must then never reach "data", and the run ends with 255 and an unchanged
// file.
TEST_F(FitImage, NopBeforeTheWantedPropertyEndsTheWalk) {
  std::string image = original;
  const int node = fdt_path_offset(image.data(), "/images/kernel-1");
  ASSERT_GE(node, 0);
  // Overwrites the property in place with NOP tokens, so the image keeps its size and its header
  // stays correct.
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
  // 66000 bytes is above the 65536 limit, so a wrongly matched name would really be emptied and
  // show up in the final comparison.
  testsupport::writeFile(dir + "/big.bin", randomBytes(66000, 7));
  // These come before the real property in the node, so counting any of them would make index 0
  // select the wrong value. They vary case, length and prefix.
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
  // The trace shows at most 15 characters of a name, hence "data-but-a-very" for the longest one.
  // Only the exact name is followed by the match line.
  for (const char* line : {"name: Data (len 66000)\n", "name: datax (len 66000)\n",
                           "name: data-size (len 66000)\n", "name: dat (len 66000)\n",
                           "name: DATA (len 66000)\n", "name: data-but-a-very (len 66000)\n",
                           "name: data (len 66000)\nFound right key word position\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
  EXPECT_TRUE(readFile(path) == compileDts(dir, source(true)));
}

// The trace names the last word of each node name, whatever its length.
std::string lastNameWord(const std::string& name) {
  // Lays the name out as the structure block does, with a terminating zero and padding to 4 bytes,
  // then reads the last four bytes as a big-endian number. "a" gives 0x61000000, printed as
  // 1627389952. "abcd" fills one word and its terminator starts another, so the result is 0.
  std::string field = name + '\0';
  field.resize((field.size() + 3) / 4 * 4, '\0');
  return std::to_string(getBe32(field, field.size() - 4));
}

// The names run from one to five characters to cover each padding case. The number that starts a
// node line is the count of "data" properties passed so far: it is 0 up to node a and 1 after it,
// so -p 1 selects the value in abcde.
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
  // File offsets the trace must report: dst is where the value starts, src is the first byte after
  // its padding (65537 becomes 65540), and rest is what must move down from src to dst.
  const std::uint64_t dst = static_cast<std::uint64_t>(value - before.data());
  const std::uint64_t src = dst + 65540, rest = before.size() - src;

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "1", path});
  EXPECT_EQ(r.status, 0) << describe(r);
  // The whole output is compared, which also fixes the order of the steps: the tail is moved, then
  // the length and header are written, and the file is cut last.
  EXPECT_EQ(r.out, filesizeLine(before) +
                       "0 FDT_BEGIN_NODE depth=0, len=0\n"
                       "0 FDT_BEGIN_NODE depth=1, len=" + lastNameWord("a") + "\n"
                       "name: data (len 2)\n"
                       "1 FDT_BEGIN_NODE depth=1, len=" + lastNameWord("ab") + "\n"
                       "1 FDT_BEGIN_NODE depth=1, len=" + lastNameWord("abc") + "\n"
                       "1 FDT_BEGIN_NODE depth=1, len=0\n"
                       "1 FDT_BEGIN_NODE depth=1, len=" + lastNameWord("abcde") + "\n"
                       "name: data (len 65537)\n"
                       "Found right key word position\n"
                       "dst = " + std::to_string(dst) + ", src = " + std::to_string(src) +
                       ", rest = " + std::to_string(rest) + "\n"
                       "Moved " + std::to_string(rest) + " of " + std::to_string(rest) + " bytes\n"
                       "Write new length\n"
                       "Write new header\n"
                       "Truncate file\n" +
                       stolen(65540, 1));
  expectOnlyEmptied(before, readFile(path), {"/abcde"});
}

// Lengths around the limit: a value is removed only when its aligned length
// is above 65536.
struct ThresholdCase {
  // Payload length before padding.
  std::size_t length;
  // Expected exit status: 0 when the value is removed, 255 when it stays. The test also picks its
  // output and file checks by it.
  int status;
};

class Threshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, RemovesOnlyAbove64KiB) {
  const std::string dir = testsupport::makeTempDir();
  testsupport::writeFile(dir + "/payload.bin", randomBytes(GetParam().length, 5));
  const auto source = [](bool emptied) {
    return std::string("/dts-v1/;\n/ {\n  images {\n    kernel {\n") +
           (emptied ? "      data;\n" : "      data = /incbin/(\"payload.bin\");\n") +
           "      type = \"kernel\";\n    };\n  };\n};\n";
  };
  const std::string before = compileDts(dir, source(false));
  const std::string path = dir + "/image.itb";
  testsupport::writeFile(path, before);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  EXPECT_EQ(r.status, GetParam().status) << describe(r);
  if (GetParam().status == 0) {
    EXPECT_EQ(r.out, filesizeLine(before) + stolen(aligned(GetParam().length), 0));
    EXPECT_TRUE(readFile(path) == compileDts(dir, source(true)));
  } else {
    EXPECT_EQ(r.out, filesizeLine(before));
    EXPECT_TRUE(readFile(path) == before);
  }
}

// 65533 and 65536 both pad to 65536, which is not above the limit, so they stay. 65537 and 65540
// both pad to 65540 and are removed, and 65541 pads to 65544.
INSTANTIATE_TEST_SUITE_P(Fitslim, Threshold,
                         testing::Values(ThresholdCase{65533, 255}, ThresholdCase{65536, 255},
                                         ThresholdCase{65537, 0}, ThresholdCase{65540, 0},
                                         ThresholdCase{65541, 0}),
                         [](const auto& row) { return "Length" + std::to_string(row.param.length); });

// The removed image as the format defines it: the bytes before the value,
// then the old tail; length 0; header fields behind the value lowered.
std::string removedFrom(const std::string& before, std::size_t valueAt, std::size_t alignedLength) {
  std::string after = before.substr(0, valueAt) + before.substr(valueAt + alignedLength);
  // A property is a tag, a length and a name offset of 4 bytes each, followed by the value, so the
  // length field lies 8 bytes before the value.
  setBe32(after, valueAt - 8, 0);
  setBe32(after, totalsize, static_cast<std::uint32_t>(after.size()));
  // Lowered unconditionally, because the value is always inside the structure block.
  setBe32(after, size_dt_struct, static_cast<std::uint32_t>(getBe32(before, size_dt_struct) - alignedLength));
  // Only blocks that start behind the value move. With the strings block in front of the structure
  // block, off_dt_strings keeps its old number.
  for (Field field : {off_dt_struct, off_dt_strings, off_mem_rsvmap})
    if (getBe32(before, field) > valueAt)
      setBe32(after, field, static_cast<std::uint32_t>(getBe32(before, field) - alignedLength));
  return after;
}

// A tail that is an exact multiple of the 65536-byte chunk must give two progress lines and no
// third, empty one. 12 + 131040 for the filler, 8 for the two closing tokens and 12 for the
// strings make 131072.
TEST(Tail, OfExactly128KiBMovesInTwoChunks) {
  FdtBuilder b;
  b.beginNode("");
  // The returned offset counts from the start of the structure block; structOffset is added below
  // to get the position in the file.
  const std::uint64_t value = b.property("data", randomBytes(70000, 9));
  // Tail: this property (12 + 131040), END_NODE, END and the strings "data\0filler\0".
  b.property("filler", randomBytes(131040, 10));
  // Token 9 is FDT_END, which closes the structure block.
  b.endNode().token(9);
  const BuiltImage image = build(b);
  const std::string before = image.bytes();
  const auto valueAt = static_cast<std::size_t>(image.structOffset + value);
  // Guards the layout arithmetic: if the builder or the filler size changed, the tail would no
  // longer be exactly two chunks and the test would lose its point.
  ASSERT_EQ(before.size() - (valueAt + 70000), 131072u);
  const std::string path = testsupport::makeTempDir() + "/image.itb";
  testsupport::writeFile(path, before);

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("rest = 131072\nMoved 65536 of 131072 bytes\nMoved 131072 of 131072 bytes\n"
                       "Write new length\n"),
            std::string::npos) << r.out;
  const std::string after = readFile(path);
  EXPECT_TRUE(after == removedFrom(before, valueAt, 70000));
  EXPECT_EQ(fdt_check_full(after.data(), after.size()), 0);
}

TEST(Tail, EmptyMovesNothing) {
  // Strings first, and the structure block ends with the value itself.
  FdtBuilder b;
  // Without this the strings would follow the value and there would be a tail to move.
  b.stringsFirst = true;
  b.beginNode("");
  const std::uint64_t value = b.property("data", randomBytes(65540, 11));
  const BuiltImage image = build(b);
  const std::string before = image.bytes();
  const auto valueAt = static_cast<std::size_t>(image.structOffset + value);
  // Confirms that the value ends exactly at the end of the file. 65540 is already a multiple of 4,
  // so there is no padding.
  ASSERT_EQ(valueAt + 65540, before.size());
  const std::string path = testsupport::makeTempDir() + "/image.itb";
  testsupport::writeFile(path, before);

  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path});
  EXPECT_EQ(r.status, 0) << describe(r);
  // With nothing to move, the length is written straight after the offsets are reported, and no
  // "Moved" line appears.
  EXPECT_NE(r.out.find(", rest = 0\nWrite new length\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Moved"), std::string::npos);
  const std::string after = readFile(path);
  EXPECT_TRUE(after == removedFrom(before, valueAt, 65540));
  // The strings lie before the value, so their offset must not be lowered.
  EXPECT_EQ(getBe32(after, off_dt_strings), getBe32(before, off_dt_strings));
}

// Sparse images whose single value brings positions past 2^31 and up to
// just under 2^32: the arithmetic must not wrap or go negative.
class Large : public testing::TestWithParam<std::uint64_t> {};

// The value is a hole in a sparse file, and only the small parts around it hold data. Positions
// are computed in 64 bits here and compared with the trace, so a wrapped or negative offset in the
// program shows up as different text.
TEST_P(Large, ValueRemovedWithoutWrapping) {
  const std::uint64_t length = GetParam();
  FdtBuilder b;
  b.beginNode("");
  const std::uint64_t value = b.sparseProperty("data", length);
  b.property("after", "tail bytes kept");
  b.endNode().token(9);
  const BuiltImage image = build(b);
  const std::string path = testsupport::makeTempDir() + "/image.itb";
  writeImage(path, image);
  const std::uint64_t valueAt = image.structOffset + value;
  const std::uint64_t valueEnd = valueAt + aligned(length);
  const std::uint64_t rest = image.size() - valueEnd;

  testsupport::RunOptions options;
  options.timeoutSeconds = 120;
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-v", "-p", "0", path}, options);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("dst = " + std::to_string(valueAt) + ", src = " + std::to_string(valueEnd) +
                       ", rest = " + std::to_string(rest) + "\nMoved " + std::to_string(rest) + " of " +
                       std::to_string(rest) + " bytes\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(stolen(aligned(length), 0)), std::string::npos) << r.out;
  const std::string after = readFile(path);
  ASSERT_EQ(after.size(), image.size() - aligned(length));
  // The head ends where the value starts and the tail begins after it, so joining them gives the
  // image without the value. Only the header fields and the length then need adjusting.
  std::string expected = image.head + image.tail;
  setBe32(expected, valueAt - 8, 0);
  setBe32(expected, totalsize, static_cast<std::uint32_t>(expected.size()));
  setBe32(expected, off_dt_strings, static_cast<std::uint32_t>(getBe32(image.head, off_dt_strings) - aligned(length)));
  setBe32(expected, size_dt_struct, static_cast<std::uint32_t>(getBe32(image.head, size_dt_struct) - aligned(length)));
  EXPECT_TRUE(after == expected);
  EXPECT_EQ(fdt_check_full(after.data(), after.size()), 0);
}

// 0x80000001 is too large for a signed 32-bit number and pads to 0x80000004. 0xFFFFFF00 is already
// aligned and leaves less than 256 bytes for the rest of an image whose total size must fit in 32
// bits.
INSTANTIATE_TEST_SUITE_P(Fitslim, Large,
                         testing::Values(0x80000001ULL, 0xFFFFFF00ULL),
                         [](const auto& row) { return "Length" + std::to_string(row.param); });

// A file of 4 GiB or more can never match its 32-bit totalsize; the message
// shows the true size.
TEST(Large, FileOf4GiBOrMoreIsRefused) {
  const std::string dir = testsupport::makeTempDir();
  FdtBuilder b;
  b.beginNode("").endNode().token(9);
  BuiltImage image = build(b);
  // Exactly 2^32 extra bytes leave the low 32 bits of the file size unchanged, so a size cut to 32
  // bits would look the same as without them. Only a 64-bit comparison notices the difference.
  image.holeLength = 0x100000000ULL;  // appended zeros
  const std::string path = dir + "/image.itb";
  writeImage(path, image);
  const RunResult r = testsupport::run(FITSLIM_PATH, {"-p", "0", path});
  EXPECT_EQ(r.status, 5) << describe(r);
  EXPECT_EQ(r.err, "Error: Corrupt fit image (size " + std::to_string(getBe32(image.head, totalsize)) + "/" +
                       std::to_string(image.size()) + ") of '" + path + "' file\n");
}

}  // namespace

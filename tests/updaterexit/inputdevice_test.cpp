// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The decoding of the kernel's input_event records.
#include <gtest/gtest.h>

#include <string>

#include "expect.h"
#include "inputdevice.h"
#include "kernelrecord.h"
#include "rowname.h"

namespace {

// Failures name the row.
using testsupport::operator<<;

// Records in both of the kernel's layouts, built by hand: the one of this
// machine's size decodes, the other is a read of the wrong size.
struct LayoutRow {
  const char* name;
  std::size_t longSize;
};

const LayoutRow layoutRows[] = {{"ThirtyTwoBitLongs", 4}, {"SixtyFourBitLongs", 8}};

class InputRecordLayout : public testing::TestWithParam<LayoutRow> {};

TEST_P(InputRecordLayout, TypeCodeAndValueAfterTheTimestamp) {
  const std::string bytes = kernelRecord(GetParam().longSize, 0xFEDC, 0x1234, -123456789);
  ASSERT_EQ(bytes.size(), 2 * GetParam().longSize + 8);
  InputRecord record{};
  const bool decoded = decodeInputRecord(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<long long>(bytes.size()), record);
  if (GetParam().longSize != sizeof(long)) {
    EXPECT_FALSE(decoded);
    return;
  }
  ASSERT_TRUE(decoded);
  EXPECT_EQ(record.type, 0xFEDC);
  EXPECT_EQ(record.code, 0x1234);
  EXPECT_EQ(record.value, -123456789);
}

INSTANTIATE_TEST_SUITE_P(Kernel, InputRecordLayout, testing::ValuesIn(layoutRows),
                         testsupport::RowName());

TEST(InputRecordDecoding, AnyOtherLengthIsCorrupt) {
  const long long size = static_cast<long long>(sizeof(input_event));
  unsigned char bytes[64] = {};
  for (long long length : {-1LL, 0LL, 1LL, 8LL, 16LL, 24LL, size - 1, size + 1}) {
    if (length == size) continue;
    InputRecord record{};
    EXPECT_FALSE(decodeInputRecord(bytes, length, record)) << "length " << length;
  }
}

}  // namespace

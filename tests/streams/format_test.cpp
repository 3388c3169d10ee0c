// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// The programs' own formatting against the C library's vsnprintf, the
// oracle: each conversion the texts use at its edges, widths and zeros, and
// output cut short by the buffer's size; conversions it does not take fail.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "format.h"

namespace {

struct Formatted {
  int length;
  std::string text;
};

// Both formatters, into a buffer of `size` bytes (sentinels past it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
Formatted ours(std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::string buffer(size + 8, '#');
  std::va_list arguments;
  va_start(arguments, format);
  const int length = formatText(buffer.data(), size, format, arguments);
  va_end(arguments);
  return {length, buffer};
}
Formatted libraries(std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::string buffer(size + 8, '#');
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer.data(), size, format, arguments);
  va_end(arguments);
  return {length, buffer};
}
#pragma GCC diagnostic pop

#define EXPECT_AS_LIBRARY(size, ...)                              \
  do {                                                            \
    const Formatted a = ours(size, __VA_ARGS__);                  \
    const Formatted b = libraries(size, __VA_ARGS__);             \
    EXPECT_EQ(a.length, b.length) << #__VA_ARGS__ << " in " << size; \
    EXPECT_EQ(a.text, b.text) << #__VA_ARGS__ << " in " << size;  \
  } while (false)

TEST(FormatText, NumbersAtTheirEdges) {
  for (std::size_t size : {std::size_t{64}, std::size_t{3}, std::size_t{1}, std::size_t{0}}) {
    for (int value : {0, 1, -1, 9, 10, -10, 131072, INT_MAX, INT_MIN}) {
      EXPECT_AS_LIBRARY(size, "%d|%i", value, value);
      EXPECT_AS_LIBRARY(size, "%u|%x", static_cast<unsigned>(value), static_cast<unsigned>(value));
      EXPECT_AS_LIBRARY(size, "%08x|%3d|%05d|%1d", static_cast<unsigned>(value), value, value, value);
    }
    for (long long value : {0LL, -1LL, 2147483648LL, 4294967296LL, LLONG_MAX, LLONG_MIN}) {
      EXPECT_AS_LIBRARY(size, "on %lld.", value);
      EXPECT_AS_LIBRARY(size, "%llu/%llx", static_cast<unsigned long long>(value),
                        static_cast<unsigned long long>(value));
      EXPECT_AS_LIBRARY(size, "%ld %lu", static_cast<long>(value), static_cast<unsigned long>(value));
    }
    EXPECT_AS_LIBRARY(size, "%llu", ULLONG_MAX);
  }
}

TEST(FormatText, TextsAndPercent) {
  const std::string path(300, 'p');
  for (std::size_t size : {std::size_t{512}, std::size_t{256}, std::size_t{12}, std::size_t{0}}) {
    EXPECT_AS_LIBRARY(size, "Error: Can't open '%s' file\n", "");
    EXPECT_AS_LIBRARY(size, "Error: Can't open '%s' file\n", path.c_str());
    EXPECT_AS_LIBRARY(size, "%s=%s\n", "name", "va%lue");
    EXPECT_AS_LIBRARY(size, "[%5s][%2s]", "ab", "abc");
    EXPECT_AS_LIBRARY(size, "100%% of %u\n", 7U);
    EXPECT_AS_LIBRARY(size, "%s", "");
    EXPECT_AS_LIBRARY(size, "no conversion");
  }
}

// Anything else is refused, never printed some other way than the library
// would; the compiler's format checks keep the programs' texts to the rest.
TEST(FormatText, OtherConversionsFail) {
  char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  EXPECT_EQ(formatText(text, sizeof text, "%f", 1.0), -1);
  EXPECT_EQ(formatText(text, sizeof text, "%-5d", 1), -1);
  EXPECT_EQ(formatText(text, sizeof text, "%.3s", "abcd"), -1);
  EXPECT_EQ(formatText(text, sizeof text, "%hd", 1), -1);
  EXPECT_EQ(formatText(text, sizeof text, "%c", 'c'), -1);
  EXPECT_EQ(formatText(text, sizeof text, "100%"), -1);
#pragma GCC diagnostic pop
}

}  // namespace

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// The sample image that the preloaded fault library's cases share, the log
// of the calls it sees, and where each call stands in the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fitimage.h"
#include "run.h"

// Not in an unnamed namespace: the fixture's cases are in more than one file.
namespace faultsample {

using namespace fitimage;
using testsupport::readFile;
using testsupport::RunResult;

// Where in the image a call happens; resolved against the sample's layout.
enum class Where {
  anywhere,         // any call of its kind
  header,           // offset 0
  structStart,
  rootName,         // the root node's name word
  stringsStart,     // the first property's name
  firstValueEnd,    // after the first property's value
  dataLength,
  dataNameOffset,
  firstChunkTo,     // where each chunk of the tail is written to
  middleChunkTo,
  lastChunkTo,
  firstChunkFrom,   // and read from
  middleChunkFrom,
  lastChunkFrom,
  // Calls told by what comes around them: syncs carry no position.
  beforeMove,       // after the first header write, before the tail moves
  afterMove,        // after the last of the tail is moved, before the truncate
  afterTruncate,
};

const char* const noFreeSpace = "Error: Not enough free space for image of '%s' file\n";

struct Call {
  std::string kind;
  long n;
  long long position;
};

inline std::vector<Call> readLog(const std::string& path) {
  std::istringstream lines(readFile(path));
  std::vector<Call> calls;
  Call call;
  while (lines >> call.kind >> call.n >> call.position) calls.push_back(call);
  return calls;
}

inline std::string withPath(std::string message, const std::string& path) {
  return message.replace(message.find("%s"), 2, path);
}

constexpr std::uint64_t payloadLength = 70000;
constexpr std::uint64_t chunk = 65536;

class Sample : public testing::Test {
 protected:
  void SetUp() override {
    FdtBuilder b;
    b.beginNode("");
    const std::uint64_t first = b.property("description", "tiny");
    b.beginNode("k");
    const std::uint64_t data = b.property("data", randomBytes(payloadLength, 21));
    b.property("filler", randomBytes(140000, 22));  // a tail of three chunks
    b.endNode().endNode().token(9);
    const BuiltImage built = build(b);
    image = built.bytes();
    const std::uint64_t s = built.structOffset, value = s + data, valueEnd = value + payloadLength;
    const std::uint64_t lastChunk = (image.size() - valueEnd - 1) / chunk * chunk;
    EXPECT_EQ(lastChunk, 2 * chunk) << "the tail is not three chunks long";
    positions = {{Where::header, 0},
                 {Where::structStart, s},
                 {Where::rootName, s + 4},
                 {Where::stringsStart, getBe32(image, off_dt_strings)},
                 {Where::firstValueEnd, s + first + 4},
                 {Where::dataLength, value - 8},
                 {Where::dataNameOffset, value - 4},
                 {Where::firstChunkTo, value},
                 {Where::middleChunkTo, value + chunk},
                 {Where::lastChunkTo, value + lastChunk},
                 {Where::firstChunkFrom, valueEnd},
                 {Where::middleChunkFrom, valueEnd + chunk},
                 {Where::lastChunkFrom, valueEnd + lastChunk}};
    testsupport::writeFile(path, image);
  }

  RunResult strip(std::vector<std::string> env = {}) {
    env.push_back(std::string("LD_PRELOAD=") + FAULT_LIBRARY_PATH);
    testsupport::RunOptions options;
    options.extraEnv = env;
    return testsupport::run(FITSLIM_PATH, {"-p", "0", path}, options);
  }

  std::uint64_t at(Where where) const {
    for (const auto& p : positions)
      if (p.first == where) return p.second;
    return ~std::uint64_t{0};
  }

  // A copy or write that puts tail bytes in place: at the value's old
  // position or beyond (the length field and the header lie before it).
  bool movesTail(const Call& call) const {
    return (call.kind == "copy" || call.kind == "write") && call.position >= 0 &&
           static_cast<std::uint64_t>(call.position) >= at(Where::firstChunkTo);
  }

  // Where each call stands against the header write, the move and the truncate.
  std::vector<Where> phases(const std::vector<Call>& calls) const {
    std::size_t headerWritten = calls.size(), firstMove = calls.size(), lastMove = calls.size(),
                truncated = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (headerWritten == calls.size() && calls[i].kind == "write" && calls[i].position == 0)
        headerWritten = i;
      if (movesTail(calls[i])) {
        if (firstMove == calls.size()) firstMove = i;
        lastMove = i;
      }
      if (truncated == calls.size() && calls[i].kind == "truncate") truncated = i;
    }
    std::vector<Where> phase(calls.size(), Where::anywhere);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i > headerWritten && i < firstMove) phase[i] = Where::beforeMove;
      if (lastMove < calls.size() && i > lastMove && i < truncated) phase[i] = Where::afterMove;
      if (truncated < calls.size() && i > truncated) phase[i] = Where::afterTruncate;
    }
    return phase;
  }

  std::string dir = testsupport::makeTempDir();
  std::string path = dir + "/image.itb";
  std::string image;
  std::vector<std::pair<Where, std::uint64_t>> positions;
};

}  // namespace faultsample

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
//
// Fuzzes the record decoder alone: the input is a data area as it stands in a
// block after the checksum (and flag byte), so every run reaches the decoder
// without building or checksumming a block. The result is compared with a
// plain walk of the record rules written here, one record at a time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "envrecords.h"

namespace {

// Walks the records as the format defines them and checks each variable
// against the decoder's walk of its list in turn: NUL-terminated records, the first empty
// one ends the area, a last one cut off by the area's end still counts.
// Gives how many variables it met, or -1 at the first that differs.
long checkAgainstModel(const char* area, std::size_t size, const EnvParameterList& list) {
  std::size_t met = 0;
  std::size_t start = 0;
  std::size_t position = 0;
  EnvParameter got{};
  while (start < size) {
    const char* record = area + start;
    const void* nul = std::memchr(record, 0, size - start);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - record) : size - start;
    if (length == 0) break;
    start += length + 1;
    std::size_t equals = 0;
    while (equals < length && record[equals] != '=') ++equals;
    if (equals == 0 || equals == length) continue;
    std::size_t value = equals + 1;
    while (value < length && record[value] == ' ') ++value;
    if (value == length) continue;
    if (!nextEnvParameter(list, position, got)) return -1;
    ++met;
    if (got.name != record || got.nameLength != equals || got.value != record + value ||
        got.valueLength != length - value)
      return -1;
  }
  // The decoder's walk ends where the model's does.
  if (nextEnvParameter(list, position, got)) return -1;
  return static_cast<long>(met);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer hands each input in a buffer of exactly its size, so a read
  // past the area's end is caught.
  EnvParameterList list;
  const int count = parseEnvRecords(data, size, list);
  const long met = checkAgainstModel(reinterpret_cast<const char*>(data), size, list);
  if (count < 0 || count != list.count || met != static_cast<long>(count)) std::abort();

  // The lookup: the first of equal names wins; the empty name is never found
  // and leaves the result as it was.
  const EnvParameter unchanged{"", 0, "unchanged", 9};
  EnvParameter found = unchanged;
  if (findEnvParameter(list, "", 0, found) != -1 || found.value != unchanged.value) std::abort();
  if (count > 0) {
    std::vector<EnvParameter> all;
    std::size_t position = 0;
    EnvParameter p{};
    while (nextEnvParameter(list, position, p)) all.push_back(p);
    const std::string last(all.back().name, all.back().nameLength);
    std::size_t first = 0;
    while (std::string(all[first].name, all[first].nameLength) != last) ++first;
    if (findEnvParameter(list, last.data(), last.size(), found) != 0 ||
        found.value != all[first].value)
      std::abort();
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "envrecords.h"

#include <cstring>

int parseEnvRecords(const std::uint8_t* area, std::size_t length, EnvParameterList& list) {
  int count = 0;
  std::size_t position = 0;
  while (position < length) {
    const char* record = reinterpret_cast<const char*>(area + position);
    const std::size_t left = length - position;
    const void* nul = std::memchr(record, 0, left);
    // A last record cut off by the area's end counts as if the end were its NUL.
    const std::size_t recordLength =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - record) : left;
    if (recordLength == 0) break;
    position += recordLength + 1;

    if (record[0] == '=') continue;
    const void* equals = std::memchr(record + 1, '=', recordLength - 1);
    if (!equals) continue;
    const std::size_t nameLength =
        static_cast<std::size_t>(static_cast<const char*>(equals) - record);
    std::size_t valueStart = nameLength + 1;
    while (valueStart < recordLength && record[valueStart] == ' ') ++valueStart;
    if (valueStart == recordLength) continue;

    list.push_back(EnvParameter{std::string(record, nameLength),
                                std::string(record + valueStart, recordLength - valueStart)});
    ++count;
  }
  return count;
}

int findEnvParameter(const EnvParameterList& list, const std::string& name, std::string& value) {
  for (const EnvParameter& parameter : list) {
    if (parameter.name == name) {
      value = parameter.value;
      return 0;
    }
  }
  return -1;
}

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#include "envrecords.h"

#include <cstring>

// Decodes NUL-terminated name=value records where they lie, copying nothing. One walker holds all
// the parsing rules; the counting and lookup functions run it from position 0 until it returns
// false, so they agree on what is a variable. Between calls the position is the only state.
bool nextEnvParameter(const EnvParameterList& list, std::size_t& position,
                      EnvParameter& parameter) {
  while (position < list.length) {
    const char* record = reinterpret_cast<const char*>(list.area + position);
    const std::size_t left = list.length - position;
    const void* nul = std::memchr(record, 0, left);
    // A last record cut off by the area's end counts as if the end were its NUL.
    const std::size_t recordLength =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - record) : left;
    // An empty record ends the list: in "a=1", NUL, NUL, "b=2" the second variable is not reached.
    // Moving the position to the end makes later calls return false too.
    if (recordLength == 0) {
      position = list.length;
      break;
    }
    // Past the NUL, or at the end: never beyond it.
    position += recordLength < left ? recordLength + 1 : recordLength;

    if (record[0] == '=') continue;
    const void* equals = std::memchr(record + 1, '=', recordLength - 1);
    if (!equals) continue;
    const std::size_t nameLength =
        static_cast<std::size_t>(static_cast<const char*>(equals) - record);
    std::size_t valueStart = nameLength + 1;
    while (valueStart < recordLength && record[valueStart] == ' ') ++valueStart;
    // "a=  1" yields the value "1", while "a=" and "a=  " are skipped.
    if (valueStart == recordLength) continue;

    parameter = EnvParameter{record, nameLength, record + valueStart, recordLength - valueStart};
    return true;
  }
  return false;
}

int parseEnvRecords(const std::uint8_t* area, std::size_t length, EnvParameterList& list) {
  list = EnvParameterList{area, length, 0};
  std::size_t position = 0;
  EnvParameter parameter{};
  int count = 0;
  while (nextEnvParameter(list, position, parameter)) ++count;
  list.count = count;
  return count;
}

int findEnvParameter(const EnvParameterList& list, const char* name, std::size_t nameLength,
                     EnvParameter& found) {
  std::size_t position = 0;
  EnvParameter parameter{};
  while (nextEnvParameter(list, position, parameter)) {
    // Comparing lengths first keeps memcmp inside the name and stops "boot" from matching
    // "bootcmd".
    if (parameter.nameLength == nameLength &&
        std::memcmp(parameter.name, name, nameLength) == 0) {
      found = parameter;
      return 0;
    }
  }
  return -1;
}

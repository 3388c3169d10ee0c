// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#pragma once

#include <cstddef>
#include <cstdint>

// One variable of a data area: a NUL-terminated "name=value" record. Both
// point into the area; neither is NUL-terminated.
struct EnvParameter {
  const char* name;         // bytes before the first '='
  std::size_t nameLength;   // never 0
  const char* value;        // bytes after it, leading spaces dropped
  std::size_t valueLength;  // never 0
};

// The variables of one data area, in record order, duplicate names kept. The
// records are read from the area itself, which must outlive the list: nothing
// is copied or allocated, so memory cannot run out here.
struct EnvParameterList {
  const std::uint8_t* area = nullptr;
  std::size_t length = 0;
  int count = 0;  // 0: no variables, or no list
};

// Makes `list` the variables of a data area; returns how many. Never reads
// past `length` bytes; records that are not "name=value" are skipped.
int parseEnvRecords(const std::uint8_t* area, std::size_t length, EnvParameterList& list);

// Walks the list: `position` starts at 0; each call gives the next variable,
// false after the last.
bool nextEnvParameter(const EnvParameterList& list, std::size_t& position,
                      EnvParameter& parameter);

// 0 and the first exact (case- and length-sensitive) match of the name's
// `nameLength` bytes, or -1 with `found` untouched.
int findEnvParameter(const EnvParameterList& list, const char* name, std::size_t nameLength,
                     EnvParameter& found);

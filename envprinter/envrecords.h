// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One variable of a data area: a NUL-terminated "name=value" record.
struct EnvParameter {
  std::string name;   // bytes before the first '=', never empty
  std::string value;  // bytes after it, leading spaces dropped, never empty
};

// In record order; duplicate names are kept.
using EnvParameterList = std::vector<EnvParameter>;

// Appends the variables of a data area to `list`; returns how many. Never reads
// past `length` bytes; records that are not "name=value" are skipped.
int parseEnvRecords(const std::uint8_t* area, std::size_t length, EnvParameterList& list);

// 0 and the value of the first exact (case- and length-sensitive) match,
// or -1 with `value` untouched.
int findEnvParameter(const EnvParameterList& list, const std::string& name, std::string& value);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#pragma once

#include <cstddef>

// The system's text for an error number, the same whatever C library the
// program is built on: scripts match the texts that the programs print, and
// each C library words them its own way. Numbers without a text read
// "Unknown error %d". Writes into `text` and returns it.
const char* errorText(int error, char* text, std::size_t size);

// Room for every text of errorText.
constexpr std::size_t errorTextSize = 64;

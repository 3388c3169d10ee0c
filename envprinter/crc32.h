// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors

#pragma once

#include <cstddef>
#include <cstdint>

// The standard CRC-32 (reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF)
// that guards each environment block.
std::uint32_t computeCrc32(const std::uint8_t* data, std::size_t length);

// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
#include "format.h"

#include <climits>

namespace {

struct Output {
  char* text;
  std::size_t size;
  std::size_t length;  // of the whole text, what did not fit included
};

void emit(Output& out, char c) {
  if (out.length + 1 < out.size) out.text[out.length] = c;
  ++out.length;
}

void emitPadded(Output& out, const char* bytes, std::size_t count, std::size_t width, char pad) {
  for (std::size_t n = count; n < width; ++n) emit(out, pad);
  for (std::size_t i = 0; i < count; ++i) emit(out, bytes[i]);
}

// A number's digits, with its sign; zeros of a width go between the two.
void emitNumber(Output& out, unsigned long long magnitude, bool negative, unsigned base,
                std::size_t width, bool zeros) {
  char digits[24];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = "0123456789abcdef"[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const std::size_t sign = negative ? 1 : 0;
  if (zeros) {
    if (negative) emit(out, '-');
    emitPadded(out, digits + sizeof digits - count, count, width > sign ? width - sign : 0, '0');
    return;
  }
  if (negative) digits[sizeof digits - 1 - count++] = '-';
  emitPadded(out, digits + sizeof digits - count, count, width, ' ');
}

}  // namespace

int formatText(char* text, std::size_t size, const char* format, std::va_list arguments) {
  Output out{text, size, 0};
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      emit(out, *at);
      continue;
    }
    ++at;
    const bool zeros = *at == '0';
    if (zeros) ++at;
    std::size_t width = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
      width = width * 10 + static_cast<std::size_t>(*at - '0');
      if (width > 4096) return -1;
    }
    int longs = 0;
    for (; *at == 'l' && longs < 2; ++at) ++longs;
    switch (*at) {
      case '%':
        if (zeros || width != 0 || longs != 0) return -1;
        emit(out, '%');
        break;
      case 'd':
      case 'i': {
        const long long value = longs == 2   ? va_arg(arguments, long long)
                                : longs == 1 ? va_arg(arguments, long)
                                             : va_arg(arguments, int);
        const auto bits = static_cast<unsigned long long>(value);
        emitNumber(out, value < 0 ? 0 - bits : bits, value < 0, 10, width, zeros);
        break;
      }
      case 'u':
      case 'x': {
        const unsigned long long value = longs == 2   ? va_arg(arguments, unsigned long long)
                                         : longs == 1 ? va_arg(arguments, unsigned long)
                                                      : va_arg(arguments, unsigned);
        emitNumber(out, value, false, *at == 'x' ? 16 : 10, width, zeros);
        break;
      }
      case 's': {
        if (zeros || longs != 0) return -1;
        const char* string = va_arg(arguments, const char*);
        if (string == nullptr) string = "(null)";
        std::size_t count = 0;
        while (string[count] != '\0') ++count;
        emitPadded(out, string, count, width, ' ');
        break;
      }
      default: return -1;
    }
  }
  if (size > 0) out.text[out.length < size ? out.length : size - 1] = '\0';
  if (out.length > static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<int>(out.length);
}

int formatText(char* text, std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::va_list arguments;
  va_start(arguments, format);
  const int length = formatText(text, size, format, arguments);
  va_end(arguments);
  return length;
}

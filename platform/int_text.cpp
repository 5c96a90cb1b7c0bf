/*
 * Sums the digits in 64 bits and applies the sign last, throwing at the first misfit.
 */
#include "platform/int_text.h"

#include <limits>

#include "platform/errors.h"

int32_t ParseInt32(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) throw NotAnInteger(text);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw NotAnInteger(text);
    value = value * 10 + (c - '0');
    // Lets 2147483648 through for a minus sign; checking after each digit keeps long texts from
    // overflowing `value`.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) throw NotAnInteger(text);
  }
  if (negative) value = -value;
  // Without a minus, 2147483648 is refused here.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    throw NotAnInteger(text);
  return static_cast<int32_t>(value);
}

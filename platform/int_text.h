// Integers written as decimal text, as the binary film-list file stores its
// IDs and counts.
#pragma once

#include <cstdint>
#include <string_view>

// Parses what the binary writer produces: an optional '-', then at least one
// decimal digit, the value within 32 bits. Anything else (blanks, '+', an
// empty text, overflow) throws NotAnInteger (platform/errors.h).
int32_t ParseInt32(std::string_view text);

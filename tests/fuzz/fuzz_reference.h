// The fuzz targets' own plain reading of a "%d" number, to check the library's readers against.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

namespace fuzz {

// Leading white space, an optional sign, one or more digits; false when there are no digits
// or the number does not fit an int32_t. pos moves past what was read.
inline bool scan_int(const std::string& text, size_t& pos, int32_t& value) {
  while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos])) != 0) pos++;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    pos++;
  }
  const size_t digitsStart = pos;
  long double magnitude = 0;
  while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])) != 0) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    pos++;
  }
  if (pos == digitsStart) return false;
  const long double signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

}  // namespace fuzz

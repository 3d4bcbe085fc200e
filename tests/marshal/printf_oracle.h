// The oracle of the number writer, shared by its unit tests and the fuzzer.
#ifndef TORVANEL_TESTS_MARSHAL_PRINTF_ORACLE_H
#define TORVANEL_TESTS_MARSHAL_PRINTF_ORACLE_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace torvanel {

// What C's printf writes with the smallest precision from 6 to 17 whose text strtod reads back
// as the value itself (NaN never reads back as itself; 17 digits is where the search ends).
inline std::string shortestPrintfG(double value) {
  char text[64];
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace torvanel

#endif

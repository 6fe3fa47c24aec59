// An exact decimal number as the bank publishes it (a rate such as 61,2345),
// kept digit for digit so that a table can show it as published and money
// code can compute with its exact value; never a binary float. Plain value;
// safe to copy between threads.
#pragma once

#include <string>

namespace zentora::models {

// The number Units × 10^-Scale. Units holds decimal digits only, without
// leading zeros ("0" for zero); Scale counts the digits after the point, so
// that 105,4510 (Units 1054510, Scale 4) and 105,451 (Units 105451, Scale 3)
// are the same number written apart, as the bank writes them.
struct Decimal {
  std::string Units = "0";
  int Scale = 0;

  // The digits with `point` before the last Scale of them and a zero before a
  // leading point: "61,2345", "0,00402972", "1".
  std::string Text(char point = ',') const;

  // The same digits and scale: 1,50 and 1,5 differ.
  bool operator==(const Decimal&) const = default;
};

}  // namespace zentora::models

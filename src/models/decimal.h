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

// A difference of two decimals, which may be below zero.
struct SignedDecimal {
  bool Negative = false;  // never set for zero
  Decimal Magnitude;

  // Magnitude.Text(point) with a minus sign in front when below zero.
  std::string Text(char point = ',') const;

  bool operator==(const SignedDecimal&) const = default;
};

// a − b exactly, with the larger of their scales: 92,6409 − 92,5919 is
// 0,0490 and 105,4510 − 105,451 is 0,0000.
SignedDecimal Subtract(const Decimal& a, const Decimal& b);

// d × 10^places exactly (places may be negative): the same digits with the
// point moved, zeros added where it moves past them. 8,3290 × 10 is 83,290,
// 8,3290 × 10^-1 is 0,83290 and 8,3290 × 10^6 is 8329000.
Decimal ShiftPoint(const Decimal& d, int places);

}  // namespace zentora::models

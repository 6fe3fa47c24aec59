// Exact money arithmetic, the result line, and the two date helpers applied to
// every requested date. Floats at the edges stand for the shortest decimal text
// that reads back as them; everything in between is exact rational arithmetic,
// rounded to kopecks with halves away from zero. Stateless; thread-safe.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/currency.h"
#include "models/date.h"
#include "models/decimal.h"

namespace zentora::converter {

inline constexpr base::Kind ErrFutureDate{"дата не может быть в будущем"};

// Rubles between the amounts a and b, rounded to kopecks; may be negative,
// never minus zero.
double SubtractKopecks(double a, double b);

// How the program writes a number for people: rounded to `places` decimals
// (0 to 4) with halves away from zero, a decimal comma and, when grouped, a
// space between groups of three digits ("1 234 567,89", "-21 435,41",
// "97,8335"). The result line, the window's page and the command-line program
// all write numbers this way.
enum class Grouping { kGrouped, kPlain };
std::string FormatNumber(double x, int places, Grouping grouping = Grouping::kGrouped);

// Digits with a space between groups of three: "1 234 567".
std::string GroupDigits(std::string_view digits);

// A decimal as published, digit for digit, with a decimal comma and its whole
// part grouped: "61,2345", "1 234,5".
std::string FormatDecimal(const models::Decimal& value);

// "63,8808 за 100 JPY", "127,1444": a quote as the bank's table shows it, its
// nominal named where it is not one unit.
std::string FormatQuote(const models::Decimal& value, std::int64_t nominal, const models::Currency& currency);

// "114 213,34 руб. ($1 234,56 по курсу 92,5134)": ruble amount, currency
// symbol, source amount and rate (four decimals, never grouped).
std::string FormatResult(const models::Currency& currency, double amount, double rate, double rubles);

// A result line from its parts: the rubles, the sum converted as written
// ("$1 234,56", "625,00 JPY") and the rate as written ("92,5134", "63,8808 за
// 100 JPY"). Given the day of the bank's document the rate came from, the
// line also says whose rate of which day it is, so that it can stand in a
// document alone: "114 213,34 руб. ($1 234,56 по курсу ЦБ РФ 92,5134 на
// 09.11.2024)".
std::string FormatResultLine(double rubles, std::string_view source, std::string_view rate,
                             const std::optional<models::CivilDay>& bankDay = std::nullopt);

// Rubles for one unit of a currency quoted at `value` rubles for `nominal`
// units (positive), exactly.
mpq_class PerUnit(const models::Decimal& value, std::int64_t nominal);

// Rubles for `amount` units (its shortest decimal text) of a currency quoted
// at `value` for `nominal` units: amount × value / nominal, exact, rounded to
// kopecks once.
double ConvertKopecks(double amount, const models::Decimal& value, std::int64_t nominal);

// `r` as a decimal when it has a finite one (its denominator has no prime
// factor but 2 and 5), with the fewest digits after the point; else nothing.
std::optional<models::Decimal> FiniteDecimal(const mpq_class& r);

// ErrFutureDate when the date's calendar day is after today's local day.
base::Status ValidateDate(const models::Date& date);

// The float nearest to `r` (ties to even).
double NearestDouble(const mpq_class& r);

// The exact value of a decimal.
mpq_class ExactValue(const models::Decimal& d);

namespace detail {

// The exact value of the shortest decimal text of a finite float.
mpq_class decimalRat(double x);
// `r` rounded to `places` decimals, halves away from zero, as text with a
// point ("-0.01", "114213.34"); a value that rounds to zero has no sign.
std::string roundedText(const mpq_class& r, int places);

double roundKopecks(const mpq_class& r);
double roundCents(double x);
double multiplyKopecks(double a, double b);
double divideNominal(std::int64_t nominal, double rate);

base::Status validateDateAt(const models::Date& date, const models::Date& now);
models::Date normalizeDate(const models::Date& date);

}  // namespace detail
}  // namespace zentora::converter

/*
 * Turns floats and published decimals into exact GMP fractions, calculates on those, and rounds at
 * the very end, either to a float of whole kopecks or to text for people. A float enters through
 * decimalRat, a published decimal through ExactValue; amounts leave through roundKopecks and
 * NearestDouble, written numbers through roundedText and FormatNumber. The fractions are kept
 * canonical (reduced, positive denominator), and the rounding and the search for a finite decimal
 * rely on that. Malformed input from inside the program ends in base::InternalFault, while a
 * future date comes back as an ordinary error status.
 */
#include "converter/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace zentora::converter {
namespace detail {
namespace {

// `places` indexes the table unchecked, so only 0 to 4 are valid; roundedText and FormatNumber
// inherit that range.
const mpz_class& powerOfTen(int places) {
  static const mpz_class table[] = {1, 10, 100, 1000, 10000};
  return table[places];
}

}  // namespace

mpq_class decimalRat(double x) {
  // Must come first: to_chars would write "inf" or "nan", which is not a number to parse below.
  if (!std::isfinite(x)) {
    base::InternalFault(base::Format("converter: non-finite value %v", x));
  }
  // Large enough for any double: the longest fixed texts belong to values near 1e-308 and stay
  // under 330 characters.
  char buf[512];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  // Shortest fixed text: an optional '-', digits, and maybe '.' and more digits.
  std::string digits;
  digits.reserve(static_cast<std::size_t>(res.ptr - buf));
  std::size_t fraction = 0;
  bool seenPoint = false;
  for (const char* p = buf; p != res.ptr; ++p) {
    if (*p == '.') {
      seenPoint = true;
    } else {
      digits += *p;
      fraction += seenPoint ? 1 : 0;
    }
  }
  // Digits without the point over a power of ten: 92.5134 gives 925134 / 10^4, reduced to
  // 462567/5000. Base 10 is named so that the leading zeros of "001" (from 0.01) do not mean
  // octal. "-0" parses as plain zero, so minus zero loses its sign here.
  mpq_class q;
  mpz_set_str(q.get_num_mpz_t(), digits.c_str(), 10);
  mpz_ui_pow_ui(q.get_den_mpz_t(), 10, fraction);
  q.canonicalize();
  return q;
}

std::string roundedText(const mpq_class& r, int places) {
  const bool negative = sgn(r) < 0;
  // Works on the absolute value, so rounding up means away from zero. 2.675 to 2 places is 107/40:
  // units 10700, divided by 40 gives 267 remainder 20, and 2 * 20 >= 40 lifts it to 268, "2.68".
  mpz_class units = abs(r.get_num()) * powerOfTen(places);
  mpz_class rem;
  mpz_class whole;
  mpz_tdiv_qr(whole.get_mpz_t(), rem.get_mpz_t(), units.get_mpz_t(), r.get_den_mpz_t());
  if (2 * rem >= r.get_den()) {
    ++whole;
  }
  mpz_class intPart;
  mpz_class fracPart;
  mpz_tdiv_qr(intPart.get_mpz_t(), fracPart.get_mpz_t(), whole.get_mpz_t(), powerOfTen(places).get_mpz_t());
  // The sign depends on the rounded value: -0.004 to 2 places leaves whole at 0 and becomes
  // "0.00".
  std::string text = (negative && whole != 0) ? "-" : "";
  text += intPart.get_str();
  if (places > 0) {
    std::string frac = fracPart.get_str();
    text += '.';
    // Restores zeros the integer lost: for 1.05 fracPart is 5 and must read "05".
    text.append(static_cast<std::size_t>(places) - frac.size(), '0');
    text += frac;
  }
  return text;
}

// Rounds as roundedText does for two places, but returns the float nearest to the whole number of
// kopecks over 100.
double roundKopecks(const mpq_class& r) {
  const bool negative = sgn(r) < 0;
  mpz_class units = abs(r.get_num()) * 100;
  mpz_class rem;
  mpz_class kopecks;
  mpz_tdiv_qr(kopecks.get_mpz_t(), rem.get_mpz_t(), units.get_mpz_t(), r.get_den_mpz_t());
  if (2 * rem >= r.get_den()) {
    ++kopecks;
  }
  if (kopecks == 0) {
    return 0.0;  // never minus zero
  }
  mpq_class rounded(negative ? mpz_class(-kopecks) : kopecks, 100);
  rounded.canonicalize();
  return NearestDouble(rounded);
}

// Going through the decimal text makes 1.005 a true half, giving 1.01, although the float itself
// lies slightly below it.
double roundCents(double x) {
  return roundKopecks(decimalRat(x));
}

double multiplyKopecks(double a, double b) {
  return roundKopecks(decimalRat(a) * decimalRat(b));
}

double divideNominal(std::int64_t nominal, double rate) {
  return NearestDouble(decimalRat(rate) / mpq_class(mpz_class(static_cast<long>(nominal))));
}

// Compares calendar days, each in its date's own zone, so any time today passes. `now` is a
// parameter so that the result can be checked at a fixed moment.
base::Status validateDateAt(const models::Date& date, const models::Date& now) {
  if (date.Day() > now.Day()) {
    return base::Fail(ErrFutureDate);
  }
  return base::Ok();
}

models::Date normalizeDate(const models::Date& date) {
  return date.StartOfDay();
}

}  // namespace detail

mpq_class ExactValue(const models::Decimal& d) {
  mpq_class q;
  // mpz_set_str fails unless the whole string is a number. A negative scale must be caught before
  // the cast below, which would turn it into a huge exponent.
  if (mpz_set_str(q.get_num_mpz_t(), d.Units.c_str(), 10) != 0 || d.Scale < 0) {
    base::InternalFault(base::Format("converter: malformed decimal %s", d.Units));
  }
  mpz_ui_pow_ui(q.get_den_mpz_t(), 10, static_cast<unsigned long>(d.Scale));
  q.canonicalize();
  return q;
}

double NearestDouble(const mpq_class& r) {
  if (sgn(r) == 0) {
    return 0.0;
  }
  const mpz_class num = abs(r.get_num());
  // The bit lengths fix the quotient to within a factor of two either way, so the first m has 53
  // or 54 bits unless e is clamped. For 1/3, e = 1 - 2 - 53 = -54 and m = 2^54 / 3 =
  // 6004799503160661, already 53 bits.
  const mpz_class& den = r.get_den();
  // Find m with 2^52 <= m < 2^53 and q = m * 2^e (plus a remainder).
  long e = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
           static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2)) - 53;
  mpz_class m;
  mpz_class rem;
  mpz_class divisor;
  for (;;) {
    // 2^-1074 is the smallest step of a double. Stopping here makes the rounding below the only
    // one; otherwise ldexp would round a second time.
    if (e < -1074) {
      e = -1074;  // subnormal range: fewer significant bits
    }
    mpz_class n = num;
    divisor = den;
    if (e < 0) {
      n <<= static_cast<mp_bitcnt_t>(-e);
    } else {
      divisor <<= static_cast<mp_bitcnt_t>(e);
    }
    mpz_tdiv_qr(m.get_mpz_t(), rem.get_mpz_t(), n.get_mpz_t(), divisor.get_mpz_t());
    if (mpz_sizeinbase(m.get_mpz_t(), 2) > 53) {
      ++e;
      continue;
    }
    if (mpz_sizeinbase(m.get_mpz_t(), 2) < 53 && e > -1074) {
      --e;
      continue;
    }
    break;
  }
  // Twice the remainder against the divisor tells above, at or below the half, without fractions.
  const int cmp = mpz_class(2 * rem) > divisor ? 1 : (mpz_class(2 * rem) == divisor ? 0 : -1);
  if (cmp > 0 || (cmp == 0 && mpz_odd_p(m.get_mpz_t()))) {
    ++m;
  }
  // m is at most 2^53 even after the increment, so get_d is exact. A value beyond the largest
  // double becomes infinite in ldexp.
  const double value = std::ldexp(m.get_d(), static_cast<int>(e));
  return sgn(r) < 0 ? -value : value;
}

std::string GroupDigits(std::string_view digits) {
  if (digits.size() <= 3) {
    return std::string(digits);
  }
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts from the right: in "1234567" spaces go before i = 1 (6 digits left) and i = 4 (3
    // left).
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += ' ';
    }
    out += digits[i];
  }
  return out;
}

std::optional<models::Decimal> FiniteDecimal(const mpq_class& r) {
  if (sgn(r) < 0) {
    return std::nullopt;
  }
  // The fewest places is the larger power of 2 or 5 in the denominator.
  mpz_class rest = r.get_den();
  const auto powerIn = [&rest](unsigned long prime) {
    int count = 0;
    while (mpz_divisible_ui_p(rest.get_mpz_t(), prime) != 0) {
      mpz_divexact_ui(rest.get_mpz_t(), rest.get_mpz_t(), prime);
      ++count;
    }
    return count;
  };
  const int twos = powerIn(2);
  const int fives = powerIn(5);
  if (rest != 1) {
    return std::nullopt;
  }
  // For 79851/125000 the denominator is 2^3 * 5^6, so the scale is 6 and the units are 10^6 *
  // 79851 / 125000 = 638808, that is 0,638808.
  const int scale = std::max(twos, fives);
  mpz_class units;
  mpz_ui_pow_ui(units.get_mpz_t(), 10, static_cast<unsigned long>(scale));
  // Multiply before dividing: the denominator divides 10^scale, so nothing is cut off.
  units = units * r.get_num() / r.get_den();
  return models::Decimal{units.get_str(), scale};
}

std::string FormatDecimal(const models::Decimal& value) {
  const std::string text = value.Text(',');
  // A whole number has no comma; min turns npos into the text's length, leaving an empty tail.
  const std::size_t point = std::min(text.find(','), text.size());
  return GroupDigits(std::string_view(text).substr(0, point)) + text.substr(point);
}

std::string FormatQuote(const models::Decimal& value, std::int64_t nominal,
                        const models::Currency& currency) {
  std::string text = FormatDecimal(value);
  if (nominal != 1) {
    text += " за " + GroupDigits(std::to_string(nominal)) + " " + currency.String();
  }
  return text;
}

std::string FormatNumber(double x, int places, Grouping grouping) {
  const std::string text = detail::roundedText(detail::decimalRat(x), places);
  // The sign comes off before grouping, since GroupDigits counts every character and would make "-
  // 123" of "-123".
  const std::string_view sign = text.front() == '-' ? "-" : "";
  const std::size_t point = std::min(text.find('.'), text.size());
  const std::string_view whole = std::string_view(text).substr(sign.size(), point - sign.size());
  std::string out(sign);
  out += grouping == Grouping::kGrouped ? GroupDigits(whole) : std::string(whole);
  if (point < text.size()) {
    out += ',';
    out += std::string_view(text).substr(point + 1);
  }
  return out;
}

double SubtractKopecks(double a, double b) {
  return detail::roundKopecks(detail::decimalRat(a) - detail::decimalRat(b));
}

std::string FormatResult(const models::Currency& currency, double amount, double rate, double rubles) {
  return FormatResultLine(rubles, std::string(currency.Symbol()) + FormatNumber(amount, 2),
                          FormatNumber(rate, 4, Grouping::kPlain));
}

std::string FormatResultLine(double rubles, std::string_view source, std::string_view rate,
                             const std::optional<models::CivilDay>& bankDay) {
  if (!bankDay) {
    return base::Format("%s руб. (%s по курсу %s)", FormatNumber(rubles, 2), source, rate);
  }
  return base::Format("%s руб. (%s по курсу ЦБ РФ %s на %s)", FormatNumber(rubles, 2), source, rate,
                      bankDay->Dotted());
}

mpq_class PerUnit(const models::Decimal& value, std::int64_t nominal) {
  // Checked before the division, because GMP aborts the program on a zero divisor.
  if (nominal <= 0) {
    base::InternalFault(base::Format("converter: nominal %d", nominal));
  }
  // From text: a `long` has 32 bits on Windows.
  return ExactValue(value) / mpq_class(mpz_class(std::to_string(nominal)));
}

double ConvertKopecks(double amount, const models::Decimal& value, std::int64_t nominal) {
  return detail::roundKopecks(detail::decimalRat(amount) * PerUnit(value, nominal));
}

base::Status ValidateDate(const models::Date& date) {
  return detail::validateDateAt(date, models::Date::Now(models::Zone::kLocal));
}

}  // namespace zentora::converter

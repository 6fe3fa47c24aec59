// The command line of zentora-cli read into one Command: the option table
// every command shares (each option says which commands it belongs to), the
// commands with the words they take, the reading of amounts (the same rules as
// the window's amount field) and dates, and the check of a bank address.
// Nothing here touches the network or the output. Stateless; thread-safe.
//
// Options go anywhere on the line, as "--name value" or "--name=value"; "--"
// ends them. --help and --version answer wherever they stand, before anything
// else is checked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "models/date.h"

namespace zentora::cli::detail {

struct Command {
  enum class Kind : std::uint8_t {
    kHelp,
    kVersion,
    kRate,
    kConvert,
    kCurrencies,
    kCodes,  // hidden: the currency codes for the shell's completion
    kHistory,
  } kind = Kind::kHelp;
  Format format = Format::kTable;
  bool verbose = false;
  bool offline = false;  // the rate store alone, never the network
  bool noStore = false;  // the bank alone, the rate store left as it is
  std::string bankURL;   // empty: the bank's own address
  double amount = 0;
  std::string currency;
  std::string date;       // DD.MM.YYYY; empty where the command allows it: today
  std::string refDate;    // DD.MM.YYYY; empty: none
  // convert: the result line that names the bank and the day of the rate
  bool datedLine = false;
  std::string toDate;     // history: the period's last day (date is its first)
  bool everyDay = false;  // history: every calendar day, not only the days a rate took effect
  std::string file;       // convert: the payments' file ("-": standard input); empty: one amount

  bool operator==(const Command&) const = default;
};

// The command, or the reason the command line is malformed (one line, no
// program name).
struct Parsed {
  std::optional<Command> command;
  std::string error;
};
Parsed parseArgs(const std::vector<std::string>& args);

// An amount written in any of the common ways, in the plain form "-1234.56"
// (an optional minus, digits, maybe a point and more digits), or nothing when
// it is none of them. The rules are the window's own, case for case:
//   - white space anywhere is dropped: blanks, no-break spaces (U+00A0,
//     U+202F) and the other spaces between groups of digits;
//   - one currency sign ($, €, ₽) may stand at the start or at the end;
//   - with both a point and a comma, the last one is the decimal separator
//     and the others must group the digits by three ("1,234.56", "1.234,56");
//   - a lone separator followed by exactly three digits after a group of one
//     to three digits (no leading zero) groups thousands ("1,000", "1.000" are
//     one thousand), otherwise it is the decimal separator ("1,5", "0,500");
//   - several separators of one kind must all group thousands;
//   - digits on both sides of the decimal separator (",5" and "5." are none).
std::optional<std::string> normaliseAmount(std::string_view text);

// An amount as normaliseAmount reads it ("1 234,56", "$1,234.56", "-3") with
// at most 15 significant digits (all that a double keeps exactly, so the
// amount converted is the amount typed). Zero and negative amounts pass: the
// service refuses them with its own words. Otherwise the reason, for the user.
std::expected<double, std::string> parseAmount(std::string_view text);

// The currency code a sign at either end of an amount stands for ("$100":
// "USD", "100 €": "EUR", "₽5": "RUB"), or empty when it has none.
std::string_view amountSignCurrency(std::string_view text);

// A date in a form the command line takes, as the service reads dates,
// DD.MM.YYYY: "09.11.2024", "9.11.2024", "9.1.2024" (day and month of one or
// two digits), "2024-11-09", and "сегодня" or "today" in any letter case for
// `today` (the computer's local day in the one-argument form, the day that
// `currencies` without a date means). Blanks around it are ignored; the day
// must exist. Otherwise the reason, for the user.
std::expected<std::string, std::string> normaliseDate(std::string_view text, const models::CivilDay& today);
std::expected<std::string, std::string> normaliseDate(std::string_view text);

// The day a command's date means: the date itself, or today's (the computer's
// local day) when it is empty, as for a command typed without one.
std::string dayOrToday(std::string_view date);

// Why a bank address may not be used, for the user; empty when it may. Allowed
// are https anywhere and plain http only on the loopback interface, with no
// query or fragment (the date is appended as the query).
std::string bankURLProblem(std::string_view text);

}  // namespace zentora::cli::detail

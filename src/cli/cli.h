// zentora-cli: the rate of a day and conversions from the command line, through
// the same service, converter, cache and bank download as the window program.
//
//   zentora-cli [--json] [--bank-url URL] rate CURRENCY DD.MM.YYYY
//   zentora-cli [--json] [--bank-url URL] convert AMOUNT CURRENCY DD.MM.YYYY [--ref DD.MM.YYYY]
//
// Exit status: 0 on success, 1 when the service reports a failure (its Russian
// message goes to standard error), 2 on a malformed command line.
// Run is called once per process; it is not meant to run on several threads.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentora::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

namespace detail {

struct Command {
  enum class Kind { kHelp, kRate, kConvert } kind = Kind::kHelp;
  bool json = false;
  std::string bankURL;  // empty: the bank's own address
  double amount = 0;
  std::string currency;
  std::string date;
  std::string refDate;  // empty: none
};

// The command, or the reason the command line is malformed.
struct Parsed {
  std::optional<Command> command;
  std::string error;
};
Parsed parseArgs(const std::vector<std::string>& args);

// "1234.56", "0.5", ".5", "-3": decimal digits with at most one point and an
// optional minus sign; nullopt for anything else (a comma, an exponent, blanks).
std::optional<double> parseAmount(std::string_view text);

// Whether a bank address may be used: https anywhere, plain http only on the
// loopback interface. Empty when it may, else the reason.
std::string checkBankURL(std::string_view url);

// A ruble amount with two decimals, a comma and blanks between digit groups.
std::string formatMoney(double value);
// A rate with a comma and at least four decimals ("97,8335", "105,4510").
std::string formatRate(double value);

}  // namespace detail
}  // namespace zentora::cli

// zentora-cli: the rate of a day and conversions from the command line, through
// the same service, converter, cache and bank download as the window program.
//
//   zentora-cli [--json] [--verbose] [--bank-url URL] [--offline | --no-store] rate CURRENCY DD.MM.YYYY
//   zentora-cli [--json] [--verbose] [--bank-url URL] [--offline | --no-store]
//               convert AMOUNT CURRENCY DD.MM.YYYY [--ref DD.MM.YYYY]
//   zentora-cli --help | --version
//
// The rate store the window program keeps is asked before the bank, and each
// final answer of the bank goes into it; --offline answers from the store
// alone, --no-store leaves it alone for one run.
//
// Options go anywhere on the line, as "--name value" or "--name=value"; "--"
// ends them. Exit status: 0 on success, 1 when the bank, the network or the
// service's checks failed or the output could not be written (the Russian
// message goes to standard error), 2 on a malformed command line.
// With --verbose, Run makes the standard HTTP transport's proxy choice
// sysproxy::Proxy with a record of each answer, which the program's main has
// installed anyway. Run is called once per process; it is not meant to run on
// several threads.
#pragma once

#include <expected>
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
  enum class Kind { kHelp, kVersion, kRate, kConvert } kind = Kind::kHelp;
  bool json = false;
  bool verbose = false;
  bool offline = false;  // the rate store alone, never the network
  bool noStore = false;  // the bank alone, the rate store left as it is
  std::string bankURL;   // empty: the bank's own address
  double amount = 0;
  std::string currency;
  std::string date;
  std::string refDate;  // empty: none

  bool operator==(const Command&) const = default;
};

// The command, or the reason the command line is malformed (one line, no
// program name).
struct Parsed {
  std::optional<Command> command;
  std::string error;
};
Parsed parseArgs(const std::vector<std::string>& args);

// "1234.56", "0.5", ".5", "-3": decimal digits with at most one point and an
// optional minus sign, and at most 15 significant digits (all that a double
// keeps exactly, so the amount converted is the amount typed). Otherwise the
// reason, for the user.
std::expected<double, std::string> parseAmount(std::string_view text);

// Why a bank address may not be used, for the user; empty when it may. Allowed
// are https anywhere and plain http only on the loopback interface, with no
// query or fragment (the date is appended as the query).
std::string bankURLProblem(std::string_view text);

}  // namespace detail
}  // namespace zentora::cli

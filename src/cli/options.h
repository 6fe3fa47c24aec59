// The command line of zentora-cli read into one Command: the option table
// every command shares (each option says which commands it belongs to), the
// commands with the words they take, and the checks of an amount and a bank
// address. Nothing here touches the network or the output. Stateless;
// thread-safe.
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
  std::string date;       // empty where the command allows it: today
  std::string refDate;    // empty: none
  // convert: the result line that names the bank and the day of the rate
  bool datedLine = false;
  std::string toDate;     // history: the period's last day (date is its first)
  bool everyDay = false;  // history: every calendar day, not only the days a rate took effect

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

// The dynamic-rates service's address beside a daily service's one given with
// --bank-url: the same folder, XML_dynamic.asp
// ("http://127.0.0.1:8080/scripts/XML_daily.asp" gives
// "http://127.0.0.1:8080/scripts/XML_dynamic.asp"), as the bank has them;
// empty for an empty one (the bank's own).
std::string dynamicURLBeside(std::string_view bankURL);

}  // namespace zentora::cli::detail

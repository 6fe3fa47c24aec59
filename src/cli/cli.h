// zentora-cli: the rate of a day, conversions into rubles and the bank's whole
// table of currencies, from the command line, through the same service,
// converter, cache and bank download as the window program.
//
//   zentora-cli [--json] [--verbose] [--bank-url URL] [--offline | --no-store] rate CURRENCY [DATE]
//   zentora-cli [--json] [--verbose] [--bank-url URL] [--offline | --no-store]
//               convert AMOUNT CURRENCY [DATE] [--ref DATE]
//   zentora-cli [--json | --csv[=ru]] [--verbose] [--bank-url URL] [--offline | --no-store]
//               currencies [DATE]
//   zentora-cli [--json | --csv[=ru]] ... history CURRENCY FROM TO [--every-day]
//   zentora-cli --help | --version
//
// Amounts are read as the window's amount field reads them ("1 234,56",
// "$1,234.56"); dates as DD.MM.YYYY, D.M.YYYY, YYYY-MM-DD or today's word
// (options.h), and a rate or conversion without a date is today's.
//
// USD and EUR go through the window's service; any other currency the bank's
// document of the day lists comes from that whole document. The rate store
// the window program keeps is asked before the bank, and each final answer of
// the bank goes into it; --offline answers from the store alone, --no-store
// leaves it alone for one run.
//
// Options go anywhere on the line, as "--name value" or "--name=value"; "--"
// ends them. Exit status: 0 on success, 1 when the bank, the network or the
// service's checks failed or the output could not be written, 2 on a
// malformed command line (then one more line points to --help). Every
// message on standard error is a line "zentora-cli: " and a Russian sentence.
// With --verbose, Run makes the standard HTTP transport's proxy choice
// sysproxy::Proxy with a record of each answer, which the program's main has
// installed anyway. Run is called once per process; it is not meant to run on
// several threads.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/output.h"

namespace zentora::cli {

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zentora::cli

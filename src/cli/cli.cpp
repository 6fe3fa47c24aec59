/*
 * Turns the arguments into one command, runs it and returns the exit status. A line that can't be
 * parsed ends at once with two messages and kExitUsage. Help and version are answered before a
 * Session is made; the other commands each get the one Session built from cmd, and their status
 * goes through Finish.
 */
#include "cli/cli.h"

#include <ostream>
#include <string>
#include <vector>

#include "app/version.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/session.h"

namespace zentora::cli {

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const detail::Parsed parsed = detail::parseArgs(args);
  if (!parsed.command) {
    ErrorLine(err, parsed.error);
    ErrorLine(err, "Справка: zentora-cli --help");
    return kExitUsage;
  }
  detail::Command cmd = *parsed.command;
  using Kind = detail::Command::Kind;
  // A rate, a conversion or a table without a date: today's, like the window's first view.
  if (cmd.kind == Kind::kRate || cmd.kind == Kind::kConvert || cmd.kind == Kind::kCurrencies) {
    // Must come before the Session and the command use cmd. History and codes are left as parsed.
    cmd.date = detail::dayOrToday(cmd.date);
  }
  switch (cmd.kind) {
    case Kind::kHelp:
      out << HelpText();
      return Finish(out, err, kExitOK);
    case Kind::kVersion:
      out << "zentora-cli " << app::kVersion << '\n';
      return Finish(out, err, kExitOK);
    default:
      break;
  }
  Session session(cmd);
  // Stays if no case below matches, so an unhandled kind is reported as a failure.
  int status = kExitFailure;
  switch (cmd.kind) {
    case Kind::kRate:
      status = RunRate(cmd, session, out, err);
      break;
    case Kind::kConvert:
      status = RunConvert(cmd, session, out, err);
      break;
    case Kind::kCurrencies:
      status = RunCurrencies(cmd, session, out, err);
      break;
    case Kind::kCodes:
      status = RunCompletionCodes(cmd, session, out, err);
      break;
    case Kind::kHistory:
      status = RunHistory(cmd, session, out, err);
      break;
    default:
      break;
  }
  return Finish(out, err, status);
}

}  // namespace zentora::cli

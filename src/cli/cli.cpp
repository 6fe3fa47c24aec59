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
    err << "zentora-cli: " << parsed.error << '\n' << UsageLine();
    return kExitUsage;
  }
  const detail::Command& cmd = *parsed.command;
  using Kind = detail::Command::Kind;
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

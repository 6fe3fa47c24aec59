// zentora-cli's commands, one file each, called by Run with the command line
// already read and checked. Each writes its answer to `out` and its failure
// to `err` and returns the exit status; Run then checks that the answer was
// written (Finish). Called once per process, on one thread.
//
// A new command takes: a Kind in options.h and the fields it reads in
// Command; a row in options.cpp's table of commands (its words and the
// function that checks and stores them) and, for an option of its own, a row
// in the option table naming the commands it belongs to; its Run function
// here, in a file of its own; a case in Run (cli.cpp); its lines in the help
// (help.cpp), the manual page and the completion. A command that answers with
// a table builds an output.h Table, so that --json and --csv come with it.
#pragma once

#include <iosfwd>
#include <string_view>

#include "cli/options.h"
#include "cli/session.h"

namespace zentora::cli {

// The whole help.
std::string_view HelpText();

int RunRate(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err);
int RunConvert(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err);
int RunCurrencies(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err);
int RunCompletionCodes(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err);
int RunHistory(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err);

}  // namespace zentora::cli

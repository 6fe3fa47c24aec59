// convert AMOUNT CURRENCY DATE [--ref DATE]: the line for documents, through
// the same service as the window program, for the dollar, the euro and any
// other currency the bank lists (its quote shown as published); with --file,
// a whole list of payments (batch.h).
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "app/app.h"
#include "app/records.h"
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"

namespace zentora::cli {

int RunConvert(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  if (!cmd.file.empty()) {
    return RunConvertFile(cmd, session, out, err);
  }
  const app::App::ConvertOutcome got =
      session.App().Conversion({cmd.amount, cmd.currency, cmd.date, cmd.refDate});
  const app::ConvertResponse& r = got.response;
  const bool json = cmd.format == Format::kJSON;
  if (json) {
    out << app::EncodeJSON(JSONRecord(r)) << '\n';
  }
  if (!r.Success) {
    return session.Fail(err, r.Error, got.cause);
  }
  if (!json) {
    out << (cmd.datedLine ? r.DatedResult : r.Result) << '\n' << "Курс ЦБ РФ на " << r.ActualDate << '\n';
    if (r.HasReference) {
      out << "Референсный курс на " << r.RefActualDate << ": "
          << (r.RefListed ? converter::FormatQuote(r.RefListed->Value, r.RefListed->Nominal,
                                                   models::Currency(r.RefListed->Currency))
                          : converter::FormatNumber(r.RefRate, 4))
          << '\n'
          << "Сумма по референсному курсу: " << converter::FormatNumber(r.RefAmountRUB, 2) << " руб.\n"
          << "Разница: " << converter::FormatNumber(r.RefDiffRUB, 2) << " руб.\n";
    }
  }
  // A reference that was asked for and could not be computed is a failure
  // too, after the main figures have been shown.
  if (!r.RefError.empty()) {
    return session.Fail(err, r.RefError, got.refCause);
  }
  return kExitOK;
}

}  // namespace zentora::cli

// convert AMOUNT CURRENCY DATE [--ref DATE]: the line for documents, through
// the same service as the window program.
#include <ostream>

#include "app/app.h"
#include "app/records.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"

namespace zentora::cli {

int RunConvert(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const app::ConvertResponse r = session.App().Convert({cmd.amount, cmd.currency, cmd.date, cmd.refDate});
  const bool json = cmd.format == Format::kJSON;
  if (json) {
    out << app::EncodeJSON(app::ToJSON(r)) << '\n';
  }
  if (!r.Success) {
    return session.Fail(err, r.Error);
  }
  if (!json) {
    out << r.Result << '\n' << "Курс ЦБ РФ на " << r.ActualDate << '\n';
    if (r.HasReference) {
      out << "Референсный курс на " << r.RefActualDate << ": " << converter::FormatNumber(r.RefRate, 4)
          << '\n'
          << "Сумма по референсному курсу: " << converter::FormatNumber(r.RefAmountRUB, 2) << " руб.\n"
          << "Разница: " << converter::FormatNumber(r.RefDiffRUB, 2) << " руб.\n";
    }
  }
  // A reference that was asked for and could not be computed is a failure
  // too, after the main figures have been shown.
  if (!r.RefError.empty()) {
    return session.Fail(err, r.RefError);
  }
  return kExitOK;
}

}  // namespace zentora::cli

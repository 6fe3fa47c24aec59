// rate CURRENCY DATE: the bank's rate of one unit on a day, through the same
// service as the window program.
#include <ostream>

#include "app/app.h"
#include "app/records.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"
#include "models/currency.h"

namespace zentora::cli {

int RunRate(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const app::RateResponse r = session.App().GetRate(cmd.currency, cmd.date);
  if (cmd.format == Format::kJSON) {
    out << app::EncodeJSON(app::ToJSON(r)) << '\n';
  }
  if (!r.Success) {
    return session.Fail(err, r.Error);
  }
  if (cmd.format != Format::kJSON) {
    const auto code = models::ParseCurrency(cmd.currency);
    out << "1 " << (code ? code->String() : cmd.currency) << " = " << converter::FormatNumber(r.Rate, 4)
        << " руб. (курс ЦБ РФ на " << r.ActualDate << ")\n";
  }
  return kExitOK;
}

}  // namespace zentora::cli

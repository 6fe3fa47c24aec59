// rate CURRENCY DATE: the bank's rate on a day, through the same service as
// the window program: one unit of the dollar and the euro at four decimals,
// any other currency the bank lists quoted as published, with its nominal.
#include <nlohmann/json.hpp>
#include <ostream>

#include "app/app.h"
#include "app/records.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"
#include "models/currency.h"

namespace zentora::cli {

int RunRate(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const app::App::RateOutcome got = session.App().Rate(cmd.currency, cmd.date);
  const app::RateResponse& r = got.response;
  if (cmd.format == Format::kJSON) {
    out << app::EncodeJSON(JSONRecord(r)) << '\n';
  }
  if (!r.Success) {
    return session.Fail(err, r.Error, got.cause);
  }
  if (cmd.format == Format::kJSON) {
    return kExitOK;
  }
  if (r.Listed) {
    out << converter::GroupDigits(std::to_string(r.Listed->Nominal)) << ' ' << r.Listed->Currency << " = "
        << converter::FormatDecimal(r.Listed->Value) << " руб. (курс ЦБ РФ на " << r.ActualDate << ")\n";
  } else {
    out << "1 " << models::ParseCurrencyCode(cmd.currency).value_or(models::Currency(cmd.currency)).String()
        << " = " << converter::FormatNumber(r.Rate, 4) << " руб. (курс ЦБ РФ на " << r.ActualDate << ")\n";
  }
  return kExitOK;
}

}  // namespace zentora::cli

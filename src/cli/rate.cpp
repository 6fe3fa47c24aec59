// rate CURRENCY DATE: the bank's rate on a day. The dollar and the euro go
// through the same service as the window program; any other currency the
// bank lists comes from the day's whole document, quoted as published.
#include <nlohmann/json.hpp>
#include <ostream>

#include "app/app.h"
#include "app/records.h"
#include "cli/commands.h"
#include "cli/listed.h"
#include "cli/output.h"
#include "converter/money.h"
#include "models/currency.h"

namespace zentora::cli {
namespace {

int rateOfListed(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const bool json = cmd.format == Format::kJSON;
  const auto fail = [&](const Failure& failure) {
    if (json) {
      out << app::EncodeJSON(app::ToJSON(app::RateResponse{.Error = failure.message})) << '\n';
    }
    return session.Fail(err, failure.message, failure.cause);
  };
  // Checked as a code by AnsweredByApp already.
  const models::Currency code = models::ParseCurrencyCode(cmd.currency).value_or(models::Currency());
  const auto day = ParseDay(cmd.date);
  if (!day) {
    return fail(day.error());
  }
  const auto quote = FetchListed(session, code, *day);
  if (!quote) {
    return fail(quote.error());
  }
  const models::ListedRate& rate = quote->rate;
  const std::string actual = quote->documentDay.Dotted();
  if (json) {
    auto record = app::ToJSON(
        app::RateResponse{.Success = true, .Rate = UnitRateNumber(rate), .ActualDate = actual, .Error = ""});
    record["currency"] = code.String();
    record["nominal"] = rate.Nominal;
    record["value"] = CellText(Cell::Decimal(rate.Value), Format::kJSON);
    out << app::EncodeJSON(record) << '\n';
    return kExitOK;
  }
  out << CellText(Cell::Integer(rate.Nominal), Format::kTable) << ' ' << code.String() << " = "
      << CellText(Cell::Decimal(rate.Value), Format::kTable) << " руб. (курс ЦБ РФ на " << actual << ")\n";
  return kExitOK;
}

}  // namespace

int RunRate(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  if (!AnsweredByApp(cmd.currency)) {
    return rateOfListed(cmd, session, out, err);
  }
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

// history CODE FROM TO [--every-day]: a currency's rates over a period.
#include "cli/history.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/period.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::cli {
namespace {

using app::HistoryLine;

Cell dayCell(const HistoryLine& line, const models::CivilDay& day) {
  return line.HasRate ? Cell::Day(day) : Cell::Empty();
}

Cell unitValueCell(const HistoryLine& line) {
  const auto unit =
      line.HasRate ? converter::FiniteDecimal(converter::PerUnit(line.Value, line.Nominal)) : std::nullopt;
  return unit ? Cell::Decimal(*unit) : Cell::Empty();
}

}  // namespace

namespace detail {

Table historyTable(const std::vector<HistoryLine>& lines, const models::Currency& currency, bool everyDay) {
  Table table;
  if (everyDay) {
    table.columns = {{"День", "day"},
                     {"Курс от", "effective_date"},
                     {"Перенесён", "carried"},
                     {"Валюта", "currency"},
                     {"Номинал", "nominal"},
                     {"Курс", "value"},
                     {"За единицу", "unit_value"},
                     {"Изменение", "change"}};
  } else {
    table.columns = {{"Дата", "date"},  {"Валюта", "currency"},       {"Номинал", "nominal"},
                     {"Курс", "value"}, {"За единицу", "unit_value"}, {"Изменение", "change"}};
  }
  for (const HistoryLine& line : lines) {
    std::vector<Cell> row;
    if (everyDay) {
      row.push_back(Cell::Day(line.Day));
      row.push_back(dayCell(line, line.Effective));
      row.push_back(line.HasRate ? Cell::Text(line.Carried ? "да" : "нет") : Cell::Empty());
    } else {
      row.push_back(Cell::Day(line.Day));
    }
    row.push_back(Cell::Text(currency.String()));
    row.push_back(line.HasRate ? Cell::Integer(line.Nominal) : Cell::Empty());
    row.push_back(line.HasRate ? Cell::Decimal(line.Value) : Cell::Empty());
    row.push_back(unitValueCell(line));
    row.push_back(line.Change ? Cell::Decimal(line.Change->Magnitude, line.Change->Negative) : Cell::Empty());
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace detail

int RunHistory(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const auto period = app::ParsePeriod(cmd.date, cmd.toDate, models::Date::Now(models::Zone::kLocal).Day());
  if (!period) {
    return session.Fail(err, period.error());
  }
  const auto code = models::ParseCurrencyCode(cmd.currency);
  if (!code) {
    return session.Fail(
        err, "неверный код валюты «" + cmd.currency + "»: нужны три латинские буквы, например USD");
  }
  // The service reads the texts again; the refusals above are the command's own words.
  const app::App::HistoryOutcome got = session.App().History(cmd.currency, cmd.date, cmd.toDate);
  if (!got.response.Success) {
    return session.Fail(err, got.response.Error, got.cause, /*period=*/true);
  }
  const std::vector<HistoryLine> lines = cmd.everyDay
                                             ? app::EveryDayLines(got.records, got.inForce, got.period)
                                             : app::RecordLines(got.records, got.inForce);
  WriteTable(out, cmd.format, detail::historyTable(lines, *code, cmd.everyDay));
  if (!cmd.everyDay && got.records.empty()) {
    // Not an error, but an empty table alone would look like one.
    err << "С " << got.period.From.Dotted() << " по " << got.period.To.Dotted()
        << " ЦБ РФ не устанавливал новых курсов " << code->String() << "; действовал курс от "
        << got.inForce.Date.Day().Dotted() << ": "
        << converter::FormatQuote(got.inForce.Value, got.inForce.Nominal, *code) << '\n';
  }
  return kExitOK;
}

}  // namespace zentora::cli

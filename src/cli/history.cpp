// history CODE FROM TO [--every-day]: a currency's rates over a period.
#include "cli/history.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/commands.h"
#include "cli/listed.h"
#include "cli/output.h"
#include "converter/converter.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"
#include "bank/source.h"
#include "parser/dynamic.h"
#include "parser/numbers.h"
#include "parser/xml.h"
#include "store/stored_rates.h"

namespace zentora::cli {
namespace {

models::Date startOf(const models::CivilDay& day) {
  return models::Date::StartOf(day, models::Zone::kLocal);
}

Cell dayCell(const HistoryLine& line, const models::CivilDay& day) {
  return line.HasRate ? Cell::Day(day) : Cell::Empty();
}

// A failure, told of the period: offline, a part of it not in the store (its
// first day's document or its records) is the period not stored, not a day.
int failPeriod(Session& session, std::ostream& err, const std::string& message,
               const std::optional<base::Error>& cause) {
  if (cause && cause->Is(store::ErrNotStored)) {
    return session.Fail(err,
                        "Курсы за этот период сохранены не полностью, а загрузка из сети отключена\n"
                        "Чтобы получить их из ЦБ РФ и сохранить, запустите команду без --offline.",
                        cause);
  }
  return session.Fail(err, message, cause);
}

}  // namespace

namespace detail {

Table historyTable(const std::vector<HistoryLine>& lines, bool everyDay) {
  Table table;
  if (everyDay) {
    table.columns = {{"День", "day"},          {"Курс от", "effective_date"},
                     {"Перенесён", "carried"}, {"Номинал", "nominal"},
                     {"Курс", "value"},        {"Изменение", "change"}};
  } else {
    table.columns = {{"Дата", "date"}, {"Номинал", "nominal"}, {"Курс", "value"}, {"Изменение", "change"}};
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
    row.push_back(line.HasRate ? Cell::Integer(line.Nominal) : Cell::Empty());
    row.push_back(line.HasRate ? Cell::Decimal(line.Value) : Cell::Empty());
    row.push_back(line.Change ? Cell::Decimal(line.Change->Magnitude, line.Change->Negative) : Cell::Empty());
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace detail

int RunHistory(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const auto period = ParsePeriod(cmd.date, cmd.toDate, models::Date::Now(models::Zone::kLocal).Day());
  if (!period) {
    return session.Fail(err, period.error());
  }
  const auto code = models::ParseCurrencyCode(cmd.currency);
  if (!code) {
    return session.Fail(
        err, "неверный код валюты «" + cmd.currency + "»: нужны три латинские буквы, например USD");
  }
  bank::BankDocuments& bank = session.Documents();

  // The daily document of the first day names the currency's id and the rate
  // in force that day, which may have taken effect before the period.
  const models::Date first = startOf(period->From);
  const auto quote = FetchListed(session, *code, first);
  if (!quote) {
    return failPeriod(session, err, quote.error().message, quote.error().cause);
  }
  const models::ListedRate& listed = quote->rate;
  const models::DatedRate inForce{.Date = startOf(quote->documentDay),
                                  .Nominal = listed.Nominal,
                                  .Value = listed.Value,
                                  .VunitRate = listed.VunitRate};

  std::vector<models::DatedRate> records;
  for (const Period& piece : RequestPeriods(*period)) {
    auto history = bank.FetchHistory(base::Context::Background(),
                                     {.ID = listed.ID, .From = startOf(piece.From), .To = startOf(piece.To)});
    if (!history) {
      return failPeriod(session, err, DownloadFailure(history.error()), history.error());
    }
    std::ranges::move(history->Rates, std::back_inserter(records));
  }

  const std::vector<HistoryLine> lines =
      cmd.everyDay ? EveryDayLines(records, inForce, *period) : RecordLines(records, inForce);
  WriteTable(out, cmd.format, detail::historyTable(lines, cmd.everyDay));
  if (!cmd.everyDay && records.empty()) {
    // Not an error, but an empty table alone would look like one.
    err << "С " << period->From.Dotted() << " по " << period->To.Dotted()
        << " ЦБ РФ не устанавливал новых курсов " << code->String() << "; действовал курс от "
        << quote->documentDay.Dotted() << ": " << QuoteText(listed) << '\n';
  }
  return kExitOK;
}

}  // namespace zentora::cli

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
#include "cli/output.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"
#include "parser/cbr.h"
#include "parser/dynamic.h"
#include "parser/numbers.h"
#include "parser/xml.h"
#include "store/stored_rates.h"

namespace zentora::cli {
namespace {

// The user's words for a failed download of a whole document or a period.
std::string downloadFailure(const base::Error& err) {
  if (err.Is(store::ErrNotStored)) {
    return app::detail::translateError(err);
  }
  for (const base::Kind* kind :
       {&parser::ErrInvalidXML, &parser::ErrXMLTooLarge, &parser::ErrInvalidRatesDate,
        &parser::ErrInvalidRateInXML, &parser::ErrInvalidNominal, &parser::ErrInvalidCurrencyInXML,
        &parser::ErrNoRates, &parser::ErrWrongCurrencyInXML, &parser::ErrInvalidRatesPeriod}) {
    if (err.Is(*kind)) {
      return "ЦБ РФ вернул некорректный ответ. Попробуйте позже.";
    }
  }
  return "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.";
}

int failDownload(const detail::Command& cmd, Session& session, std::ostream& err, const base::Error& cause) {
  const int status = session.Fail(err, downloadFailure(cause));
  if (cmd.verbose) {
    err << "  подробности: " << cause.Message() << '\n';
  }
  return status;
}

models::Date startOf(const models::CivilDay& day) {
  return models::Date::StartOf(day, models::Zone::kLocal);
}

Cell dayCell(const HistoryLine& line, const models::CivilDay& day) {
  return line.HasRate ? Cell::Day(day) : Cell::Empty();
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
  const base::Context& ctx = base::Context::Background();
  parser::BankDocuments& bank = session.Documents();

  // The daily document of the first day names the currency's id and the rate
  // in force that day, which may have taken effect before the period.
  auto document = bank.FetchDocument(ctx, startOf(period->From));
  if (!document) {
    return failDownload(cmd, session, err, document.error());
  }
  const models::ListedRate* listed = document->Find(*code);
  if (listed == nullptr) {
    const std::string day = period->From.Dotted();
    return session.Fail(err, "ЦБ РФ не публиковал курс " + code->String() + " на " + day +
                                 ", первый день периода. Валюты этого дня: zentora-cli currencies " + day);
  }
  const models::DatedRate inForce{.Date = startOf(document->Date.Day()),
                                  .Nominal = listed->Nominal,
                                  .Value = listed->Value,
                                  .VunitRate = listed->VunitRate};

  std::vector<models::DatedRate> records;
  for (const Period& piece : RequestPeriods(*period)) {
    auto history =
        bank.FetchHistory(ctx, {.ID = listed->ID, .From = startOf(piece.From), .To = startOf(piece.To)});
    if (!history) {
      return failDownload(cmd, session, err, history.error());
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
        << document->Date.Day().Dotted() << ": " << listed->Value.Text() << " руб. за " << listed->Nominal
        << ' ' << code->String() << '\n';
  }
  return kExitOK;
}

}  // namespace zentora::cli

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
#include "converter/converter.h"
#include "converter/money.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"
#include "parser/dynamic.h"
#include "parser/numbers.h"
#include "parser/outline.h"
#include "parser/xml.h"
#include "store/store.h"

namespace zentora::cli {
namespace {

// The first day's document, the bounds of each request and the date of the rate in force all pass
// through here, so they share the local zone in which RunHistory also takes today's date.
models::Date startOf(const models::CivilDay& day) {
  return models::Date::StartOf(day, models::Zone::kLocal);
}

// Without a rate the day is left blank, so a default date is not shown as if it were real.
Cell dayCell(const HistoryLine& line, const models::CivilDay& day) {
  return line.HasRate ? Cell::Day(day) : Cell::Empty();
}

// A failure of the period: the first day's document or a request for the
// records. Offline, a part of it not in the store is the period not stored,
// not a day.
int failPeriod(Session& session, std::ostream& err, const base::Error& cause, const std::string& day,
               const models::Currency& code) {
  // Both errors are wrapped, so the message can be chosen by the general failure or by its cause;
  // Fail is handed the bare cause.
  const base::Error asFetch = base::Errorf("%w: %w", converter::ErrFetchFailed, cause);
  return session.Fail(err, app::UserMessage(asFetch, {.currency = code, .day = day, .period = true}), cause,
                      /*period=*/true);
}

}  // namespace

namespace detail {

// Cells are pushed by position, so each branch below must match its column list: three leading
// cells and three shared ones make the six columns of every-day mode, one and three make the four
// of the other. A column added to one list needs its cell at the same place.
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
    // Tested apart from HasRate, since a line can have a rate and no change. Size and sign travel
    // separately: a fall of 0.25 is Magnitude 0.25 with Negative true.
    row.push_back(line.Change ? Cell::Decimal(line.Change->Magnitude, line.Change->Negative) : Cell::Empty());
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace detail

// Nothing goes to `out` until the period, the code, the first day's document and every piece of
// records are in hand, so a failure leaves no partial table.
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
  converter::RateProvider& bank = *session.Service().provider;

  // The daily document of the first day names the currency's id and the rate
  // in force that day, which may have taken effect before the period.
  const std::string firstDay = period->From.Dotted();
  session.App();  // started: the service's context
  auto day = session.Service().converter->GetDocument(base::Context::Background(), startOf(period->From));
  if (!day) {
    return failPeriod(session, err, day.error(), firstDay, *code);
  }
  const models::ListedRate* found = (*day)->Find(*code);
  // The records are requested by the bank's id, not by the letter code, so a listed currency
  // without a proper id stops here too. QuoteOf supplies the reason; if it does find a quote, the
  // failure is reported as a rate not found.
  if (found == nullptr || !parser::IsBankID(found->ID)) {
    auto why = converter::QuoteOf(**day, *code);
    return failPeriod(session, err,
                      why ? base::Errorf("%w: %s", converter::ErrRateNotFound, *code) : why.error(), firstDay,
                      *code);
  }
  // Refers to the entry found in the document that `day` holds, and is read until the closing
  // notice, so `day` must stay untouched until then.
  const models::ListedRate& listed = *found;
  // Dated by the document, not by the period: if the period starts on the 10th and the document is
  // of the 8th, this rate is dated the 8th.
  const models::DatedRate inForce{.Date = startOf((*day)->Date.Day()),
                                  .Nominal = listed.Nominal,
                                  .Value = listed.Value,
                                  .VunitRate = listed.VunitRate};

  std::vector<models::DatedRate> records;
  // Pieces are appended in the order RequestPeriods gives them. One failed piece fails the whole
  // command, and the message still names the first day of the full period.
  for (const Period& piece : RequestPeriods(*period)) {
    auto history = bank.FetchHistory(base::Context::Background(),
                                     {.ID = listed.ID, .From = startOf(piece.From), .To = startOf(piece.To)});
    if (!history) {
      return failPeriod(session, err, history.error(), firstDay, *code);
    }
    std::ranges::move(history->Rates, std::back_inserter(records));
  }

  const std::vector<HistoryLine> lines =
      cmd.everyDay ? EveryDayLines(records, inForce, *period) : RecordLines(records, inForce);
  WriteTable(out, cmd.format, detail::historyTable(lines, cmd.everyDay));
  // The notice goes to `err`, so JSON or CSV on `out` stays parseable, and the exit status remains
  // success. Every-day mode needs none, as its rows show the carried rate.
  if (!cmd.everyDay && records.empty()) {
    // Not an error, but an empty table alone would look like one.
    ErrorLine(err, "С " + period->From.Dotted() + " по " + period->To.Dotted() +
                       " ЦБ РФ не устанавливал новых курсов " + code->String() + "; действовал курс от " +
                       (*day)->Date.Day().Dotted() + ": " +
                       converter::FormatQuote(listed.Value, listed.Nominal, listed.Currency));
  }
  return kExitOK;
}

}  // namespace zentora::cli

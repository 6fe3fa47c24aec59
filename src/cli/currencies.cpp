// currencies [DATE]: the bank's whole document of a day (Run makes no day
// today's) as a table, in the bank's order, through the same service as the
// window program's list of currencies.
#include <ostream>
#include <vector>

#include "app/app.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "converter/money.h"

namespace zentora::cli {
namespace {

// Rubles for one unit: as the bank states it, else the quote divided by its
// nominal exactly; nothing when that has no finite decimal and the bank
// states none.
std::optional<models::Decimal> unitRate(const models::ListedRate& rate) {
  if (rate.VunitRate) {
    return rate.VunitRate;
  }
  return converter::FiniteDecimal(converter::PerUnit(rate.Value, rate.Nominal));
}

}  // namespace

int RunCurrencies(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const app::App::CurrenciesOutcome got = session.App().Currencies(cmd.date);
  if (!got.response.Success) {
    return session.Fail(err, got.response.Error, got.cause);
  }
  const models::RatesDocument& document = *got.document;
  // People read the day once, above the table; programs get it in every
  // record, so that days put together stay apart.
  const bool forPeople = cmd.format == Format::kTable;
  Table table;
  if (!forPeople) {
    table.columns.push_back({"Дата", "date"});
  }
  table.columns.insert(table.columns.end(), {{"Код", "code"},
                                             {"Валюта", "name"},
                                             {"Номинал", "nominal"},
                                             {"Курс", "value"},
                                             {"За единицу", "unitRate"}});
  for (const models::ListedRate& rate : document.Rates) {
    std::vector<Cell> row;
    if (!forPeople) {
      row.push_back(Cell::Day(document.Date.Day()));
    }
    const auto unit = unitRate(rate);
    row.insert(row.end(),
               {Cell::Text(rate.Currency.String()), Cell::Text(rate.Name), Cell::Integer(rate.Nominal),
                Cell::Decimal(rate.Value), unit ? Cell::Decimal(*unit) : Cell::Empty()});
    table.rows.push_back(std::move(row));
  }
  if (forPeople) {
    out << "Курсы ЦБ РФ на " << document.Date.Day().Dotted() << ", рублей за номинал\n";
  }
  WriteTable(out, cmd.format, table);
  return kExitOK;
}

}  // namespace zentora::cli

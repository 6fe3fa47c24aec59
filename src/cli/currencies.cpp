// currencies [DATE]: the bank's whole document of a day (today when no day is
// given) as a table, in the bank's order.
#include <ostream>
#include <vector>

#include "cli/commands.h"
#include "cli/listed.h"
#include "cli/output.h"

namespace zentora::cli {

int RunCurrencies(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const auto day = ParseDay(cmd.date);
  if (!day) {
    return session.Fail(err, day.error().message, day.error().cause);
  }
  const auto document = FetchDay(session, *day);
  if (!document) {
    return session.Fail(err, document.error().message, document.error().cause);
  }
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
  for (const models::ListedRate& rate : document->Rates) {
    std::vector<Cell> row;
    if (!forPeople) {
      row.push_back(Cell::Day(document->Date.Day()));
    }
    const auto unit = UnitRate(rate);
    row.insert(row.end(),
               {Cell::Text(rate.Currency.String()), Cell::Text(rate.Name), Cell::Integer(rate.Nominal),
                Cell::Decimal(rate.Value), unit ? Cell::Decimal(*unit) : Cell::Empty()});
    table.rows.push_back(std::move(row));
  }
  if (forPeople) {
    out << "Курсы ЦБ РФ на " << document->Date.Day().Dotted() << ", рублей за номинал\n";
  }
  WriteTable(out, cmd.format, table);
  return kExitOK;
}

}  // namespace zentora::cli

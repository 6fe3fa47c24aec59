// The history command's table: one currency's rates over a period from the
// bank's dynamic-rates service (RunHistory in commands.h runs the command
// through App::History, the window's way to a period too, and makes its
// lines with app/period.h). Pure functions; thread-safe.
#pragma once

#include <vector>

#include "app/period.h"
#include "cli/output.h"
#include "models/currency.h"

namespace zentora::cli {

namespace detail {

// The lines as the table every format writes: the currency on every line,
// the rate as quoted and per one unit; with everyDay, a column of the day,
// the day its rate took effect and whether it was carried.
Table historyTable(const std::vector<app::HistoryLine>& lines, const models::Currency& currency,
                   bool everyDay);

}  // namespace detail
}  // namespace zentora::cli

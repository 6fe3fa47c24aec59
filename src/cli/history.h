// The history command's table: one currency's rates over a period from the
// bank's dynamic-rates service (RunHistory in commands.h runs the command:
// the currency's id and the rate in force on the period's first day come from
// the daily document of that day; the period goes to the dynamic service in
// one request, several for periods longer than ten years). Pure functions;
// thread-safe.
#pragma once

#include <vector>

#include "cli/output.h"
#include "cli/period.h"

namespace zentora::cli {

namespace detail {

// The lines as the table every format writes: with everyDay, a column of the
// day, the day its rate took effect and whether it was carried.
Table historyTable(const std::vector<HistoryLine>& lines, bool everyDay);

}  // namespace detail
}  // namespace zentora::cli

/*
 * Turns a typed date range into an accepted period, cuts it into request-sized pieces, and lays
 * fetched records out as history lines. Both line builders make one forward pass and neither sort
 * nor check, so the records must come in ascending date order. They fill a line through lineOf and
 * take its change from ChangeBetween. Both walk with pointers into the caller's arguments, which
 * are dropped on return, so the lines own all they hold.
 */
#include "app/period.h"

#include <cstddef>

namespace zentora::app {
namespace {

// k where n = 10^k, else nullopt.
std::optional<int> powerOfTen(std::int64_t n) {
  // Strips trailing zeros and counts them: 1000 ends at 1 with k = 3, while 20 stops at 2 and
  // gives nullopt. 1 gives k = 0; zero and negatives skip the loop and give nullopt.
  int k = 0;
  while (n > 1 && n % 10 == 0) {
    n /= 10;
    ++k;
  }
  return n == 1 ? std::optional(k) : std::nullopt;
}

HistoryLine lineOf(const models::CivilDay& day, const models::DatedRate& rate) {
  const models::CivilDay effective = rate.Date.Day();
  return HistoryLine{
      .Day = day,
      .HasRate = true,
      .Effective = effective,
      .Carried = effective != day,
      .Nominal = rate.Nominal,
      .Value = rate.Value,
      .Change = std::nullopt,
  };
}

}  // namespace

std::expected<Period, std::string> ParsePeriod(std::string_view from, std::string_view to,
                                               const models::CivilDay& today) {
  const auto first = models::ParseDotted(from);
  if (!first) {
    return std::unexpected("неверная дата начала периода «" + std::string(from) +
                           "»: " + first.error().Message());
  }
  const auto last = models::ParseDotted(to);
  if (!last) {
    return std::unexpected("неверная дата конца периода «" + std::string(to) +
                           "»: " + last.error().Message());
  }
  // Equal dates pass and make a one-day period. From here on first <= last holds, so the check
  // against today covers both ends, and so does the one against kFirstBankDay.
  if (*first > *last) {
    return std::unexpected("начало периода " + first->Dotted() + " позже его конца " + last->Dotted() +
                           ": сначала укажите более раннюю дату");
  }
  if (*last > today) {
    return std::unexpected("конец периода " + last->Dotted() + " ещё не наступил (сегодня " + today.Dotted() +
                           "): курсов на будущие дни нет");
  }
  if (*first < kFirstBankDay) {
    return std::unexpected("ЦБ РФ устанавливает курсы с " + kFirstBankDay.Dotted() +
                           ", а период начинается " + first->Dotted());
  }
  return Period{*first, *last};
}

std::vector<Period> RequestPeriods(const Period& period) {
  std::vector<Period> pieces;
  models::CivilDay from = period.From;
  while (true) {
    // Both ends are included, hence the minus one: a full piece from 01.01.2010 ends on
    // 01.01.2020.
    const models::CivilDay end = models::AddDays(from, kMaxRequestDays - 1);
    // Equality must stop here too. Otherwise a piece ending exactly on To would be followed by an
    // inverted one starting the day after.
    if (end >= period.To) {
      pieces.push_back({from, period.To});
      return pieces;
    }
    pieces.push_back({from, end});
    from = models::AddDays(end, 1);
  }
}

std::optional<models::SignedDecimal> ChangeBetween(const models::DatedRate& before,
                                                   const models::DatedRate& after) {
  models::Decimal earlier = before.Value;
  if (before.Nominal != after.Nominal) {
    // The earlier nominal is a divisor here, so it must not be zero when the two differ.
    if (after.Nominal % before.Nominal == 0) {
      const auto k = powerOfTen(after.Nominal / before.Nominal);
      if (!k) {
        return std::nullopt;
      }
      earlier = models::ShiftPoint(earlier, *k);
    } else if (before.Nominal % after.Nominal == 0) {
      const auto k = powerOfTen(before.Nominal / after.Nominal);
      if (!k) {
        return std::nullopt;
      }
      // A smaller nominal moves the point left: going from 100 units to 1, k is 2 and 250 is
      // restated as 2.5.
      earlier = models::ShiftPoint(earlier, -*k);
    } else {
      return std::nullopt;
    }
  }
  return models::Subtract(after.Value, earlier);
}

std::vector<HistoryLine> RecordLines(const std::vector<models::DatedRate>& records,
                                     const std::optional<models::DatedRate>& inForce) {
  std::vector<HistoryLine> lines;
  lines.reserve(records.size());
  const models::DatedRate* before = nullptr;
  // Strictly earlier: on an equal day inForce is the first record itself, and the change would be
  // a false zero. The empty test must precede front().
  if (inForce && !records.empty() && inForce->Date.Day() < records.front().Date.Day()) {
    before = &*inForce;
  }
  for (const models::DatedRate& record : records) {
    HistoryLine line = lineOf(record.Date.Day(), record);
    if (before != nullptr) {
      line.Change = ChangeBetween(*before, record);
    }
    lines.push_back(std::move(line));
    // The loop variable is a reference, so this address is that of the vector's element and
    // outlives the iteration.
    before = &record;
  }
  return lines;
}

std::vector<HistoryLine> EveryDayLines(const std::vector<models::DatedRate>& records,
                                       const std::optional<models::DatedRate>& inForce,
                                       const Period& period) {
  std::vector<HistoryLine> lines;
  const models::DatedRate* current = nullptr;
  if (inForce && inForce->Date.Day() <= period.From) {
    current = &*inForce;
  }
  // The rate of the line before, for its change; the first line's is the rate
  // of the day before the period, known when inForce took effect before it.
  const models::DatedRate* before =
      (current != nullptr && current->Date.Day() < period.From) ? current : nullptr;
  std::size_t next = 0;
  for (models::CivilDay day = period.From; day <= period.To; day = models::AddDays(day, 1)) {
    // A loop, not a single step: records dated before the period are all passed on its first day,
    // and the latest one wins.
    while (next < records.size() && records[next].Date.Day() <= day) {
      current = &records[next++];
    }
    if (current == nullptr) {
      lines.push_back(HistoryLine{.Day = day,
                                  .HasRate = false,
                                  .Effective = day,
                                  .Carried = false,
                                  .Nominal = 1,
                                  .Value = {},
                                  .Change = std::nullopt});
      continue;
    }
    HistoryLine line = lineOf(day, *current);
    if (before != nullptr) {
      // On a carried day before and current point to the same rate, which gives the zero change.
      line.Change = ChangeBetween(*before, *current);
    }
    lines.push_back(std::move(line));
    before = current;
  }
  return lines;
}

}  // namespace zentora::app

// Whether the bank's answer for a date can change any more. The bank sets a
// day's rate once, the afternoon before in Moscow, and never changes it; until
// then a request for that day is answered with the latest earlier document.
// Whoever keeps answers (the rate cache, anything that keeps them longer) asks
// this one function how long they may trust one. Stateless; thread-safe.
#pragma once

#include <chrono>

#include "models/date.h"

namespace zentora::converter {

// How long an answer that is not final may be kept: the bank may publish the
// requested day's own document at any moment, and the user should see it soon.
inline constexpr std::chrono::minutes kProvisionalLifetime{30};

// True when the answer to a request for `requested` that came as the document
// dated `document` is the rate of that day for good:
//  - the document states the requested day itself, or
//  - the requested day is earlier than today in Moscow at `now`: the bank has
//    set that day's rate by then, so an earlier document is the one that
//    holds for it (a weekend, a holiday).
// Otherwise (an earlier document for today or a later day in Moscow) the bank
// may still publish the day's own rate. Each date's calendar day is taken in
// its own zone; Moscow's day does not depend on the computer's zone.
bool IsFinalAnswer(const models::Date& requested, const models::Date& document,
                   std::chrono::system_clock::time_point now);

}  // namespace zentora::converter

// The bank's dynamic-rates document: one currency's rates over a period, one
// record per day on which a new rate took effect. Read from a byte stream
// with the daily reader's limits and strictness (at most 4 MiB, windows-1251
// or UTF-8, well-formed, decimal-comma numbers, DD.MM.YYYY dates) and checked
// against what was asked: the currency's id, the period, records in strictly
// increasing date order within it. Stateless: any number of calls may run at
// once.
#pragma once

#include <string>

#include "base/error.h"
#include "base/io.h"
#include "models/bank_rates.h"
#include "models/date.h"

namespace zentora::parser {

// The document or a record names another currency than the one asked for.
inline constexpr base::Kind ErrWrongCurrencyInXML{"rates of another currency in XML"};
// The document's period is not the one asked for, or a record lies outside it
// or out of order.
inline constexpr base::Kind ErrInvalidRatesPeriod{"invalid rates period in XML"};

// Reads the whole document from `reader` (without closing it). Its root must
// name the asked id and period (ID, DateRange1, DateRange2); every Record
// must carry the asked id, a date within the period and after the one
// before, a nominal and value as the daily reader takes them, and a VunitRate,
// where present, that agrees with them. Record dates are given at the start
// of their day in the zone of `query.From`. A period without records gives
// an empty history, not an error. Failures: the daily reader's kinds
// (ErrXMLTooLarge, ErrInvalidXML, ErrInvalidRatesDate, ErrInvalidRateInXML,
// ErrInvalidNominal) and the two above.
base::Result<models::RateHistory> ParseDynamicXML(base::Reader& reader, const models::HistoryQuery& query);

}  // namespace zentora::parser

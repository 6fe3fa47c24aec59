// Fuzz target for the bank's dynamic-rates document reader: any bytes must
// give either a history that keeps the reader's promises (the asked id and
// period, records strictly increasing within it, nominals in range, positive
// values, VunitRate near Value / Nominal) or an error of one of its kinds,
// and what follows the first element must never change the answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/money.h"
#include "parser/dynamic.h"
#include "parser/xml.h"

namespace {

using namespace zentora;

// The period of the seeds and of the dictionary's dates.
const models::HistoryQuery kQuery{.ID = "R01235",
                                  .From = models::Date::StartOf({2024, 4, 2}, models::Zone::kUTC),
                                  .To = models::Date::StartOf({2024, 4, 16}, models::Zone::kUTC)};

// Markup that would be an error anywhere inside an element.
const std::string kTail("</x><!<\0&", 9);

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

base::Result<models::RateHistory> parse(std::string doc) {
  base::StringReader reader(std::move(doc));
  return parser::ParseDynamicXML(reader, kQuery);
}

void checkHistory(const models::RateHistory& h) {
  require(h.ID == kQuery.ID && h.From == kQuery.From && h.To == kQuery.To, "another id or period");
  const models::DatedRate* before = nullptr;
  for (const models::DatedRate& r : h.Rates) {
    require(r.Date >= h.From && r.Date <= h.To && r.Date == r.Date.StartOfDay(), "date outside the period");
    require(before == nullptr || before->Date < r.Date, "dates not strictly increasing");
    require(r.Nominal > 0 && r.Nominal <= parser::kMaxNominal, "nominal out of range");
    require(sgn(converter::ExactValue(r.Value)) > 0, "value not positive");
    if (r.VunitRate) {
      const mpq_class gap = abs(converter::ExactValue(*r.VunitRate) - converter::PerUnit(r.Value, r.Nominal));
      mpz_class places;
      mpz_ui_pow_ui(places.get_mpz_t(), 10, static_cast<unsigned long>(r.VunitRate->Scale));
      require(gap * 2 * places <= 1, "VunitRate far from Value / Nominal");
    }
    before = &r;
  }
}

bool same(const models::RateHistory& a, const models::RateHistory& b) {
  if (a.Rates.size() != b.Rates.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Rates.size(); ++i) {
    const models::DatedRate& x = a.Rates[i];
    const models::DatedRate& y = b.Rates[i];
    if (!(x.Date == y.Date) || x.Nominal != y.Nominal || !(x.Value == y.Value) ||
        x.VunitRate != y.VunitRate) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  auto got = parse(doc);
  if (got) {
    checkHistory(*got);
    if (size + kTail.size() <= parser::kMaxXMLSize) {
      auto tailed = parse(doc + kTail);
      require(tailed.has_value() && same(*got, *tailed), "bytes after the first element changed the answer");
    }
    return 0;
  }
  const base::Error& err = got.error();
  require(!err.Message().empty(), "empty error message");
  require(base::Is(err, parser::ErrInvalidXML) || base::Is(err, parser::ErrWrongCurrencyInXML) ||
              base::Is(err, parser::ErrInvalidRatesPeriod) || base::Is(err, parser::ErrInvalidRatesDate) ||
              base::Is(err, parser::ErrInvalidRateInXML),
          "error of no known kind");
  return 0;
}

// The texts of a rate and of a nominal as the bank's document writes them,
// read into numbers with the reason for a refusal. Pure functions: any number
// of calls may run at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "models/decimal.h"

namespace zentora::parser {

inline constexpr base::Kind ErrInvalidRate{"invalid rate format"};
inline constexpr base::Kind ErrInvalidNominal{"invalid nominal format"};

// The largest nominal accepted. Real ones are powers of ten up to a million;
// the converter hands the nominal to GMP as a `long`, which has 32 bits on
// Windows, so anything larger is a broken answer, refused the same everywhere.
inline constexpr std::int64_t kMaxNominal = 2'147'483'647;

// A positive finite rate: white space around is removed, a decimal comma is
// read as a point.
base::Result<double> ParseRate(std::string_view text);
// A nominal from 1 to kMaxNominal: white space around and blanks inside are
// removed.
base::Result<std::int64_t> ParseNominal(std::string_view text);
// The exact number of a rate text, digit for digit as written (a decimal
// comma or point, trailing zeros kept, an exponent applied). It accepts
// exactly the texts parseRate accepts and refuses the others with its error,
// so that a rate is judged the same whether it is read exactly or not.
base::Result<models::Decimal> ParseDecimal(std::string_view text);

}  // namespace zentora::parser

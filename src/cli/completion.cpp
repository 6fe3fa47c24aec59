// completion-codes, not offered to users: the currency codes the shell's
// completion offers, one a line. They come from the newest whole document the
// rate store holds, else from the list below; never from the network.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "cli/commands.h"
#include "cli/output.h"

namespace zentora::cli {
namespace {

// The bank's currencies of 9 November 2024, in its order: what a user meets
// before the store holds a document of its own.
constexpr std::string_view kKnownCodes[] = {
    "AUD", "AZN", "GBP", "AMD", "BYN", "BGN", "BRL", "HUF", "VND", "HKD", "GEL", "DKK", "AED", "USD", "EUR",
    "EGP", "INR", "IDR", "KZT", "CAD", "QAR", "KGS", "CNY", "MDL", "NZD", "NOK", "PLN", "RON", "XDR", "SGD",
    "TJS", "THB", "TRY", "TMT", "UZS", "UAH", "CZK", "SEK", "CHF", "RSD", "ZAR", "KRW", "JPY"};

}  // namespace

int RunCompletionCodes(const detail::Command& /*cmd*/, Session& session, std::ostream& out,
                       std::ostream& /*err*/) {
  const std::vector<std::string> stored = session.Service().storedCodes(base::Context::Background());
  if (!stored.empty()) {
    for (const std::string& code : stored) {
      out << code << '\n';
    }
    return kExitOK;
  }
  for (const std::string_view code : kKnownCodes) {
    out << code << '\n';
  }
  return kExitOK;
}

}  // namespace zentora::cli

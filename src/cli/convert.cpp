// convert AMOUNT CURRENCY DATE [--ref DATE]: the line for documents. The
// dollar and the euro go through the same service as the window program; any
// other currency the bank lists is converted at the quote of the day's whole
// document, divided by its nominal exactly, and the line shows the quote as
// published.
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "app/app.h"
#include "app/records.h"
#include "cli/commands.h"
#include "cli/listed.h"
#include "cli/output.h"
#include "converter/converter.h"
#include "converter/money.h"
#include "models/currency.h"

namespace zentora::cli {
namespace {

// The sum typed, checked and rounded to cents as the window's service does it.
Answer<double> checkedAmount(double amount) {
  auto checked = converter::ValidateAmount(amount);
  if (!checked) {
    return std::unexpected(Failure{app::detail::translateError(checked.error()), std::nullopt});
  }
  return *checked;
}

struct Conversion {
  models::ListedRate rate;
  std::string actualDate;  // DD.MM.YYYY of the document
  double rubles = 0;
};

Answer<Conversion> convertAt(Session& session, double amount, const models::Currency& code,
                             const models::Date& day) {
  auto quote = FetchListed(session, code, day);
  if (!quote) {
    return std::unexpected(quote.error());
  }
  const double rubles = converter::ConvertKopecks(amount, quote->rate.Value, quote->rate.Nominal);
  if (rubles >= converter::kAmountLimit) {
    return std::unexpected(
        Failure{app::detail::translateError(base::Error(converter::ErrAmountTooLarge)), std::nullopt});
  }
  return Conversion{std::move(quote->rate), quote->documentDay.Dotted(), rubles};
}

int convertListed(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  const bool json = cmd.format == Format::kJSON;
  // Checked as a code by AnsweredByApp already.
  const models::Currency code = models::ParseCurrencyCode(cmd.currency).value_or(models::Currency());
  app::ConvertResponse r;
  r.Currency = code.String();
  r.CurrencySymbol = std::string(code.Symbol());
  r.RequestedDate = cmd.date;
  const auto fail = [&](const Failure& failure) {
    if (json) {
      out << app::EncodeJSON(app::ToJSON(app::ConvertResponse{.Error = failure.message})) << '\n';
    }
    return session.Fail(err, failure.message, failure.cause);
  };
  const auto amount = checkedAmount(cmd.amount);
  if (!amount) {
    return fail(amount.error());
  }
  const auto day = ParseDay(cmd.date);
  if (!day) {
    return fail(day.error());
  }
  const auto main = convertAt(session, *amount, code, *day);
  if (!main) {
    return fail(main.error());
  }
  r.Success = true;
  r.SourceAmount = *amount;
  r.TargetAmountRUB = main->rubles;
  r.Rate = UnitRateNumber(main->rate);
  r.ActualDate = main->actualDate;
  r.Result = converter::FormatNumber(main->rubles, 2) + " руб. (" + converter::FormatNumber(*amount, 2) +
             " " + code.String() + " по курсу " + QuoteText(main->rate) + ")";

  std::optional<Conversion> ref;
  if (!cmd.refDate.empty()) {
    r.RefRequestedDate = cmd.refDate;
    // The main figures stand when the reference fails; only it is missing.
    const auto refDay = app::detail::parseDate(cmd.refDate);
    if (!refDay) {
      r.RefError = "Неверный формат референсной даты: " + cmd.refDate;
    } else if (auto ok = converter::ValidateDate(*refDay); !ok) {
      r.RefError = app::detail::translateError(ok.error());
    } else if (auto got = convertAt(session, *amount, code, *refDay); !got) {
      r.RefError = got.error().message;
    } else {
      ref = std::move(*got);
      r.HasReference = true;
      r.RefRate = UnitRateNumber(ref->rate);
      r.RefAmountRUB = ref->rubles;
      r.RefDiffRUB = converter::SubtractKopecks(r.TargetAmountRUB, ref->rubles);
      r.RefActualDate = ref->actualDate;
    }
  }

  if (json) {
    auto record = app::ToJSON(r);
    record["nominal"] = main->rate.Nominal;
    record["value"] = CellText(Cell::Decimal(main->rate.Value), Format::kJSON);
    if (ref) {
      record["refNominal"] = ref->rate.Nominal;
      record["refValue"] = CellText(Cell::Decimal(ref->rate.Value), Format::kJSON);
    }
    out << app::EncodeJSON(record) << '\n';
  } else {
    out << r.Result << '\n' << "Курс ЦБ РФ на " << r.ActualDate << '\n';
    if (ref) {
      out << "Референсный курс на " << r.RefActualDate << ": " << QuoteText(ref->rate) << '\n'
          << "Сумма по референсному курсу: " << converter::FormatNumber(r.RefAmountRUB, 2) << " руб.\n"
          << "Разница: " << converter::FormatNumber(r.RefDiffRUB, 2) << " руб.\n";
    }
  }
  if (!r.RefError.empty()) {
    return session.Fail(err, r.RefError);
  }
  return kExitOK;
}

}  // namespace

int RunConvert(const detail::Command& cmd, Session& session, std::ostream& out, std::ostream& err) {
  if (!AnsweredByApp(cmd.currency)) {
    return convertListed(cmd, session, out, err);
  }
  const app::ConvertResponse r = session.App().Convert({cmd.amount, cmd.currency, cmd.date, cmd.refDate});
  const bool json = cmd.format == Format::kJSON;
  if (json) {
    out << app::EncodeJSON(app::ToJSON(r)) << '\n';
  }
  if (!r.Success) {
    return session.Fail(err, r.Error);
  }
  if (!json) {
    out << r.Result << '\n' << "Курс ЦБ РФ на " << r.ActualDate << '\n';
    if (r.HasReference) {
      out << "Референсный курс на " << r.RefActualDate << ": " << converter::FormatNumber(r.RefRate, 4)
          << '\n'
          << "Сумма по референсному курсу: " << converter::FormatNumber(r.RefAmountRUB, 2) << " руб.\n"
          << "Разница: " << converter::FormatNumber(r.RefDiffRUB, 2) << " руб.\n";
    }
  }
  // A reference that was asked for and could not be computed is a failure
  // too, after the main figures have been shown.
  if (!r.RefError.empty()) {
    return session.Fail(err, r.RefError);
  }
  return kExitOK;
}

}  // namespace zentora::cli

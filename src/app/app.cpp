/*
 * Reads the texts of a request into a currency and dates, runs the converter on them and packs the
 * outcome, good or bad, into a record with Russian words. Convert, GetRate, GetCurrencies and
 * GetHistory return just the record of a fuller twin, which also keeps the error and the data
 * behind it. Startup has to store a context first; until then those four answer that the
 * application is not initialised, while SendStar falls back to a background context. Calls in JSON
 * pass through CallJSON and Call, which find the operation in one table and check the number of
 * arguments before running it.
 */
#include "app/app.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/utf8.h"
#include "converter/money.h"
#include "parser/dynamic.h"
#include "parser/outline.h"
#include "parser/xml.h"
#include "store/store.h"

namespace zentora::app {
namespace {

constexpr std::string_view kNotInitialised = "Приложение не инициализировано";
constexpr std::string_view kStarNotConfigured = "Функция доступна только в release-версии приложения.";
constexpr std::string_view kNoUserID = "Не удалось получить ID пользователя.";
constexpr std::string_view kStarFailed = "Не удалось отправить звезду. Проверьте подключение к интернету.";

std::string dotted(const models::Date& date) {
  return date.Day().Dotted();
}

// The dollar, the euro and the ruble keep the records they always had; any
// other currency's records add its quote as published.
bool quotedAsPublished(const models::Currency& currency) {
  return !currency.HasOwnSymbol();
}

// Keeps the value together with its nominal, not the rate for one unit: a value quoted for 100
// units stays with the 100.
ListedQuote listed(const models::Currency& currency, const converter::CachedRate& quote) {
  return ListedQuote{.Currency = currency.String(), .Nominal = quote.nominal, .Value = quote.value};
}

// The text with its first letter in capitals, as the window's messages
// begin; the refusals of a period begin in lower case, as the command line
// writes them.
std::string asSentence(std::string text) {
  if (text.empty()) {
    return text;
  }
  const base::Utf8Char first = base::DecodeUtf8(text, 0);
  char32_t upper = first.cp;
  // In both alphabets the capitals lie at a fixed distance from the small letters, so the offset
  // from the first letter carries over: н (U+043D) becomes Н (U+041D). The letter ё (U+0451) lies
  // outside the range а to я and needs its own case.
  if (first.cp >= U'a' && first.cp <= U'z') {
    upper = first.cp - U'a' + U'A';
  } else if (first.cp >= U'а' && first.cp <= U'я') {
    upper = first.cp - U'а' + U'А';
  } else if (first.cp == U'ё') {
    upper = U'Ё';
  }
  // Covers text that does not decode and first characters with nothing to change, such as a digit
  // or a capital.
  if (first.size == 0 || upper == first.cp) {
    return text;
  }
  std::string out;
  base::AppendUtf8(upper, out);
  // Skips the old letter by its encoded size, two bytes for a Cyrillic one, so no character is cut
  // in half.
  return out + text.substr(first.size);
}

// Uses the same local zone as ParseDate, so days computed in History and days read from text
// become dates in the same way.
models::Date startOf(const models::CivilDay& day) {
  return models::Date::StartOf(day, models::Zone::kLocal);
}

}  // namespace

base::Result<models::Date> ParseDate(std::string_view text) {
  auto day = models::ParseDotted(text);
  if (!day) {
    return base::Fail(base::Errorf("неверный формат даты: %w", day.error()));
  }
  // A day can exist in the calendar and still lie outside what the system's local time can
  // express, so this is checked before the day is turned into a local midnight.
  if (!models::LocalTimeCovers(*day)) {
    return base::Fail(base::Errorf("неверный формат даты: день %s вне дат, которые знает эта система", text));
  }
  return models::Date::StartOf(*day, models::Zone::kLocal);
}

// Shows the text as it was typed and leaves out the reason ParseDate gives; only Document passes
// that reason on to its caller.
std::string BadDateMessage(std::string_view text) {
  return "Неверный формат даты: " + std::string(text) + ". Используйте формат ДД.ММ.ГГГГ";
}

std::string BadCurrencyMessage(std::string_view text) {
  return "Неподдерживаемая валюта: " + std::string(text);
}

std::string UserMessage(const base::Error& err, const About& about) {
  // This wording needs both a currency and a day to name. For a currency with its own symbol it is
  // used only for a period: a missing euro rate on a single day falls through to the general row
  // of the table, while the same fault in History names the euro.
  if (err.Is(converter::ErrRateNotFound) && !about.currency.String().empty() && !about.day.empty() &&
      (quotedAsPublished(about.currency) || about.period)) {
    return "ЦБ РФ не публиковал курс " + about.currency.String() + " на " + about.day +
           ". Валюты с курсами на эту дату: zentora-cli currencies " + about.day;
  }
  // Has to come before the table, where the row for ErrNotStored speaks of a single date.
  if (err.Is(store::ErrNotStored) && about.period) {
    return "Курсы за этот период сохранены не полностью, а загрузка из сети отключена";
  }
  struct Row {
    // Slots a row does not fill are null pointers, which the search skips. A row with more than
    // eight kinds needs a larger array.
    std::array<const base::Kind*, 8> kinds;
    std::string_view message;
  };
  // First match wins: the converter wraps every download failure in
  // ErrFetchFailed and keeps the document's own kinds, so those come first.
  // An answer the readers refuse for what they check in it is an answer that
  // is not right; one too large to be read at all is a failed download, for
  // every currency and command alike.
  static const Row rows[] = {
      {{&converter::ErrNoProvider}, "Ошибка конфигурации: источник курсов не настроен"},
      {{&converter::ErrInvalidAmount}, "Сумма должна быть положительным числом"},
      {{&converter::ErrAmountTooSmall}, "Сумма должна быть не меньше 0,01"},
      {{&converter::ErrAmountTooLarge}, "Сумма слишком велика"},
      {{&converter::ErrFutureDate}, "Дата не может быть в будущем"},
      {{&models::ErrUnsupportedCurrency},
       "Неподдерживаемая валюта: нужен код из трёх латинских букв, например USD"},
      {{&converter::ErrRateNotFound}, "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
      {{&parser::ErrNoRates}, "ЦБ РФ не публиковал курсы на выбранную дату"},
      {{&parser::ErrInvalidXML, &parser::ErrInvalidRatesDate, &parser::ErrInvalidRateInXML,
        &parser::ErrInvalidCurrencyInXML, &parser::ErrWrongCurrencyInXML, &parser::ErrInvalidRatesPeriod},
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {{&store::ErrNotStored}, "Курс на эту дату не сохранён, а загрузка из сети отключена"},
      {{&converter::ErrFetchFailed}, "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
  };
  // The order of the rows decides, not the order in which the error wraps its kinds. An
  // ErrFetchFailed around ErrNoRates therefore gets the message about rates not published, because
  // that row stands higher.
  for (const Row& row : rows) {
    for (const base::Kind* kind : row.kinds) {
      if (kind != nullptr && err.Is(*kind)) {
        return std::string(row.message);
      }
    }
  }
  // Reached by an error of no listed kind. Its own text is not shown to the user; the outcome
  // structs keep the error as the cause.
  return "Произошла ошибка при выполнении операции. Попробуйте еще раз.";
}

App::App(std::shared_ptr<converter::Converter> conv, StarOperations star)
    : converter_(std::move(conv)), star_(std::move(star)) {}

App::~App() {
  // Deletes the copy made in Startup, or nothing if there was none. Operations use the context
  // through a bare pointer, so they must have ended before the App is destroyed.
  delete ctx_.load(std::memory_order_acquire);
}

void App::Startup(const base::Context& ctx) {
  // The copy is complete before the exchange publishes it, and the acquire load in context() then
  // sees it whole. When calls overlap, exactly one finds the null pointer and wins; the copies of
  // the others are freed by their unique_ptr.
  auto owned = std::make_unique<const base::Context>(ctx);
  const base::Context* expected = nullptr;
  if (ctx_.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
    // Without this release both the unique_ptr and the destructor would delete the same object.
    owned.release();  // NOLINT(bugprone-unused-return-value): now owned by ctx_
  }
}

ConvertResponse App::Convert(const ConvertRequest& request) {
  return Conversion(request).response;
}

App::ConvertOutcome App::Conversion(const ConvertRequest& request) {
  return conversion(
      request, [&](const base::Context& ctx, const models::Currency& currency, const models::Date& date) {
        return converter_->ConvertQuoted(ctx, request.Amount, currency, date);
      });
}

App::ConvertOutcome App::ConversionIn(const ConvertRequest& request, const models::RatesDocument& document) {
  ConvertRequest plain = request;
  // A reference date would send fillReference to the converter for another day, while this
  // operation is to work from the given document alone.
  plain.RefDate.clear();
  return conversion(
      plain, [&](const base::Context& /*ctx*/, const models::Currency& currency, const models::Date& date) {
        return converter_->ConvertIn(document, request.Amount, currency, date);
      });
}

// Unlike the operations that return records, this one hands back the error itself, so the caller
// has to turn it into words.
base::Result<converter::RatesPtr> App::Document(std::string_view dateText) {
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    return base::Fail(base::Error::Plain(std::string(kNotInitialised)));
  }
  auto date = ParseDate(dateText);
  if (!date) {
    return base::Fail(date.error());
  }
  return converter_->GetDocument(*ctx, *date);
}

App::ConvertOutcome App::conversion(
    const ConvertRequest& request,
    const std::function<base::Result<converter::QuotedConversion>(
        const base::Context&, const models::Currency&, const models::Date&)>& convert) {
  // Refused input sets the error text and leaves cause empty; cause is filled only when the
  // callback fails. The callback runs after context, currency and date have passed, so it may rely
  // on all three.
  ConvertOutcome out;
  ConvertResponse& r = out.response;
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    r.Error = std::string(kNotInitialised);
    return out;
  }
  auto currency = models::ParseCurrencyCode(request.Currency);
  if (!currency) {
    r.Error = BadCurrencyMessage(request.Currency);
    return out;
  }
  auto date = ParseDate(request.Date);
  if (!date) {
    r.Error = BadDateMessage(request.Date);
    return out;
  }
  auto result = convert(*ctx, *currency, *date);
  if (!result) {
    r.Error = UserMessage(result.error(), {.currency = *currency, .day = request.Date});
    out.cause = result.error();
    return out;
  }
  const models::ConversionResult& c = result->conversion;
  r.Success = true;
  r.Result = c.FormattedStr;
  r.SourceAmount = c.SourceAmount;
  r.TargetAmountRUB = c.TargetAmount;
  r.Rate = c.Rate;
  r.Currency = c.SourceCurrency.String();
  r.CurrencySymbol = std::string(c.SourceCurrency.Symbol());
  // The two dates can differ: this one repeats the request, while ActualDate is the date the
  // conversion result carries.
  r.RequestedDate = request.Date;
  r.ActualDate = dotted(c.Date);
  out.quote = result->quote;
  // For a currency with its own symbol Listed is left untouched, which keeps its record in the
  // usual form.
  if (quotedAsPublished(*currency)) {
    r.Listed = listed(*currency, out.quote);
  }
  r.DatedResult = converter::DatedResultLine(*result);
  r.Rubles = converter::FormatNumber(c.TargetAmount, 2, converter::Grouping::kPlain);
  r.RateText = converter::RateText(*currency, out.quote);
  // Comes last because the difference needs TargetAmountRUB from the main figures. A failure here
  // fills RefError and leaves Success true, so the main result still stands.
  if (!request.RefDate.empty()) {
    fillReference(out, request.Amount, *currency, request.RefDate, *ctx);
  }
  return out;
}

void App::fillReference(ConvertOutcome& outcome, double amount, const models::Currency& currency,
                        const std::string& refDate, const base::Context& ctx) {
  ConvertResponse& response = outcome.response;
  response.RefRequestedDate = refDate;
  auto date = ParseDate(refDate);
  if (!date) {
    // Differs from BadDateMessage so that the user can tell which of the two dates was wrong.
    response.RefError = "Неверный формат референсной даты: " + refDate;
    return;
  }
  auto result = converter_->ConvertQuoted(ctx, amount, currency, *date);
  if (!result) {
    // Passes the reference date as the day, so a message that names a day does not name the main
    // one.
    response.RefError = UserMessage(result.error(), {.currency = currency, .day = refDate});
    outcome.refCause = result.error();
    return;
  }
  response.HasReference = true;
  response.RefRate = result->conversion.Rate;
  response.RefAmountRUB = result->conversion.TargetAmount;
  response.RefDiffRUB = converter::SubtractKopecks(response.TargetAmountRUB, result->conversion.TargetAmount);
  response.RefActualDate = dotted(result->conversion.Date);
  outcome.refQuote = result->quote;
  if (quotedAsPublished(currency)) {
    response.RefListed = listed(currency, outcome.refQuote);
  }
}

RateResponse App::GetRate(std::string_view currencyText, std::string_view dateText) {
  return Rate(currencyText, dateText).response;
}

App::RateOutcome App::Rate(std::string_view currencyText, std::string_view dateText) {
  RateOutcome out;
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    out.response.Error = std::string(kNotInitialised);
    return out;
  }
  auto currency = models::ParseCurrencyCode(currencyText);
  if (!currency) {
    out.response.Error = BadCurrencyMessage(currencyText);
    return out;
  }
  auto date = ParseDate(dateText);
  if (!date) {
    out.response.Error = BadDateMessage(dateText);
    return out;
  }
  auto rate = converter_->GetRate(*ctx, *currency, *date);
  if (!rate) {
    out.response.Error = UserMessage(rate.error(), {.currency = *currency, .day = std::string(dateText)});
    out.cause = rate.error();
    return out;
  }
  out.quote = *rate;
  // Assigns the whole record at once, so Listed has to be set after this and not before.
  out.response = RateResponse{
      .Success = true, .Rate = rate->rate, .ActualDate = dotted(rate->actualDate), .Error = "", .Listed = {}};
  if (quotedAsPublished(*currency)) {
    out.response.Listed = listed(*currency, out.quote);
  }
  return out;
}

CurrenciesResponse App::GetCurrencies(std::string_view date) {
  return Currencies(date).response;
}

App::CurrenciesOutcome App::Currencies(std::string_view dateText) {
  CurrenciesOutcome out;
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    out.response.Error = std::string(kNotInitialised);
    return out;
  }
  auto date = ParseDate(dateText);
  if (!date) {
    out.response.Error = BadDateMessage(dateText);
    return out;
  }
  auto document = converter_->GetDocument(*ctx, *date);
  // Joins two failures into one status: a document that could not be had, and one that came but is
  // not whole. The list of currencies must not silently lack entries, whereas Document hands on a
  // document without this check.
  base::Status whole = document ? (**document).Whole() : base::Fail(document.error());
  if (!whole) {
    out.response.Error = UserMessage(whole.error(), {.day = std::string(dateText)});
    out.cause = whole.error();
    return out;
  }
  // The shared document goes into the outcome first, and the record is then filled from that same
  // copy.
  out.document = *document;
  CurrenciesResponse& r = out.response;
  r.Success = true;
  // The date of the document itself, which may differ from the day asked for.
  r.Date = dotted(out.document->Date);
  r.Currencies.reserve(out.document->Rates.size());
  for (const models::ListedRate& rate : out.document->Rates) {
    r.Currencies.push_back(CurrencyEntry{
        .Code = rate.Currency.String(), .Name = rate.Name, .Nominal = rate.Nominal, .Value = rate.Value});
  }
  return out;
}

HistoryResponse App::GetHistory(std::string_view currency, std::string_view from, std::string_view to) {
  return History(currency, from, to).response;
}

App::HistoryOutcome App::History(std::string_view currencyText, std::string_view fromText,
                                 std::string_view toText) {
  HistoryOutcome out;
  HistoryResponse& r = out.response;
  // Filled before any check, so that a refused request still tells what was asked. Once the
  // currency has been read, its own code replaces the typed text.
  r.Currency = std::string(currencyText);
  r.From = std::string(fromText);
  r.To = std::string(toText);
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    r.Error = std::string(kNotInitialised);
    return out;
  }
  auto currency = models::ParseCurrencyCode(currencyText);
  if (!currency) {
    r.Error = BadCurrencyMessage(currencyText);
    return out;
  }
  r.Currency = currency->String();
  auto period = ParsePeriod(fromText, toText, models::Date::Now(models::Zone::kLocal).Day());
  if (!period) {
    // The reason for refusing a period is itself written for the user, so it is shown directly and
    // does not go through UserMessage.
    r.Error = asSentence(period.error());
    return out;
  }
  // Every failure of a period is told as a download of it that failed, by
  // its first day; offline, a part not stored is the period not stored.
  const auto fail = [&](base::Error cause) {
    // The added ErrFetchFailed serves only the wording: a cause of no listed kind is told as a
    // failed download, while a more specific kind still wins in the table. The message has to be
    // built before cause is moved, and the outcome keeps the error without the wrapping.
    r.Error = UserMessage(base::Errorf("%w: %w", converter::ErrFetchFailed, cause),
                          {.currency = *currency, .day = period->From.Dotted(), .period = true});
    out.cause = std::move(cause);
  };

  // The daily document of the first day names the currency's id and the rate
  // in force that day, which may have taken effect before the period.
  auto document = converter_->GetDocument(*ctx, startOf(period->From));
  if (!document) {
    fail(document.error());
    return out;
  }
  const models::ListedRate* found = (*document)->Find(*currency);
  // The request for the history goes by the bank's id, so a listed currency without a well-formed
  // id is as unusable here as one not listed.
  if (found == nullptr || !parser::IsBankID(found->ID)) {
    // QuoteOf is asked only for the reason. If it fails, its error is reported; if it does find a
    // quote, the id was the obstacle, and ErrRateNotFound stands for that.
    auto why = converter::QuoteOf(**document, *currency);
    fail(why ? base::Errorf("%w: %s", converter::ErrRateNotFound, *currency) : why.error());
    return out;
  }
  // Dated by the document, not by the first day of the period. If the document is two days older
  // than that day, the rate keeps the older date as the day it took effect.
  const models::DatedRate inForce{.Date = startOf((*document)->Date.Day()),
                                  .Nominal = found->Nominal,
                                  .Value = found->Value,
                                  .VunitRate = found->VunitRate};

  std::vector<models::DatedRate> records;
  // The records of all pieces are gathered in the order of the requests. One failed piece ends the
  // whole call before any day is added, so a period is never given in part.
  for (const Period& piece : RequestPeriods(*period)) {
    auto history =
        converter_->GetHistory(*ctx, {.ID = found->ID, .From = startOf(piece.From), .To = startOf(piece.To)});
    if (!history) {
      fail(history.error());
      return out;
    }
    std::ranges::move(history->Rates, std::back_inserter(records));
  }

  for (const HistoryLine& line : EveryDayLines(records, inForce, *period)) {
    // A day without a rate is left out, so Days can be shorter than the period.
    if (!line.HasRate) {
      continue;
    }
    r.Days.push_back(
        HistoryDay{.Date = line.Day.Dotted(),
                   .EffectiveDate = line.Effective.Dotted(),
                   .Carried = line.Carried,
                   .Nominal = line.Nominal,
                   .Value = line.Value,
                   .UnitValue = converter::FiniteDecimal(converter::PerUnit(line.Value, line.Nominal))});
  }
  r.Success = true;
  // Set only after every step has succeeded. The records can be moved out because the lines made
  // from them have already been used.
  out.period = *period;
  out.inForce = inForce;
  out.records = std::move(records);
  return out;
}

SendStarResponse App::SendStar() {
  // Checked first because getUserID creates the identifier on first use, which a build unable to
  // send stars should not cause.
  if (!star_.isStarConfigured()) {
    return {false, std::string(kStarNotConfigured)};
  }
  const base::Context* stored = context();
  // Works without Startup too: a background context then takes the place of the stored one. The
  // copy serves both calls below.
  const base::Context ctx = stored != nullptr ? *stored : base::Context::Background();
  auto userID = star_.getUserID(ctx);
  if (!userID) {
    return {false, std::string(kNoUserID)};
  }
  if (auto sent = star_.sendStarFunc(ctx, *userID, std::string(kVersion)); !sent) {
    return {false, std::string(kStarFailed)};
  }
  return {true, ""};
}

namespace {

using Json = nlohmann::ordered_json;

// The page's operations, each with its number of arguments and the step from
// JSON arguments (already counted) to the operation's record. The one list of
// what the page may call: Call dispatches by it and the shell binds by it.
struct operation {
  std::string_view name;
  std::size_t arity;
  // A plain function pointer, which a lambda without captures converts to; this lets the table be
  // a compile-time constant. An error from it means malformed arguments, while a failed operation
  // comes back as a normal record.
  base::Result<Json> (*run)(App& app, const Json& args);
};

// The arguments as texts, null read as an empty text; any other type makes
// the call malformed.
template <std::size_t N>
base::Result<std::array<std::string, N>> textArguments(std::string_view method, const Json& args) {
  std::array<std::string, N> texts;
  // Call must have checked the count already, since indexing a constant JSON array past its end is
  // undefined. The error counts arguments from one, so a number in the second place is reported as
  // argument 2.
  for (std::size_t i = 0; i < N; ++i) {
    if (args[i].is_string()) {
      texts[i] = args[i].get<std::string>();
    } else if (!args[i].is_null()) {
      return base::Fail(base::Errorf("%s: argument %d must be a string", method, i + 1));
    }
  }
  return texts;
}

// The arity of a row must agree with the indexes its lambda reads and with the number given to
// textArguments, as the 3 in both places for GetHistory. The name is repeated inside for the error
// texts.
constexpr operation kOperations[] = {
    {"Convert", 1,
     [](App& app, const Json& args) -> base::Result<Json> {
       auto request = ConvertRequestFromJSON(args[0]);
       if (!request) {
         return base::Fail(request.error());
       }
       return ToJSON(app.Convert(*request));
     }},
    {"GetRate", 2,
     [](App& app, const Json& args) -> base::Result<Json> {
       auto texts = textArguments<2>("GetRate", args);
       if (!texts) {
         return base::Fail(texts.error());
       }
       return ToJSON(app.GetRate((*texts)[0], (*texts)[1]));
     }},
    {"GetCurrencies", 1,
     [](App& app, const Json& args) -> base::Result<Json> {
       auto texts = textArguments<1>("GetCurrencies", args);
       if (!texts) {
         return base::Fail(texts.error());
       }
       return ToJSON(app.GetCurrencies((*texts)[0]));
     }},
    {"GetHistory", 3,
     [](App& app, const Json& args) -> base::Result<Json> {
       auto texts = textArguments<3>("GetHistory", args);
       if (!texts) {
         return base::Fail(texts.error());
       }
       return ToJSON(app.GetHistory((*texts)[0], (*texts)[1], (*texts)[2]));
     }},
    {"SendStar", 0, [](App& app, const Json&) -> base::Result<Json> { return ToJSON(app.SendStar()); }},
};

// Built from the table at compile time, so a new row appears in Methods and in Call together. The
// array has static storage, so the span returned by Methods stays valid.
constexpr auto kOperationNames = [] {
  std::array<std::string_view, std::size(kOperations)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i] = kOperations[i].name;
  }
  return names;
}();

}  // namespace

std::span<const std::string_view> App::Methods() {
  return kOperationNames;
}

base::Result<nlohmann::ordered_json> App::Call(std::string_view method, const nlohmann::ordered_json& args) {
  // Must come before the count, because a JSON object also has a size and could pass that check.
  if (!args.is_array()) {
    return base::Fail(base::Errorf("%s: the arguments must be an array", method));
  }
  for (const operation& op : kOperations) {
    if (op.name != method) {
      continue;
    }
    // Exact, so surplus arguments are refused as well as missing ones: GetRate with one or three
    // texts does not run.
    if (args.size() != op.arity) {
      return base::Fail(base::Errorf("%s: expected %d arguments, got %d", method, op.arity, args.size()));
    }
    return op.run(*this, args);
  }
  return base::Fail(base::Errorf("unknown method %q", method));
}

base::Result<std::string> App::CallJSON(std::string_view method, std::string_view args) {
  // With exceptions turned off, text that does not parse gives a discarded value. An unclosed
  // ["USD" therefore stops here, while {} parses and is refused by Call because it is no array.
  const auto parsed = nlohmann::ordered_json::parse(args, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    return base::Fail(base::Errorf("%s: the arguments are not valid JSON", method));
  }
  auto result = Call(method, parsed);
  if (!result) {
    return base::Fail(result.error());
  }
  return EncodeJSON(*result);
}

std::unique_ptr<App> NewApp(std::shared_ptr<converter::Converter> conv, StarOperations star) {
  if (!conv) {
    base::InternalFault("NewApp: converter must not be nil");
  }
  // An empty std::function would throw only when SendStar calls it; checking here reports the
  // mistake when the App is made.
  if (!star.isStarConfigured || !star.getUserID || !star.sendStarFunc) {
    base::InternalFault("NewApp: star operations must not be nil");
  }
  // The constructor is private and only this friend function may use it, so std::make_unique
  // cannot build the object.
  return std::unique_ptr<App>(new App(std::move(conv), std::move(star)));
}

}  // namespace zentora::app

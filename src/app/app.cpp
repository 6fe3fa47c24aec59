#include "app/app.h"

#include <array>

#include "converter/money.h"
#include "parser/xml.h"
#include "store/stored_rates.h"

namespace zentora::app {
namespace {

constexpr std::string_view kNotInitialised = "Приложение не инициализировано";
constexpr std::string_view kStarNotConfigured = "Функция доступна только в release-версии приложения.";
constexpr std::string_view kNoUserID = "Не удалось получить ID пользователя.";
constexpr std::string_view kStarFailed = "Не удалось отправить звезду. Проверьте подключение к интернету.";

std::string unsupportedCurrency(std::string_view text) {
  return "Неподдерживаемая валюта: " + std::string(text);
}

std::string badDate(std::string_view text) {
  return "Неверный формат даты: " + std::string(text) + ". Используйте формат ДД.ММ.ГГГГ";
}

std::string dotted(const models::Date& date) {
  return date.Day().Dotted();
}

ConvertResponse failedConvert(std::string message) {
  ConvertResponse r;
  r.Error = std::move(message);
  return r;
}

RateResponse failedRate(std::string message) {
  RateResponse r;
  r.Error = std::move(message);
  return r;
}

}  // namespace

namespace detail {

base::Result<models::Date> parseDate(std::string_view text) {
  auto day = models::ParseDotted(text);
  if (!day) {
    return base::Fail(base::Errorf("неверный формат даты: %w", day.error()));
  }
  if (!models::LocalTimeCovers(*day)) {
    return base::Fail(base::Errorf("неверный формат даты: день %s вне дат, которые знает эта система", text));
  }
  return models::Date::StartOf(*day, models::Zone::kLocal);
}

std::string translateError(const std::optional<base::Error>& err) {
  if (!err) {
    return "";
  }
  struct Row {
    std::array<const base::Kind*, 3> kinds;
    std::string_view message;
  };
  // First match wins: the converter wraps every download failure in
  // ErrFetchFailed and keeps the document's own kinds, so those come first.
  static const Row rows[] = {
      {{&converter::ErrNoProvider}, "Ошибка конфигурации: источник курсов не настроен"},
      {{&converter::ErrInvalidAmount}, "Сумма должна быть положительным числом"},
      {{&converter::ErrAmountTooSmall}, "Сумма должна быть не меньше 0,01"},
      {{&converter::ErrAmountTooLarge}, "Сумма слишком велика"},
      {{&converter::ErrFutureDate}, "Дата не может быть в будущем"},
      {{&models::ErrUnsupportedCurrency}, "Неподдерживаемая валюта. Поддерживаются только USD, EUR и RUB"},
      {{&converter::ErrRateNotFound}, "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
      {{&parser::ErrNoRates}, "ЦБ РФ не публиковал курсы на выбранную дату"},
      {{&parser::ErrInvalidXML, &parser::ErrInvalidRatesDate, &parser::ErrInvalidRateInXML},
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {{&store::ErrNotStored}, "Курс на эту дату не сохранён, а загрузка из сети отключена"},
      {{&converter::ErrFetchFailed}, "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
  };
  for (const Row& row : rows) {
    for (const base::Kind* kind : row.kinds) {
      if (kind != nullptr && err->Is(*kind)) {
        return std::string(row.message);
      }
    }
  }
  return "Произошла ошибка при выполнении операции. Попробуйте еще раз.";
}

}  // namespace detail

App::App(std::shared_ptr<converter::Converter> conv, StarOperations star)
    : converter_(std::move(conv)), star_(std::move(star)) {}

App::~App() {
  delete ctx_.load(std::memory_order_acquire);
}

void App::Startup(const base::Context& ctx) {
  auto owned = std::make_unique<const base::Context>(ctx);
  const base::Context* expected = nullptr;
  if (ctx_.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
    owned.release();  // NOLINT(bugprone-unused-return-value): now owned by ctx_
  }
}

ConvertResponse App::Convert(const ConvertRequest& request) {
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    return failedConvert(std::string(kNotInitialised));
  }
  auto currency = models::ParseCurrency(request.Currency);
  if (!currency) {
    return failedConvert(unsupportedCurrency(request.Currency));
  }
  auto date = detail::parseDate(request.Date);
  if (!date) {
    return failedConvert(badDate(request.Date));
  }
  auto result = converter_->Convert(*ctx, request.Amount, *currency, *date);
  if (!result) {
    return failedConvert(detail::translateError(result.error()));
  }
  ConvertResponse r;
  r.Success = true;
  r.Result = result->FormattedStr;
  r.SourceAmount = result->SourceAmount;
  r.TargetAmountRUB = result->TargetAmount;
  r.Rate = result->Rate;
  r.Currency = result->SourceCurrency.String();
  r.CurrencySymbol = std::string(result->SourceCurrency.Symbol());
  r.RequestedDate = request.Date;
  r.ActualDate = dotted(result->Date);
  if (!request.RefDate.empty()) {
    fillReference(r, request.Amount, *currency, request.RefDate, *ctx);
  }
  return r;
}

void App::fillReference(ConvertResponse& response, double amount, const models::Currency& currency,
                        const std::string& refDate, const base::Context& ctx) {
  response.RefRequestedDate = refDate;
  auto date = detail::parseDate(refDate);
  if (!date) {
    response.RefError = "Неверный формат референсной даты: " + refDate;
    return;
  }
  auto result = converter_->Convert(ctx, amount, currency, *date);
  if (!result) {
    response.RefError = detail::translateError(result.error());
    return;
  }
  response.HasReference = true;
  response.RefRate = result->Rate;
  response.RefAmountRUB = result->TargetAmount;
  response.RefDiffRUB = converter::SubtractKopecks(response.TargetAmountRUB, result->TargetAmount);
  response.RefActualDate = dotted(result->Date);
}

RateResponse App::GetRate(std::string_view currencyText, std::string_view dateText) {
  const base::Context* ctx = context();
  if (ctx == nullptr) {
    return failedRate(std::string(kNotInitialised));
  }
  auto currency = models::ParseCurrency(currencyText);
  if (!currency) {
    return failedRate(unsupportedCurrency(currencyText));
  }
  auto date = detail::parseDate(dateText);
  if (!date) {
    return failedRate(badDate(dateText));
  }
  auto rate = converter_->GetRate(*ctx, *currency, *date);
  if (!rate) {
    return failedRate(detail::translateError(rate.error()));
  }
  return RateResponse{
      .Success = true, .Rate = rate->rate, .ActualDate = dotted(rate->actualDate), .Error = ""};
}

SendStarResponse App::SendStar() {
  if (!star_.isStarConfigured()) {
    return {false, std::string(kStarNotConfigured)};
  }
  const base::Context* stored = context();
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
  base::Result<Json> (*run)(App& app, const Json& args);
};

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
       std::string texts[2];
       for (std::size_t i = 0; i < 2; ++i) {
         if (args[i].is_string()) {
           texts[i] = args[i].get<std::string>();
         } else if (!args[i].is_null()) {
           return base::Fail(base::Errorf("GetRate: argument %d must be a string", i + 1));
         }
       }
       return ToJSON(app.GetRate(texts[0], texts[1]));
     }},
    {"SendStar", 0, [](App& app, const Json&) -> base::Result<Json> { return ToJSON(app.SendStar()); }},
};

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
  if (!args.is_array()) {
    return base::Fail(base::Errorf("%s: the arguments must be an array", method));
  }
  for (const operation& op : kOperations) {
    if (op.name != method) {
      continue;
    }
    if (args.size() != op.arity) {
      return base::Fail(base::Errorf("%s: expected %d arguments, got %d", method, op.arity, args.size()));
    }
    return op.run(*this, args);
  }
  return base::Fail(base::Errorf("unknown method %q", method));
}

base::Result<std::string> App::CallJSON(std::string_view method, std::string_view args) {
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
  if (!star.isStarConfigured || !star.getUserID || !star.sendStarFunc) {
    base::InternalFault("NewApp: star operations must not be nil");
  }
  return std::unique_ptr<App>(new App(std::move(conv), std::move(star)));
}

}  // namespace zentora::app

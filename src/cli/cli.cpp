#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/records.h"
#include "app/version.h"
#include "app/wiring.h"
#include "base/context.h"
#include "base/error.h"
#include "converter/converter.h"
#include "converter/money.h"
#include "http/host.h"
#include "http/proxy_env.h"
#include "http/transport.h"
#include "http/url.h"
#include "models/currency.h"
#include "models/date.h"
#include "parser/cbr.h"
#include "store/stored_rates.h"
#include "sysproxy/sysproxy.h"

namespace zentora::cli {
namespace {

constexpr std::string_view kUsageLine =
    "Использование: zentora-cli [--json] [--verbose] [--bank-url URL] [--offline | --no-store] "
    "{rate ВАЛЮТА ДАТА | convert СУММА ВАЛЮТА ДАТА [--ref ДАТА]}  (справка: zentora-cli --help)\n";

constexpr std::string_view kHelp =
    "Курсы ЦБ РФ и пересчёт долларов и евро в рубли.\n"
    "\n"
    "Использование:\n"
    "  zentora-cli [параметры] rate ВАЛЮТА ДАТА\n"
    "  zentora-cli [параметры] convert СУММА ВАЛЮТА ДАТА [--ref ДАТА]\n"
    "  zentora-cli --help | --version\n"
    "\n"
    "Команды:\n"
    "  rate      курс ЦБ РФ за единицу валюты на дату\n"
    "  convert   пересчёт суммы в рубли по курсу на дату: строка для документов\n"
    "\n"
    "  ВАЛЮТА    USD, EUR или RUB (в любом регистре)\n"
    "  СУММА     число с точкой в качестве десятичного разделителя, не больше 15 значащих\n"
    "            цифр: 1234.56, 0.5, .5\n"
    "  ДАТА      ДД.ММ.ГГГГ: день и месяц двумя цифрами, год четырьмя (09.11.2024); не позже\n"
    "            сегодняшнего дня. В выходные и праздники действует курс последнего рабочего дня.\n"
    "\n"
    "Параметры (в любом месте строки, «--имя значение» или «--имя=значение»; «--» завершает их):\n"
    "  --ref ДАТА       сравнить с курсом референсной даты (только для convert)\n"
    "  --json           вывести ответ сервиса в JSON, как его получает окно программы\n"
    "  --bank-url URL   адрес сервиса ежедневных курсов ЦБ РФ вместо стандартного; без «?» и «#»;\n"
    "                   http допускается только для адресов этого компьютера\n"
    "  --offline        не обращаться к сети: только курсы, уже сохранённые на этом компьютере\n"
    "  --no-store       не читать и не пополнять сохранённые курсы в этот раз\n"
    "  -v, --verbose    при ошибке добавить техническую причину: ответ банка, прокси, попытку\n"
    "  -h, --help       эта справка\n"
    "  --version        версия программы\n"
    "\n"
    "Переменные окружения:\n"
    "  HTTPS_PROXY, https_proxy   прокси для https-адресов\n"
    "  HTTP_PROXY, http_proxy     прокси для http-адресов\n"
    "  NO_PROXY, no_proxy         адреса без прокси (через запятую)\n"
    "  SSL_CERT_FILE              сертификаты, которым доверять вместо системных\n"
    "  Если ни одна переменная прокси не задана, прокси берётся из настроек рабочего стола.\n"
    "\n"
    "Сохранённые курсы: окончательные курсы ЦБ РФ, однажды полученные этой командой или окном\n"
    "программы, хранятся в $XDG_CACHE_HOME/Zentora/rates.sqlite3 (по умолчанию\n"
    "~/.cache/Zentora/rates.sqlite3; в Windows — %LOCALAPPDATA%\\Zentora\\rates.sqlite3) и\n"
    "в следующий раз берутся оттуда, без сети. Файл можно удалить в любой момент.\n"
    "\n"
    "Код завершения: 0 — успех; 1 — ошибка банка, сети или проверки данных, либо не удалось\n"
    "вывести результат (сообщение в stderr); 2 — неверная командная строка.\n"
    "\n"
    "Примеры:\n"
    "  zentora-cli rate USD 10.11.2024\n"
    "  zentora-cli convert 1234.56 USD 09.11.2024 --ref 15.03.2022\n"
    "  zentora-cli --offline rate EUR 09.11.2024\n";

// Options by every name they answer to.
struct Option {
  std::string_view name;  // the canonical name, for messages and repeats
  bool takesValue;
  std::string_view missingValue;  // the message when the value is missing
};
constexpr Option kJSON{"--json", false, ""};
constexpr Option kVerbose{"--verbose", false, ""};
constexpr Option kOffline{"--offline", false, ""};
constexpr Option kNoStore{"--no-store", false, ""};
constexpr Option kBankURL{"--bank-url", true, "после --bank-url нужен адрес"};
constexpr Option kRef{"--ref", true, "после --ref нужна дата ДД.ММ.ГГГГ"};
constexpr Option kHelpOption{"--help", false, ""};
constexpr Option kVersionOption{"--version", false, ""};

const Option* findOption(std::string_view name) {
  struct Alias {
    std::string_view name;
    const Option* option;
  };
  static constexpr Alias aliases[] = {
      {"--json", &kJSON},       {"--verbose", &kVerbose},
      {"-v", &kVerbose},        {"--bank-url", &kBankURL},
      {"--ref", &kRef},         {"--help", &kHelpOption},
      {"-h", &kHelpOption},     {"--version", &kVersionOption},
      {"--offline", &kOffline}, {"--no-store", &kNoStore},
  };
  for (const Alias& a : aliases) {
    if (a.name == name) {
      return a.option;
    }
  }
  return nullptr;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "-5", "-.5": a negative amount, which the service refuses with its own message.
bool looksNegative(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-' && (isDigit(arg[1]) || arg[1] == '.');
}

std::string proxyText(const base::Result<std::optional<http::URL>>& choice) {
  if (!choice) {
    return "ошибка выбора прокси: " + choice.error().Message();
  }
  const std::optional<http::URL>& proxy = *choice;
  if (!proxy) {
    return "нет (прямое соединение)";
  }
  return proxy->Redacted();
}

// The bank download with a record of what each failed download went through,
// for --verbose: the day, the attempt it ended on, the proxy of its last
// request and the whole error (bank status, transport failure). Addresses in
// it are printed with their passwords masked.
class tracingSource final : public converter::RateProvider {
 public:
  explicit tracingSource(const std::string& bankURL) : source_(fetchOptions(bankURL)) {}

  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override {
    {
      const std::lock_guard lock(mu_);
      pauses_ = 0;
      proxy_ = "не выбирался (до запроса дело не дошло)";
    }
    auto rates = source_.FetchRates(ctx, date);
    if (!rates) {
      const std::lock_guard lock(mu_);
      failures_.push_back(base::Format("загрузка курсов на %s: попытка %d из %d; прокси: %s; причина: %s",
                                       date.Day().Dotted(), pauses_ + 1, parser::detail::kAttempts, proxy_,
                                       rates.error().Message()));
    }
    return rates;
  }

  void NoteProxy(const base::Result<std::optional<http::URL>>& choice) {
    const std::lock_guard lock(mu_);
    proxy_ = proxyText(choice);
  }

  std::vector<std::string> Failures() const {
    const std::lock_guard lock(mu_);
    return failures_;
  }

 private:
  parser::FetchOptions fetchOptions(const std::string& bankURL) {
    parser::FetchOptions options;
    if (!bankURL.empty()) {
      options.serviceURL = bankURL;
    }
    // A pause comes before every attempt but the first.
    options.pause = [this](const base::Context& ctx, std::chrono::milliseconds wait) {
      {
        const std::lock_guard lock(mu_);
        ++pauses_;
      }
      return parser::detail::defaultSleepWithContext(ctx, wait);
    };
    return options;
  }

  mutable std::mutex mu_;
  int pauses_ = 0;                     // guarded by mu_
  std::string proxy_;                  // guarded by mu_
  std::vector<std::string> failures_;  // guarded by mu_
  parser::RateSource source_;
};

// The user's message, how to get a rate that is not stored, and with
// --verbose the causes behind it.
int printFailure(std::ostream& err, const std::string& message, const tracingSource* trace) {
  err << message << '\n';
  if (message == app::detail::translateError(store::ErrNotStored)) {
    err << "Чтобы получить курс из ЦБ РФ и сохранить его, запустите команду без --offline.\n";
  }
  if (trace != nullptr) {
    for (const std::string& cause : trace->Failures()) {
      err << "  подробности: " << cause << '\n';
    }
  }
  return kExitFailure;
}

// A result nobody received is a failure: a full disk, a closed pipe.
int finish(std::ostream& out, std::ostream& err, int status) {
  errno = 0;
  out.flush();
  if (!out) {
    const int saved = errno;
    err << "zentora-cli: не удалось вывести результат";
    if (saved != 0) {
      err << ": " << std::error_code(saved, std::generic_category()).message();
    }
    err << '\n';
    return kExitFailure;
  }
  return status;
}

}  // namespace

namespace detail {

std::expected<double, std::string> parseAmount(std::string_view text) {
  const std::string bad =
      "неверная сумма «" + std::string(text) + "»: нужно число с точкой, например 1234.56";
  std::size_t i = text.starts_with('-') ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  // Significant digits run from the first non-zero digit to the last one.
  std::size_t firstNonZero = std::string_view::npos;
  std::size_t significant = 0;
  std::size_t sinceFirst = 0;
  for (; i < text.size(); ++i) {
    if (isDigit(text[i])) {
      ++digits;
      if (firstNonZero == std::string_view::npos && text[i] != '0') {
        firstNonZero = i;
      }
      if (firstNonZero != std::string_view::npos) {
        ++sinceFirst;
        if (text[i] != '0') {
          significant = sinceFirst;
        }
      }
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return std::unexpected(bad);
    }
  }
  if (digits == 0) {
    return std::unexpected(bad);
  }
  if (significant > 15) {
    return std::unexpected("сумма «" + std::string(text) +
                           "» содержит больше 15 значащих цифр: точно её не посчитать, сократите её");
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(bad);
  }
  return value;
}

std::string bankURLProblem(std::string_view text) {
  // The date goes into the query; an address with a query or fragment of its
  // own would be sent somewhere else than the user wrote.
  if (text.find_first_of("?#") != std::string_view::npos) {
    return "в адресе не должно быть «?» и «#»: дата запроса добавляется к адресу программой";
  }
  auto url = http::URL::Parse(text);
  if (!url) {
    return "неверный адрес: " + url.error().Message();
  }
  if (url->Scheme() == "https") {
    return "";
  }
  if (url->Scheme() == "http" && http::IsLoopbackHost(url->Hostname())) {
    return "";
  }
  return "адрес должен начинаться с https:// (http допускается только для адресов этого компьютера)";
}

Parsed parseArgs(const std::vector<std::string>& args) {
  const auto fail = [](std::string why) { return Parsed{std::nullopt, std::move(why)}; };
  Command cmd;
  std::vector<std::string> positional;
  std::vector<const Option*> seen;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || !arg.starts_with('-') || arg == "-" || looksNegative(arg)) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t eq = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const Option* option = findOption(name);
    if (option == nullptr) {
      return fail("неизвестный параметр " + name);
    }
    if (option == &kHelpOption || option == &kVersionOption) {
      Command asked;
      asked.kind = option == &kHelpOption ? Command::Kind::kHelp : Command::Kind::kVersion;
      return {asked, ""};
    }
    if (std::ranges::find(seen, option) != seen.end()) {
      return fail("параметр " + std::string(option->name) + " указан дважды");
    }
    seen.push_back(option);
    std::string value;
    if (!option->takesValue) {
      if (eq != std::string::npos) {
        return fail("параметр " + std::string(option->name) + " не принимает значения");
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
      value = args[++i];
    }
    if (option->takesValue && value.empty()) {
      return fail(std::string(option->missingValue));
    }
    if (option == &kJSON) {
      cmd.json = true;
    } else if (option == &kVerbose) {
      cmd.verbose = true;
    } else if (option == &kOffline) {
      cmd.offline = true;
    } else if (option == &kNoStore) {
      cmd.noStore = true;
    } else if (option == &kBankURL) {
      if (const std::string why = bankURLProblem(value); !why.empty()) {
        return fail("--bank-url: " + why);
      }
      cmd.bankURL = value;
    } else if (option == &kRef) {
      cmd.refDate = value;
    }
  }
  if (cmd.offline && cmd.noStore) {
    return fail(
        "--offline и --no-store вместе не имеют смысла: без сети курсы берутся только из сохранённых");
  }
  if (positional.empty()) {
    return fail("не указана команда (rate или convert)");
  }
  const std::string& verb = positional[0];
  if (verb == "rate") {
    if (positional.size() != 3) {
      return fail("rate: нужны ВАЛЮТА и ДАТА, например rate USD 09.11.2024");
    }
    if (!cmd.refDate.empty()) {
      return fail("--ref относится только к convert");
    }
    cmd.kind = Command::Kind::kRate;
    cmd.currency = positional[1];
    cmd.date = positional[2];
    return {cmd, ""};
  }
  if (verb == "convert") {
    if (positional.size() != 4) {
      return fail("convert: нужны СУММА, ВАЛЮТА и ДАТА, например convert 1234.56 USD 09.11.2024");
    }
    const auto amount = parseAmount(positional[1]);
    if (!amount) {
      return fail(amount.error());
    }
    cmd.kind = Command::Kind::kConvert;
    cmd.amount = *amount;
    cmd.currency = positional[2];
    cmd.date = positional[3];
    return {cmd, ""};
  }
  return fail("неизвестная команда " + verb + " (нужна rate или convert)");
}

}  // namespace detail

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const detail::Parsed parsed = detail::parseArgs(args);
  if (!parsed.command) {
    err << "zentora-cli: " << parsed.error << '\n' << kUsageLine;
    return kExitUsage;
  }
  const detail::Command& cmd = *parsed.command;
  if (cmd.kind == detail::Command::Kind::kHelp) {
    out << kHelp;
    return finish(out, err, kExitOK);
  }
  if (cmd.kind == detail::Command::Kind::kVersion) {
    out << "zentora-cli " << app::kVersion << '\n';
    return finish(out, err, kExitOK);
  }

  const auto source = std::make_shared<tracingSource>(cmd.bankURL);
  const tracingSource* trace = cmd.verbose ? source.get() : nullptr;
  if (cmd.verbose && http::DefaultTransportIsStandard()) {
    http::StandardTransport()->SetProxy([source](const base::Context& ctx, const http::URL& target) {
      auto choice = sysproxy::Proxy(ctx, target);
      source->NoteProxy(choice);
      return choice;
    });
  }
  app::ServiceOptions options;
  options.provider = source;
  options.useStore = !cmd.noStore;
  options.offline = cmd.offline;
  app::Service service = app::NewService(std::move(options));
  service.app->Startup(base::Context::Background());

  if (cmd.kind == detail::Command::Kind::kRate) {
    const app::RateResponse r = service.app->GetRate(cmd.currency, cmd.date);
    if (cmd.json) {
      out << app::EncodeJSON(app::ToJSON(r)) << '\n';
    }
    if (!r.Success) {
      return finish(out, err, printFailure(err, r.Error, trace));
    }
    if (!cmd.json) {
      const auto code = models::ParseCurrency(cmd.currency);
      out << "1 " << (code ? code->String() : cmd.currency) << " = " << converter::FormatNumber(r.Rate, 4)
          << " руб. (курс ЦБ РФ на " << r.ActualDate << ")\n";
    }
    return finish(out, err, kExitOK);
  }

  const app::ConvertResponse r = service.app->Convert({cmd.amount, cmd.currency, cmd.date, cmd.refDate});
  if (cmd.json) {
    out << app::EncodeJSON(app::ToJSON(r)) << '\n';
  }
  if (!r.Success) {
    return finish(out, err, printFailure(err, r.Error, trace));
  }
  if (!cmd.json) {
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
    return finish(out, err, printFailure(err, r.RefError, trace));
  }
  return finish(out, err, kExitOK);
}

}  // namespace zentora::cli

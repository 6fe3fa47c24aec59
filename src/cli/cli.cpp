#include "cli/cli.h"

#include <charconv>
#include <ostream>

#include "app/app.h"
#include "app/records.h"
#include "app/wiring.h"
#include "base/context.h"
#include "base/error.h"
#include "http/host.h"
#include "http/url.h"

namespace zentora::cli {
namespace {

constexpr std::string_view kShortUsage =
    "Использование:\n"
    "  zentora-cli [параметры] rate ВАЛЮТА ДД.ММ.ГГГГ\n"
    "  zentora-cli [параметры] convert СУММА ВАЛЮТА ДД.ММ.ГГГГ [--ref ДД.ММ.ГГГГ]\n"
    "Подробнее: zentora-cli --help\n";

constexpr std::string_view kUsage =
    "Курсы ЦБ РФ и пересчёт долларов и евро в рубли.\n"
    "\n"
    "Использование:\n"
    "  zentora-cli [параметры] rate ВАЛЮТА ДД.ММ.ГГГГ\n"
    "  zentora-cli [параметры] convert СУММА ВАЛЮТА ДД.ММ.ГГГГ [--ref ДД.ММ.ГГГГ]\n"
    "\n"
    "  ВАЛЮТА       USD, EUR или RUB\n"
    "  СУММА        число с точкой в качестве десятичного разделителя: 1234.56\n"
    "  --ref ДАТА   сравнить с курсом референсной даты\n"
    "\n"
    "Параметры:\n"
    "  --json           вывести ответ сервиса в JSON, как его получает окно программы\n"
    "  --bank-url URL   адрес сервиса ежедневных курсов ЦБ РФ вместо стандартного\n"
    "                   (http допускается только для адресов этого компьютера)\n"
    "  --help           эта справка\n"
    "\n"
    "Код завершения: 0 — успех, 1 — ошибка (сообщение в stderr), 2 — неверная командная строка.\n";

int printFailure(std::ostream& err, const std::string& message) {
  err << message << '\n';
  return kExitFailure;
}

}  // namespace

namespace detail {

std::optional<double> parseAmount(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string checkBankURL(std::string_view text) {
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

std::string formatRate(double value) {
  // Four decimals as the bank quotes, more only where the rate has them.
  std::string text = base::ShortestFloat(value);
  std::size_t point = text.find('.');
  if (point == std::string::npos) {
    point = text.size();
    text += '.';
  }
  if (text.size() - point - 1 < 4) {
    text.resize(point + 5, '0');
  }
  text[point] = ',';
  return text;
}

std::string formatMoney(double value) {
  // The service's amounts are already whole kopecks, so their shortest text
  // has at most two decimals.
  const std::string text = base::ShortestFloat(value);
  const std::size_t sign = text.starts_with('-') ? 1 : 0;
  const std::size_t point = std::min(text.find('.'), text.size());
  const std::string whole = text.substr(sign, point - sign);
  std::string fraction = point < text.size() ? text.substr(point + 1) : "";
  fraction.resize(std::max<std::size_t>(fraction.size(), 2), '0');
  std::string out = text.substr(0, sign);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      out += ' ';
    }
    out += whole[i];
  }
  return out + "," + fraction;
}

Parsed parseArgs(const std::vector<std::string>& args) {
  Command cmd;
  std::vector<std::string> positional;
  bool refGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        return false;
      }
      *out = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      return {Command{}, ""};
    }
    if (a == "--json") {
      cmd.json = true;
    } else if (a == "--bank-url") {
      if (!value(&cmd.bankURL)) {
        return {std::nullopt, "после --bank-url нужен адрес"};
      }
      if (std::string why = checkBankURL(cmd.bankURL); !why.empty()) {
        return {std::nullopt, "--bank-url: " + why};
      }
    } else if (a == "--ref") {
      if (!value(&cmd.refDate)) {
        return {std::nullopt, "после --ref нужна дата ДД.ММ.ГГГГ"};
      }
      refGiven = true;
    } else if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a.starts_with('-') && !parseAmount(a)) {
      return {std::nullopt, "неизвестный параметр " + a};
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) {
    return {std::nullopt, "не указана команда (rate или convert)"};
  }
  const std::string& verb = positional[0];
  if (verb == "rate") {
    if (positional.size() != 3) {
      return {std::nullopt, "rate: нужны ВАЛЮТА и ДД.ММ.ГГГГ"};
    }
    if (refGiven) {
      return {std::nullopt, "--ref относится только к convert"};
    }
    cmd.kind = Command::Kind::kRate;
    cmd.currency = positional[1];
    cmd.date = positional[2];
    return {cmd, ""};
  }
  if (verb == "convert") {
    if (positional.size() != 4) {
      return {std::nullopt, "convert: нужны СУММА, ВАЛЮТА и ДД.ММ.ГГГГ"};
    }
    const auto amount = parseAmount(positional[1]);
    if (!amount) {
      return {std::nullopt, "неверная сумма «" + positional[1] + "»: нужно число с точкой, например 1234.56"};
    }
    if (refGiven && cmd.refDate.empty()) {
      return {std::nullopt, "после --ref нужна дата ДД.ММ.ГГГГ"};
    }
    cmd.kind = Command::Kind::kConvert;
    cmd.amount = *amount;
    cmd.currency = positional[2];
    cmd.date = positional[3];
    return {cmd, ""};
  }
  return {std::nullopt, "неизвестная команда " + verb};
}

}  // namespace detail

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const detail::Parsed parsed = detail::parseArgs(args);
  if (!parsed.command) {
    err << "zentora-cli: " << parsed.error << "\n" << kShortUsage;
    return kExitUsage;
  }
  const detail::Command& cmd = *parsed.command;
  if (cmd.kind == detail::Command::Kind::kHelp) {
    out << kUsage;
    return kExitOK;
  }

  app::ServiceOptions options;
  options.bankURL = cmd.bankURL;
  app::Service service = app::NewService(std::move(options));
  service.app->Startup(base::Context::Background());

  if (cmd.kind == detail::Command::Kind::kRate) {
    const app::RateResponse r = service.app->GetRate(cmd.currency, cmd.date);
    if (cmd.json) {
      out << app::EncodeJSON(app::ToJSON(r)) << '\n';
    }
    if (!r.Success) {
      return printFailure(err, r.Error);
    }
    if (!cmd.json) {
      const auto code = models::ParseCurrency(cmd.currency);
      out << "1 " << (code ? code->String() : cmd.currency) << " = " << detail::formatRate(r.Rate)
          << " руб. (курс ЦБ РФ на " << r.ActualDate << ")\n";
    }
    return kExitOK;
  }

  const app::ConvertResponse r = service.app->Convert({cmd.amount, cmd.currency, cmd.date, cmd.refDate});
  if (cmd.json) {
    out << app::EncodeJSON(app::ToJSON(r)) << '\n';
  }
  if (!r.Success) {
    return printFailure(err, r.Error);
  }
  if (!cmd.json) {
    out << r.Result << '\n' << "Курс ЦБ РФ на " << r.ActualDate << '\n';
    if (r.HasReference) {
      out << "Референсный курс на " << r.RefActualDate << ": " << detail::formatRate(r.RefRate) << '\n'
          << "Сумма по референсному курсу: " << detail::formatMoney(r.RefAmountRUB) << " руб.\n"
          << "Разница: " << detail::formatMoney(r.RefDiffRUB) << " руб.\n";
    }
  }
  // A reference that was asked for and could not be computed is a failure
  // too, after the main figures have been shown.
  if (!r.RefError.empty()) {
    return printFailure(err, r.RefError);
  }
  return kExitOK;
}

}  // namespace zentora::cli

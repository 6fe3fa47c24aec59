#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/shared_library.h"
#include "http/host.h"
#include "http/url.h"

namespace zentora::cli::detail {
namespace {

using Kind = Command::Kind;

// A set of commands, one bit each.
using Kinds = std::uint32_t;
constexpr Kinds bit(Kind k) {
  return Kinds{1} << static_cast<unsigned>(k);
}
constexpr Kinds kEveryCommand = ~Kinds{0};

// A command word and the words after it, which `fill` checks and stores.
struct Verb {
  std::string_view name;
  Kind kind;
  bool hidden;  // not offered to users: left out of messages and help
  std::size_t minWords;
  std::size_t maxWords;
  std::string_view wrongCount;  // the message when the words do not fit
  std::string (*fill)(std::span<const std::string> words, Command& cmd);
};

std::string fillRate(std::span<const std::string> words, Command& cmd) {
  cmd.currency = words[0];
  cmd.date = words[1];
  return "";
}

std::string fillConvert(std::span<const std::string> words, Command& cmd) {
  const auto amount = parseAmount(words[0]);
  if (!amount) {
    return amount.error();
  }
  cmd.amount = *amount;
  cmd.currency = words[1];
  cmd.date = words[2];
  return "";
}

std::string fillHistory(std::span<const std::string> words, Command& cmd) {
  cmd.currency = words[0];
  cmd.date = words[1];
  cmd.toDate = words[2];
  return "";
}

std::string fillCurrencies(std::span<const std::string> words, Command& cmd) {
  // "--csv ru" reads as the day "ru"; what was meant is plain.
  if (!words.empty() && words[0] == "ru" && cmd.format == Format::kCSV) {
    return "--csv ru: CSV для русских электронных таблиц пишется слитно, --csv=ru";
  }
  if (!words.empty()) {
    cmd.date = words[0];
  }
  return "";
}

std::string fillNothing(std::span<const std::string> /*words*/, Command& /*cmd*/) {
  return "";
}

constexpr Verb kVerbs[] = {
    {"rate", Kind::kRate, false, 2, 2, "rate: нужны ВАЛЮТА и ДАТА, например rate USD 09.11.2024", fillRate},
    {"convert", Kind::kConvert, false, 3, 3,
     "convert: нужны СУММА, ВАЛЮТА и ДАТА, например convert 1234.56 USD 09.11.2024", fillConvert},
    {"currencies", Kind::kCurrencies, false, 0, 1,
     "currencies: нужна не больше чем одна ДАТА, например currencies 09.11.2024", fillCurrencies},
    {"completion-codes", Kind::kCodes, true, 0, 0, "completion-codes: ничего не нужно", fillNothing},
    {"history", Kind::kHistory, false, 3, 3,
     "history: нужны ВАЛЮТА, НАЧАЛО и КОНЕЦ периода, например history USD 01.04.2024 30.04.2024",
     fillHistory},
};

// "rate, convert или currencies": the commands a user may type.
std::string verbList() {
  std::vector<std::string_view> names;
  for (const Verb& v : kVerbs) {
    if (!v.hidden) {
      names.push_back(v.name);
    }
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      list += i + 1 == names.size() ? " или " : ", ";
    }
    list += names[i];
  }
  return list;
}

// "convert", "currencies и history": the commands of a set, for messages.
std::string commandsIn(Kinds kinds) {
  std::vector<std::string_view> names;
  for (const Verb& v : kVerbs) {
    if (!v.hidden && (kinds & bit(v.kind)) != 0) {
      names.push_back(v.name);
    }
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      list += i + 1 == names.size() ? " и " : ", ";
    }
    list += names[i];
  }
  return list;
}

enum class Value : std::uint8_t {
  kNone,      // a flag
  kRequired,  // "--name value" or "--name=value"
  kAttached,  // "--name" alone or "--name=value", never the next word
};

// Options by their canonical name, for messages and repeats.
struct Option {
  std::string_view name;
  Value value;
  std::string_view missingValue;  // the message when a required value is missing
  Kinds commands;                 // the commands it belongs to
};
constexpr Option kJSON{"--json", Value::kNone, "",
                       bit(Kind::kRate) | bit(Kind::kConvert) | bit(Kind::kCurrencies) | bit(Kind::kHistory)};
constexpr Option kCSV{"--csv", Value::kAttached, "", bit(Kind::kCurrencies) | bit(Kind::kHistory)};
constexpr Option kEveryDay{"--every-day", Value::kNone, "", bit(Kind::kHistory)};
constexpr Option kVerbose{"--verbose", Value::kNone, "", kEveryCommand};
constexpr Option kOffline{"--offline", Value::kNone, "", kEveryCommand};
constexpr Option kNoStore{"--no-store", Value::kNone, "", kEveryCommand};
constexpr Option kBankURL{"--bank-url", Value::kRequired, "после --bank-url нужен адрес", kEveryCommand};
constexpr Option kRef{"--ref", Value::kRequired, "после --ref нужна дата ДД.ММ.ГГГГ", bit(Kind::kConvert)};
constexpr Option kLine{"--line", Value::kRequired, "после --line нужен вид строки: plain или dated",
                       bit(Kind::kConvert)};
constexpr Option kHelpOption{"--help", Value::kNone, "", kEveryCommand};
constexpr Option kVersionOption{"--version", Value::kNone, "", kEveryCommand};

const Option* findOption(std::string_view name) {
  struct Alias {
    std::string_view name;
    const Option* option;
  };
  static constexpr Alias aliases[] = {
      {"--json", &kJSON},       {"--csv", &kCSV},          {"--verbose", &kVerbose},
      {"-v", &kVerbose},        {"--bank-url", &kBankURL}, {"--ref", &kRef},
      {"--help", &kHelpOption}, {"-h", &kHelpOption},      {"--version", &kVersionOption},
      {"--offline", &kOffline}, {"--no-store", &kNoStore}, {"--every-day", &kEveryDay},
      {"--line", &kLine},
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

// Stores an option's value in the command; the reason when the value is not one it takes.
std::string apply(const Option* option, const std::string& value, Command& cmd) {
  if (option == &kJSON) {
    cmd.format = Format::kJSON;
  } else if (option == &kCSV) {
    if (value.empty()) {
      cmd.format = Format::kCSV;
    } else if (value == "ru") {
      cmd.format = Format::kCSVRu;
    } else {
      return "--csv=" + value + ": есть только --csv (запятая, точка, даты ГГГГ-ММ-ДД) и --csv=ru";
    }
  } else if (option == &kVerbose) {
    cmd.verbose = true;
  } else if (option == &kOffline) {
    cmd.offline = true;
  } else if (option == &kNoStore) {
    cmd.noStore = true;
  } else if (option == &kBankURL) {
    if (const std::string why = bankURLProblem(value); !why.empty()) {
      return "--bank-url: " + why;
    }
    cmd.bankURL = value;
  } else if (option == &kRef) {
    cmd.refDate = value;
  } else if (option == &kEveryDay) {
    cmd.everyDay = true;
  } else if (option == &kLine) {
    if (value != "plain" && value != "dated") {
      return "--line=" + value +
             ": есть только --line=plain (строка для документов) и --line=dated (с датой курса)";
    }
    cmd.datedLine = value == "dated";
  }
  return "";
}

}  // namespace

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
  if (!url && url.error().Is(base::ErrNoLibrary)) {
    return "";  // not the address's fault: the download says what is missing
  }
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

std::string dynamicURLBeside(std::string_view bankURL) {
  if (bankURL.empty()) {
    return "";
  }
  const std::size_t scheme = bankURL.find("://");
  const std::size_t path = bankURL.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (path == std::string_view::npos) {
    return std::string(bankURL) + "/XML_dynamic.asp";
  }
  return std::string(bankURL.substr(0, bankURL.rfind('/') + 1)) + "XML_dynamic.asp";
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
      asked.kind = option == &kHelpOption ? Kind::kHelp : Kind::kVersion;
      return {asked, ""};
    }
    if (std::ranges::find(seen, option) != seen.end()) {
      return fail("параметр " + std::string(option->name) + " указан дважды");
    }
    seen.push_back(option);
    std::string value;
    if (option->value == Value::kNone) {
      if (eq != std::string::npos) {
        return fail("параметр " + std::string(option->name) + " не принимает значения");
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (option->value == Value::kRequired && i + 1 < args.size() && !args[i + 1].starts_with('-')) {
      value = args[++i];
    }
    if (option->value == Value::kRequired && value.empty()) {
      return fail(std::string(option->missingValue));
    }
    if (std::string why = apply(option, value, cmd); !why.empty()) {
      return fail(std::move(why));
    }
  }
  if (cmd.offline && cmd.noStore) {
    return fail(
        "--offline и --no-store вместе не имеют смысла: без сети курсы берутся только из сохранённых");
  }
  if (std::ranges::find(seen, &kJSON) != seen.end() && std::ranges::find(seen, &kCSV) != seen.end()) {
    return fail("--json и --csv вместе не имеют смысла: выберите один формат");
  }
  if (positional.empty()) {
    return fail("не указана команда (" + verbList() + ")");
  }
  const auto verb = std::ranges::find(kVerbs, positional[0], &Verb::name);
  if (verb == std::end(kVerbs)) {
    return fail("неизвестная команда " + positional[0] + " (нужна " + verbList() + ")");
  }
  const std::span<const std::string> words = std::span(positional).subspan(1);
  if (words.size() < verb->minWords || words.size() > verb->maxWords) {
    return fail(std::string(verb->wrongCount));
  }
  for (const Option* option : seen) {
    if ((option->commands & bit(verb->kind)) == 0) {
      return fail(std::string(option->name) + " относится только к " + commandsIn(option->commands));
    }
  }
  cmd.kind = verb->kind;
  if (std::string why = verb->fill(words, cmd); !why.empty()) {
    return fail(std::move(why));
  }
  return {cmd, ""};
}

}  // namespace zentora::cli::detail

// zentora-cli as a user runs it: the real program in a process of its own,
// talking to a local stand-in for the bank that serves the bank's documents.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/testing/bank_server.h"
#include "cli/testing/run_cli.h"
#include "models/date.h"

namespace zentora::cli {
namespace {

using app::testing::BankServer;
using testing::Outcome;
using testing::RunCLI;

std::string dayAfterToday(int days) {
  const models::Date today = models::Date::Now().StartOfDay();
  return (today + std::chrono::hours(24 * days + 12)).Day().Dotted();
}

class CLITest : public ::testing::Test {
 protected:
  std::vector<std::string> withBank(std::vector<std::string> args) {
    args.insert(args.begin(), {"--bank-url", bank_.ServiceURL()});
    return args;
  }
  BankServer bank_;
};

TEST_F(CLITest, RateOfADayAndOfTheDayAfter) {
  const Outcome own = RunCLI(withBank({"rate", "USD", "09.11.2024"}));
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(own.out, "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n");
  EXPECT_EQ(own.err, "");

  const Outcome sunday = RunCLI(withBank({"rate", "eur", "10.11.2024"}));
  EXPECT_EQ(sunday.status, 0);
  EXPECT_EQ(sunday.out, "1 EUR = 105,4510 руб. (курс ЦБ РФ на 09.11.2024)\n");
  EXPECT_EQ(bank_.Queries(), (std::vector<std::string>{"09/11/2024", "10/11/2024"}));
}

TEST_F(CLITest, ConvertWithAndWithoutReference) {
  const Outcome plain = RunCLI(withBank({"convert", "1234.56", "USD", "10.11.2024"}));
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "120 781,33 руб. ($1 234,56 по курсу 97,8335)\nКурс ЦБ РФ на 09.11.2024\n");
  EXPECT_EQ(plain.err, "");

  const Outcome ref = RunCLI(withBank({"convert", "1234.56", "USD", "09.11.2024", "--ref", "15.03.2022"}));
  EXPECT_EQ(ref.status, 0);
  EXPECT_EQ(ref.out,
            "120 781,33 руб. ($1 234,56 по курсу 97,8335)\n"
            "Курс ЦБ РФ на 09.11.2024\n"
            "Референсный курс на 15.03.2022: 115,1963\n"
            "Сумма по референсному курсу: 142 216,74 руб.\n"
            "Разница: -21 435,41 руб.\n");
  EXPECT_EQ(ref.err, "");
}

TEST_F(CLITest, JSONIsTheRecordThePageReceives) {
  const Outcome rate = RunCLI(withBank({"--json", "rate", "USD", "10.11.2024"}));
  EXPECT_EQ(rate.status, 0);
  EXPECT_EQ(rate.out, "{\"success\":true,\"rate\":97.8335,\"actualDate\":\"09.11.2024\",\"error\":\"\"}\n");

  const Outcome convert =
      RunCLI(withBank({"convert", "100", "EUR", "09.11.2024", "--ref", "09.11.2024", "--json"}));
  EXPECT_EQ(convert.status, 0);
  EXPECT_EQ(convert.out,
            R"J({"success":true,"result":"10 545,10 руб. (€100,00 по курсу 105,4510)","error":"",)J"
            R"J("sourceAmount":100.0,"targetAmountRUB":10545.1,"rate":105.451,"currency":"EUR",)J"
            R"J("currencySymbol":"€","requestedDate":"09.11.2024","actualDate":"09.11.2024",)J"
            R"J("hasReference":true,"refRate":105.451,"refAmountRUB":10545.1,"refDiffRUB":0.0,)J"
            R"J("refRequestedDate":"09.11.2024","refActualDate":"09.11.2024","refError":""})J"
            "\n");

  const Outcome failed = RunCLI(withBank({"--json", "rate", "USD", dayAfterToday(1)}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(
      failed.out,
      "{\"success\":false,\"rate\":0.0,\"actualDate\":\"\",\"error\":\"Дата не может быть в будущем\"}\n");
  EXPECT_EQ(failed.err, "Дата не может быть в будущем\n");
}

TEST_F(CLITest, ServiceFailuresPrintTheMessageAndExitOne) {
  struct Case {
    BankServer::Mode mode;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {BankServer::Mode::kDocuments,
       {"convert", "0", "USD", "09.11.2024"},
       "Сумма должна быть положительным числом\n"},
      {BankServer::Mode::kDocuments,
       {"convert", "-5", "USD", "09.11.2024"},
       "Сумма должна быть положительным числом\n"},
      {BankServer::Mode::kDocuments, {"rate", "GBP", "09.11.2024"}, "Неподдерживаемая валюта: GBP\n"},
      {BankServer::Mode::kDocuments,
       {"rate", "USD", "2024-11-09"},
       "Неверный формат даты: 2024-11-09. Используйте формат ДД.ММ.ГГГГ\n"},
      {BankServer::Mode::kEmptyDocument,
       {"rate", "USD", "09.11.2024"},
       "ЦБ РФ не публиковал курсы на выбранную дату\n"},
      {BankServer::Mode::kBrokenDocument,
       {"rate", "USD", "09.11.2024"},
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже.\n"},
      {BankServer::Mode::kDollarOnly,
       {"convert", "10", "EUR", "09.11.2024"},
       "ЦБ РФ не публиковал курс этой валюты на выбранную дату\n"},
      {BankServer::Mode::kNotFound,
       {"rate", "USD", "09.11.2024"},
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    bank_.SetMode(c.mode);
    const Outcome o = RunCLI(withBank(c.args));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

TEST_F(CLITest, FailedReferenceKeepsTheMainFiguresAndExitsOne) {
  const Outcome o = RunCLI(withBank({"convert", "1234.56", "USD", "09.11.2024", "--ref", dayAfterToday(1)}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "120 781,33 руб. ($1 234,56 по курсу 97,8335)\nКурс ЦБ РФ на 09.11.2024\n");
  EXPECT_EQ(o.err, "Дата не может быть в будущем\n");
}

TEST_F(CLITest, MalformedCommandLinesExitTwoWithoutAskingTheBank) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"rate"},
      {"rate", "USD"},
      {"rate", "USD", "09.11.2024", "extra"},
      {"rate", "USD", "09.11.2024", "--ref", "09.11.2024"},
      {"convert", "1234,56", "USD", "09.11.2024"},
      {"convert", "1e3", "USD", "09.11.2024"},
      {"convert", " 12", "USD", "09.11.2024"},
      {"convert", "12", "USD"},
      {"convert", "12", "USD", "09.11.2024", "--ref"},
      {"convert", "12", "USD", "09.11.2024", "--ref", ""},
      {"swap", "USD"},
      {"--verbose", "rate", "USD", "09.11.2024"},
      {"--bank-url"},
      {"--bank-url", "http://example.com/scripts/XML_daily.asp", "rate", "USD", "09.11.2024"},
      {"--bank-url", "ftp://127.0.0.1/x", "rate", "USD", "09.11.2024"},
      {"--bank-url", "not a url", "rate", "USD", "09.11.2024"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) {
      joined += "[" + a + "]";
    }
    SCOPED_TRACE(joined);
    std::vector<std::string> full = args;
    if (args.empty() || args[0] != "--bank-url") {
      full = withBank(args);
    }
    const Outcome o = RunCLI(full);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("zentora-cli: ")) << o.err;
    EXPECT_NE(o.err.find("Использование:"), std::string::npos);
  }
  EXPECT_TRUE(bank_.Queries().empty());
}

TEST(CLIHelpTest, HelpGoesToStandardOutput) {
  const Outcome o = RunCLI({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with("Курсы ЦБ РФ")) << o.out;
  EXPECT_NE(o.out.find("zentora-cli [параметры] convert СУММА ВАЛЮТА ДД.ММ.ГГГГ [--ref ДД.ММ.ГГГГ]"),
            std::string::npos);
  EXPECT_EQ(o.err, "");
}

TEST(CLIParseTest, AmountsAndBankAddresses) {
  struct AmountCase {
    const char* text;
    std::optional<double> value;
  };
  const AmountCase amounts[] = {
      {"1234.56", 1234.56},  {"0.5", 0.5},          {".5", 0.5},
      {"12.", 12.0},         {"-3", -3.0},          {"1234,56", std::nullopt},
      {"1e3", std::nullopt}, {"", std::nullopt},    {".", std::nullopt},
      {"-", std::nullopt},   {"+5", std::nullopt},  {"1.2.3", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1 000", std::nullopt},
  };
  for (const auto& a : amounts) {
    EXPECT_EQ(detail::parseAmount(a.text), a.value) << a.text;
  }
  for (const char* ok : {"https://www.example.ru/scripts/XML_daily.asp", "http://127.0.0.1:8080/x",
                         "http://localhost/x", "http://127.1.2.3/x", "http://[::1]:9/x"}) {
    EXPECT_EQ(detail::checkBankURL(ok), "") << ok;
  }
  for (const char* bad : {"http://example.com/x", "http://128.0.0.1/x", "http://127.0.0.1.example.com/x",
                          "file:///etc/passwd", "127.0.0.1/x", "http://localhost.example/x"}) {
    EXPECT_NE(detail::checkBankURL(bad), "") << bad;
  }
}

TEST(CLIParseTest, MoneyAndRateTexts) {
  EXPECT_EQ(detail::formatMoney(0), "0,00");
  EXPECT_EQ(detail::formatMoney(5.1), "5,10");
  EXPECT_EQ(detail::formatMoney(1234567.89), "1 234 567,89");
  EXPECT_EQ(detail::formatMoney(-21435.41), "-21 435,41");
  EXPECT_EQ(detail::formatMoney(-0.01), "-0,01");
  EXPECT_EQ(detail::formatMoney(999), "999,00");
  EXPECT_EQ(detail::formatRate(97.8335), "97,8335");
  EXPECT_EQ(detail::formatRate(0.252558), "0,252558");
  EXPECT_EQ(detail::formatRate(1), "1,0000");
  EXPECT_EQ(detail::formatRate(105.451), "105,4510");
  EXPECT_EQ(detail::formatRate(90.001), "90,0010");
}

}  // namespace
}  // namespace zentora::cli

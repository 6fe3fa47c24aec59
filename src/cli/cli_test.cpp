// zentora-cli as a user runs it: the real program in a process of its own,
// talking to a local stand-in for the bank that serves the bank's documents.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/testing/bank_server.h"
#include "base/testing/value_of.h"
#include "base/utf8.h"
#include "cli/options.h"
#include "cli/testing/run_cli.h"
#include "http/test_servers.h"
#include "models/date.h"
#include "store/testing/store_testing.h"

namespace zentora::cli {
namespace {

using base::testing::ValueOf;

using app::testing::BankServer;
using testing::Outcome;
using testing::RunCLI;

std::string dayAfterToday(int days) {
  const models::Date today = models::Date::Now().StartOfDay();
  return (today + std::chrono::hours(24 * days + 12)).Day().Dotted();
}

// A loopback port that nothing listens on (a server had it a moment ago).
int closedLoopbackPort() {
  http::testing::LocalServer server;
  server.Start();
  return server.Port();
}

// The runs of a test keep their rates in a folder of the test's own, never in
// the user's: the cache folder on Linux, the local application data on Windows.
class StoreHome {
 public:
  StoreHome() {
    for (const char* name : {"XDG_CACHE_HOME", "LOCALAPPDATA"}) {
      ::setenv(name, dir_.path().string().c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any run
    }
  }
  // The same as entries of a run's own environment.
  std::vector<std::string> Environment() const {
    return {"XDG_CACHE_HOME=" + dir_.path().string(), "LOCALAPPDATA=" + dir_.path().string()};
  }

 private:
  store::testing::TempDir dir_;
};

class CLITest : public ::testing::Test {
 protected:
  std::vector<std::string> withBank(std::vector<std::string> args) {
    args.insert(args.begin(), {"--bank-url", bank_.ServiceURL()});
    return args;
  }
  StoreHome store_;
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

// Dates and amounts in any form the command line takes ask the bank for the
// same day and give the same answer; without a date, today's.
TEST_F(CLITest, DatesAndAmountsAsPeopleWriteThem) {
  const std::string usd = "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n";
  const std::string converted = "120 781,33 руб. ($1 234,56 по курсу 97,8335)\nКурс ЦБ РФ на 09.11.2024\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"rate", "USD", "2024-11-09"}, usd},
      {{"rate", "USD", "9.11.2024"}, usd},
      {{"--no-store", "convert", "1 234,56", "USD", "9.11.2024"}, converted},
      {{"--no-store", "convert", "$1,234.56", "USD", "2024-11-09"}, converted},
      {{"--no-store", "convert", "1.234,56", "usd", "09.11.2024"}, converted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome o = RunCLI(withBank(c.args));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
  const std::string today = models::Date::Now().Day().Slashed();
  for (const auto& args : std::vector<std::vector<std::string>>{{"--no-store", "rate", "USD"},
                                                                {"--no-store", "convert", "1", "USD"},
                                                                {"--no-store", "rate", "USD", "today"}}) {
    SCOPED_TRACE(args.back());
    const std::size_t asked = bank_.Queries().size();
    const Outcome o = RunCLI(withBank(args));
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(bank_.Queries().size(), asked + 1);
    EXPECT_EQ(bank_.Queries().back(), today);
  }
  EXPECT_EQ(bank_.Queries().front(), "09/11/2024");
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

// --line=dated prints the line that names the bank and the day of the rate
// used (the Saturday's for a Sunday) in place of the plain one.
TEST_F(CLITest, ConvertPrintsTheLineAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"convert", "1234.56", "USD", "10.11.2024", "--line=dated"},
       "120 781,33 руб. ($1 234,56 по курсу ЦБ РФ 97,8335 на 09.11.2024)\nКурс ЦБ РФ на 09.11.2024\n"},
      {{"convert", "--line", "plain", "1234.56", "USD", "10.11.2024"},
       "120 781,33 руб. ($1 234,56 по курсу 97,8335)\nКурс ЦБ РФ на 09.11.2024\n"},
      {{"convert", "625", "JPY", "09.11.2024", "--line", "dated", "--ref", "15.03.2022"},
       "399,26 руб. (625,00 JPY по курсу ЦБ РФ 63,8808 за 100 JPY на 09.11.2024)\n"
       "Курс ЦБ РФ на 09.11.2024\n"
       "Референсный курс на 15.03.2022: 99,4486 за 100 JPY\n"
       "Сумма по референсному курсу: 621,55 руб.\n"
       "Разница: -222,29 руб.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Outcome o = RunCLI(withBank(c.args));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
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
            R"J("refRequestedDate":"09.11.2024","refActualDate":"09.11.2024","refError":"",)J"
            R"J("datedResult":"10 545,10 руб. (€100,00 по курсу ЦБ РФ 105,4510 на 09.11.2024)",)J"
            R"J("rubles":"10545,10","rateText":"105,4510"})J"
            "\n");

  // The reference's figures travel in the record too, whichever way the options are written.
  const Outcome ref =
      RunCLI(withBank({"convert", "--json", "1234.56", "USD", "09.11.2024", "--ref=15.03.2022"}));
  EXPECT_EQ(ref.status, 0);
  EXPECT_EQ(ref.out,
            R"J({"success":true,"result":"120 781,33 руб. ($1 234,56 по курсу 97,8335)","error":"",)J"
            R"J("sourceAmount":1234.56,"targetAmountRUB":120781.33,"rate":97.8335,"currency":"USD",)J"
            R"J("currencySymbol":"$","requestedDate":"09.11.2024","actualDate":"09.11.2024",)J"
            R"J("hasReference":true,"refRate":115.1963,"refAmountRUB":142216.74,"refDiffRUB":-21435.41,)J"
            R"J("refRequestedDate":"15.03.2022","refActualDate":"15.03.2022","refError":"",)J"
            R"J("datedResult":"120 781,33 руб. ($1 234,56 по курсу ЦБ РФ 97,8335 на 09.11.2024)",)J"
            R"J("rubles":"120781,33","rateText":"97,8335"})J"
            "\n");

  const Outcome failed = RunCLI(withBank({"--json", "rate", "USD", dayAfterToday(1)}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(
      failed.out,
      "{\"success\":false,\"rate\":0.0,\"actualDate\":\"\",\"error\":\"Дата не может быть в будущем\"}\n");
  EXPECT_EQ(failed.err, "zentora-cli: Дата не может быть в будущем\n");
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
      {BankServer::Mode::kDocuments, {"rate", "US1", "09.11.2024"}, "Неподдерживаемая валюта: US1\n"},
      {BankServer::Mode::kDocuments,
       {"rate", "XYZ", "10.11.2024"},
       "ЦБ РФ не публиковал курс XYZ на 10.11.2024. Валюты с курсами на эту дату: zentora-cli currencies "
       "10.11.2024\n"},
      {BankServer::Mode::kDocuments,
       {"convert", "10", "gbp", dayAfterToday(1)},
       "Дата не может быть в будущем\n"},
      {BankServer::Mode::kDocuments,
       {"convert", "0.001", "JPY", "09.11.2024"},
       "Сумма должна быть не меньше 0,01\n"},
      {BankServer::Mode::kEmptyDocument,
       {"currencies", "09.11.2024"},
       "ЦБ РФ не публиковал курсы на выбранную дату\n"},
      {BankServer::Mode::kBrokenDocument,
       {"rate", "CNY", "09.11.2024"},
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже.\n"},
      {BankServer::Mode::kDollarOnly,
       {"convert", "10", "CNY", "09.11.2024"},
       "ЦБ РФ не публиковал курс CNY на 09.11.2024. Валюты с курсами на эту дату: zentora-cli currencies "
       "09.11.2024\n"},
      {BankServer::Mode::kNotFound,
       {"currencies", "09.11.2024"},
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.\n"},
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
      // A whole table with one currency broken is the bank's fault, not the network's.
      {BankServer::Mode::kBrokenYen,
       {"currencies", "09.11.2024"},
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже.\n"},
      {BankServer::Mode::kBrokenYen,
       {"rate", "JPY", "09.11.2024"},
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // A store of its own for each, so that no stored rate hides the bank.
    const StoreHome own;
    bank_.SetMode(c.mode);
    const Outcome o = RunCLI(withBank(c.args));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "zentora-cli: " + c.err);
  }
  // A broken entry leaves every sound currency of the document answered, the
  // yuan as the dollar.
  bank_.SetMode(BankServer::Mode::kBrokenYen);
  for (const char* code : {"USD", "CNY"}) {
    const StoreHome own;
    const Outcome o = RunCLI(withBank({"rate", code, "09.11.2024"}));
    EXPECT_EQ(o.status, 0) << code << ": " << o.err;
  }
}

TEST_F(CLITest, FailedReferenceKeepsTheMainFiguresAndExitsOne) {
  const Outcome o = RunCLI(withBank({"convert", "1234.56", "USD", "09.11.2024", "--ref", dayAfterToday(1)}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "120 781,33 руб. ($1 234,56 по курсу 97,8335)\nКурс ЦБ РФ на 09.11.2024\n");
  EXPECT_EQ(o.err, "zentora-cli: Дата не может быть в будущем\n");
}

TEST_F(CLITest, MalformedCommandLinesExitTwoWithoutAskingTheBank) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"rate"},
      {"rate", "USD", "09.11.2024", "extra"},
      {"rate", "USD", "09.11.2024", "--ref", "09.11.2024"},
      {"convert", "1234,5,6", "USD", "09.11.2024"},
      {"convert", "1e3", "USD", "09.11.2024"},
      {"convert", ".5", "USD", "09.11.2024"},
      {"convert", "$100", "EUR", "09.11.2024"},
      {"convert", "12"},
      {"convert", "12", "USD", "09.11.2024", "--ref"},
      {"convert", "12", "USD", "09.11.2024", "--ref", ""},
      {"convert", "12", "USD", "09.11.2024", "--ref", "15.3.22"},
      {"rate", "USD", "31.02.2024"},
      {"rate", "USD", "09/11/2024"},
      {"currencies", "2024-13-01"},
      {"history", "USD", "01.04.2024", "вчера"},
      {"swap", "USD"},
      {"--verbose=yes", "rate", "USD", "09.11.2024"},
      {"--quiet", "rate", "USD", "09.11.2024"},
      {"--json", "rate", "USD", "09.11.2024", "--json"},
      {"--json", "--csv", "currencies"},
      {"--csv", "rate", "USD"},
      {"currencies", "--csv", "ru"},
      {"convert", "12345678901234567", "USD", "09.11.2024"},
      {"--bank-url"},
      {"--bank-url", "http://example.com/scripts/XML_daily.asp", "rate", "USD", "09.11.2024"},
      {"--bank-url", "ftp://127.0.0.1/x", "rate", "USD", "09.11.2024"},
      {"--bank-url", "not a url", "rate", "USD", "09.11.2024"},
      {"--bank-url", "http://127.0.0.1:1/x?a=1", "rate", "USD", "09.11.2024"},
      {"completion-codes", "USD"},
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
    // One sentence saying what is wrong, after the program's name and
    // starting with a capital, then one line pointing to the help.
    const std::string prefix = "zentora-cli: ";
    const std::string hint = prefix + "Справка: zentora-cli --help\n";
    ASSERT_TRUE(o.err.starts_with(prefix)) << o.err;
    ASSERT_TRUE(o.err.ends_with(hint)) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
    const base::Utf8Char first = base::DecodeUtf8(o.err, prefix.size());
    EXPECT_TRUE(first.size != 0 && base::LowerLetter(first.cp) != first.cp) << o.err;
  }
  EXPECT_TRUE(bank_.Queries().empty());
}

TEST(CLIHelpTest, HelpAndVersionGoToStandardOutput) {
  const Outcome help = RunCLI({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"zentora-cli [параметры] convert СУММА ВАЛЮТА [ДАТА] [--ref ДАТА]",
                           "zentora-cli [параметры] rate ВАЛЮТА [ДАТА]",
                           "2024-11-09",
                           "сегодня",
                           "1 234,56",
                           "$1,234.56",
                           "rate ",
                           "convert ",
                           "--json",
                           "--bank-url",
                           "--verbose",
                           "--ref",
                           "--version",
                           "ДД.ММ.ГГГГ",
                           "HTTPS_PROXY",
                           "HTTP_PROXY",
                           "NO_PROXY",
                           "SSL_CERT_FILE",
                           "zentora-cli rate USD 10.11.2024",
                           "zentora-cli convert 1234.56 USD",
                           "--offline",
                           "--no-store",
                           "~/.cache/Zentora/rates.sqlite3",
                           "%LOCALAPPDATA%\\Zentora\\rates.sqlite3",
                           "zentora-cli [параметры] currencies [ДАТА]",
                           "--csv ",
                           "--csv=ru",
                           "zentora-cli currencies ДАТА",
                           "за номинал"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // Help and version answer wherever they stand, before anything else is checked.
  EXPECT_EQ(RunCLI({"rate", "-h"}).out, help.out);

  const std::string version = "zentora-cli " + std::string(app::kVersion) + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"convert", "--version"}}) {
    const Outcome o = RunCLI(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, version);
    EXPECT_EQ(o.err, "");
  }
}

// The help is read in a terminal of 80 columns: a longer line wraps in the
// middle of a word and breaks the columns of the option table. Columns are
// characters, not bytes (a Cyrillic letter takes two bytes and one column).
TEST(CLIHelpTest, HelpFitsEightyColumns) {
  const Outcome help = RunCLI({"--help"});
  ASSERT_EQ(help.status, 0);
  std::size_t lineStart = 0;
  int lineNumber = 1;
  while (lineStart < help.out.size()) {
    const std::size_t end = help.out.find('\n', lineStart);
    ASSERT_NE(end, std::string::npos) << "the help must end with a line end";
    const std::string_view line = std::string_view(help.out).substr(lineStart, end - lineStart);
    int columns = 0;
    for (std::size_t at = 0; at < line.size();) {
      const base::Utf8Char c = base::DecodeUtf8(line, at);
      ASSERT_NE(c.size, 0U) << "line " << lineNumber << " is not UTF-8: " << line;
      // A tab's width depends on the terminal; a control character has none.
      ASSERT_GE(c.cp, U' ') << "line " << lineNumber << ": " << line;
      ++columns;
      at += c.size;
    }
    EXPECT_LE(columns, 80) << "line " << lineNumber << ": " << line;
    EXPECT_FALSE(line.ends_with(' ')) << "line " << lineNumber << ": " << line;
    lineStart = end + 1;
    ++lineNumber;
  }
  EXPECT_GT(lineNumber, 50);
}

// A result nobody received is no success: a full disk, a reader that went away.
TEST_F(CLITest, OutputThatCannotBeWrittenExitsOne) {
  using testing::DeadEnd;
  using testing::RunCLIInto;
  for (const DeadEnd deadEnd : {DeadEnd::kFullDisk, DeadEnd::kClosedPipe}) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{withBank({"rate", "USD", "09.11.2024"}),
                                               withBank({"--json", "convert", "10", "EUR", "09.11.2024"}),
                                               withBank({"convert", "10", "JPY", "09.11.2024"}),
                                               withBank({"currencies", "09.11.2024", "--csv"}),
                                               {"--version"},
                                               {"--help"}}) {
      SCOPED_TRACE(args.back());
      const Outcome o = RunCLIInto(deadEnd, args);
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(o.err.starts_with("zentora-cli: Не удалось вывести результат: ")) << o.err;
    }
  }
  EXPECT_EQ(RunCLIInto(DeadEnd::kFullDisk, {"--version"}).err,
            "zentora-cli: Не удалось вывести результат: No space left on device\n");
}

// Every currency of the bank's document, in any letter case, at its quote
// divided by its nominal exactly; the line shows the quote as published.
TEST_F(CLITest, EveryCurrencyOfTheDocumentWithItsNominal) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"rate", "jpy", "09.11.2024"}, "100 JPY = 63,8808 руб. (курс ЦБ РФ на 09.11.2024)\n"},
      {{"rate", "Gbp", "10.11.2024"}, "1 GBP = 127,1444 руб. (курс ЦБ РФ на 09.11.2024)\n"},
      {{"rate", "VND", "09.11.2024"}, "10 000 VND = 40,2972 руб. (курс ЦБ РФ на 09.11.2024)\n"},
      {{"rate", "UZS", "16.03.2022"}, "1 000 UZS = 10,5423 руб. (курс ЦБ РФ на 15.03.2022)\n"},
      {{"convert", "10000", "JPY", "09.11.2024"},
       "6 388,08 руб. (10 000,00 JPY по курсу 63,8808 за 100 JPY)\nКурс ЦБ РФ на 09.11.2024\n"},
      // 399,255 and 631,395 exactly: halves go away from zero, which a
      // division in binary floating point misses.
      {{"convert", "625", "JPY", "09.11.2024"},
       "399,26 руб. (625,00 JPY по курсу 63,8808 за 100 JPY)\nКурс ЦБ РФ на 09.11.2024\n"},
      {{"convert", "2500", "amd", "09.11.2024"},
       "631,40 руб. (2 500,00 AMD по курсу 25,2558 за 100 AMD)\nКурс ЦБ РФ на 09.11.2024\n"},
      {{"convert", "1234.56", "KZT", "09.11.2024"},
       "245,38 руб. (1 234,56 KZT по курсу 19,8760 за 100 KZT)\nКурс ЦБ РФ на 09.11.2024\n"},
      {{"convert", "1234.56", "CNY", "09.11.2024"},
       "16 782,61 руб. (1 234,56 CNY по курсу 13,5940)\nКурс ЦБ РФ на 09.11.2024\n"},
      {{"convert", "0.5", "AMD", "09.11.2024"},
       "0,13 руб. (0,50 AMD по курсу 25,2558 за 100 AMD)\nКурс ЦБ РФ на 09.11.2024\n"},
      // The nominal changed between the days: each day's own.
      {{"convert", "1000000", "UZS", "09.11.2024", "--ref", "15.03.2022"},
       "7 637,84 руб. (1 000 000,00 UZS по курсу 76,3784 за 10 000 UZS)\n"
       "Курс ЦБ РФ на 09.11.2024\n"
       "Референсный курс на 15.03.2022: 10,5423 за 1 000 UZS\n"
       "Сумма по референсному курсу: 10 542,30 руб.\n"
       "Разница: -2 904,46 руб.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Outcome o = RunCLI(withBank(c.args));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }

  // A reference that fails leaves the main figures standing.
  const Outcome ref = RunCLI(withBank({"convert", "100", "JPY", "09.11.2024", "--ref", dayAfterToday(1)}));
  EXPECT_EQ(ref.status, 1);
  EXPECT_EQ(ref.out, "63,88 руб. (100,00 JPY по курсу 63,8808 за 100 JPY)\nКурс ЦБ РФ на 09.11.2024\n");
  EXPECT_EQ(ref.err, "zentora-cli: Дата не может быть в будущем\n");
}

TEST_F(CLITest, OtherCurrenciesInJSONAddTheQuoteAsPublished) {
  const Outcome rate = RunCLI(withBank({"--json", "rate", "vnd", "10.11.2024"}));
  EXPECT_EQ(rate.status, 0);
  EXPECT_EQ(rate.out, R"J({"success":true,"rate":0.00402972,"actualDate":"09.11.2024","error":"",)J"
                      R"J("currency":"VND","nominal":10000,"value":"40.2972"})J"
                      "\n");

  const Outcome convert =
      RunCLI(withBank({"convert", "1000000", "UZS", "09.11.2024", "--ref", "15.03.2022", "--json"}));
  EXPECT_EQ(convert.status, 0);
  EXPECT_EQ(
      convert.out,
      R"J({"success":true,"result":"7 637,84 руб. (1 000 000,00 UZS по курсу 76,3784 за 10 000 UZS)","error":"",)J"
      R"J("sourceAmount":1000000.0,"targetAmountRUB":7637.84,"rate":0.00763784,"currency":"UZS",)J"
      R"J("currencySymbol":"UZS","requestedDate":"09.11.2024","actualDate":"09.11.2024",)J"
      R"J("hasReference":true,"refRate":0.0105423,"refAmountRUB":10542.3,"refDiffRUB":-2904.46,)J"
      R"J("refRequestedDate":"15.03.2022","refActualDate":"15.03.2022","refError":"",)J"
      R"J("nominal":10000,"value":"76.3784","refNominal":1000,"refValue":"10.5423",)J"
      R"J("datedResult":"7 637,84 руб. (1 000 000,00 UZS по курсу ЦБ РФ 76,3784 за 10 000 UZS на 09.11.2024)",)J"
      R"J("rubles":"7637,84","rateText":"76,3784 за 10 000 UZS"})J"
      "\n");

  // A failure keeps the service's shape, and its message goes to standard error too.
  const Outcome missing = RunCLI(withBank({"--json", "rate", "XYZ", "09.11.2024"}));
  EXPECT_EQ(missing.status, 1);
  const std::string message =
      "ЦБ РФ не публиковал курс XYZ на 09.11.2024. Валюты с курсами на эту дату: zentora-cli currencies "
      "09.11.2024";
  EXPECT_EQ(missing.out, R"({"success":false,"rate":0.0,"actualDate":"","error":")" + message + "\"}\n");
  EXPECT_EQ(missing.err, "zentora-cli: " + message + "\n");
}

TEST_F(CLITest, CurrenciesListTheWholeDocumentInTheBanksOrder) {
  const Outcome sunday = RunCLI(withBank({"currencies", "10.11.2024"}));
  EXPECT_EQ(sunday.status, 0);
  EXPECT_EQ(sunday.err, "");
  EXPECT_TRUE(sunday.out.starts_with(
      "Курсы ЦБ РФ на 09.11.2024, рублей за номинал\n"
      "Код  Валюта                                    Номинал      Курс  За единицу\n"
      "AUD  Австралийский доллар                            1   65,0984     65,0984\n"
      "AZN  Азербайджанский манат                           1   57,5491     57,5491\n"
      "GBP  Фунт стерлингов Соединенного королевства        1  127,1444    127,1444\n"
      "AMD  Армянских драмов                              100   25,2558    0,252558\n"))
      << sunday.out;
  EXPECT_TRUE(
      sunday.out.ends_with("JPY  Японских иен                                  100   63,8808    0,638808\n"))
      << sunday.out;
  EXPECT_EQ(std::count(sunday.out.begin(), sunday.out.end(), '\n'), 2 + 43);

  // Without a per-unit rate in the document, the quote divided by its nominal.
  const Outcome old = RunCLI(withBank({"currencies", "15.03.2022", "--csv"}));
  EXPECT_EQ(old.status, 0);
  EXPECT_NE(old.out.find("\r\n2022-03-15,UZS,Узбекских сумов,1000,10.5423,0.0105423\r\n"), std::string::npos)
      << old.out;

  // No day: today's document, which the bank answers with its latest.
  const Outcome today = RunCLI(withBank({"currencies"}));
  EXPECT_EQ(today.status, 0);
  EXPECT_TRUE(today.out.starts_with("Курсы ЦБ РФ на 09.11.2024")) << today.out;
  EXPECT_EQ(bank_.Queries(),
            (std::vector<std::string>{"10/11/2024", "15/03/2022", models::Date::Now().Day().Slashed()}));
}

// The shell's completion asks the program for codes; that never waits for a network.
TEST_F(CLITest, CompletionCodesAreTheNewestDocumentsWithoutTheBank) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(BankServer::FixturesFolder())) {
    if (entry.path().filename().string().starts_with("daily-")) {
      files.push_back(entry.path().string());
    }
  }
  ASSERT_FALSE(files.empty());
  std::ranges::sort(files);
  std::ifstream newest(files.back(), std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(newest)), std::istreambuf_iterator<char>());
  std::string want;
  for (std::size_t at = document.find("<CharCode>"); at != std::string::npos;
       at = document.find("<CharCode>", at + 1)) {
    want += document.substr(at + 10, 3) + "\n";
  }
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 43);

  const Outcome o = RunCLI(withBank({"completion-codes"}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, want);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(bank_.Queries().empty());
  // Not a command offered to users.
  EXPECT_EQ(RunCLI({"--help"}).out.find("completion-codes"), std::string::npos);
}

TEST_F(CLITest, VerboseAddsTheCauseBehindTheMessage) {
  const std::string message =
      "zentora-cli: Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.\n";
  bank_.SetMode(BankServer::Mode::kNotFound);
  const Outcome quiet = RunCLI(withBank({"rate", "USD", "09.11.2024"}));
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, message);

  // The bank's status ends the download at its first attempt; the local bank is reached directly.
  const Outcome status = RunCLI(withBank({"-v", "rate", "USD", "09.11.2024"}));
  EXPECT_EQ(status.status, 1);
  EXPECT_TRUE(status.err.starts_with(message +
                                     "  подробности: загрузка курсов на 09.11.2024: попытка 1 из 3; "
                                     "прокси: нет (прямое соединение); причина: "))
      << status.err;
  EXPECT_NE(status.err.find("404"), std::string::npos) << status.err;

  // The whole document's download names its cause too.
  const Outcome table = RunCLI(withBank({"-v", "currencies", "09.11.2024"}));
  EXPECT_EQ(table.status, 1);
  EXPECT_TRUE(table.err.starts_with(message + "  подробности: ")) << table.err;
  EXPECT_NE(table.err.find("404"), std::string::npos) << table.err;

  // A proxy that refuses connections: all three attempts, the proxy and the
  // bank's address named without their passwords.
  const int closedPort = closedLoopbackPort();
  const std::string proxy = "http://user:secret@127.0.0.1:" + std::to_string(closedPort);
  const Outcome viaProxy =
      RunCLI({"--verbose", "--bank-url=https://clerk:hunter2@bank.invalid/scripts/XML_daily.asp", "rate",
              "USD", "09.11.2024"},
             [&] {
               auto env = store_.Environment();
               env.push_back("HTTPS_PROXY=" + proxy);
               return env;
             }());
  EXPECT_EQ(viaProxy.status, 1);
  EXPECT_TRUE(viaProxy.err.starts_with(message +
                                       "  подробности: загрузка курсов на 09.11.2024: попытка 3 из 3; "
                                       "прокси: http://user:***@127.0.0.1:" +
                                       std::to_string(closedPort)))
      << viaProxy.err;
  EXPECT_EQ(viaProxy.err.find("secret"), std::string::npos) << viaProxy.err;
  EXPECT_NE(viaProxy.err.find("https://clerk:***@bank.invalid/"), std::string::npos) << viaProxy.err;
  EXPECT_EQ(viaProxy.err.find("hunter2"), std::string::npos) << viaProxy.err;
}

// A list fetches several days at once, and each failed day's line tells its
// own attempts and proxy, not a mixture of the downloads under way together.
TEST_F(CLITest, VerboseKeepsTheDaysOfAListApart) {
  const store::testing::TempDir dir;
  const std::filesystem::path list = dir.path() / "payments.csv";
  std::ofstream(list) << "Дата;Сумма;Валюта\n12.11.2024;1;USD\n13.11.2024;2;EUR\n14.11.2024;3;USD\n"
                         "15.11.2024;4;CNY\n";
  const int closedPort = closedLoopbackPort();
  auto env = store_.Environment();
  env.push_back("HTTPS_PROXY=http://127.0.0.1:" + std::to_string(closedPort));
  const Outcome got = RunCLI(
      {"-v", "--bank-url=https://bank.invalid/scripts/XML_daily.asp", "convert", "--file", list.string()}, env);
  EXPECT_EQ(got.status, 1);
  std::vector<std::string> details;
  std::istringstream err(got.err);
  for (std::string line; std::getline(err, line);) {
    if (line.starts_with("  подробности: загрузка курсов на ")) {
      details.push_back(line);
    }
  }
  ASSERT_EQ(details.size(), 4U) << got.err;
  std::sort(details.begin(), details.end());
  for (std::size_t i = 0; i < details.size(); ++i) {
    EXPECT_TRUE(details[i].starts_with("  подробности: загрузка курсов на " + std::to_string(12 + i) +
                                       ".11.2024: попытка 3 из 3; прокси: http://127.0.0.1:" +
                                       std::to_string(closedPort) + "/;"))
        << details[i];
  }
}

// Each rate the bank has set, once fetched, is answered with the bank gone.
TEST(CLIStoreTest, ADayOnceFetchedIsAnsweredWithTheBankStopped) {
  const StoreHome home;
  std::optional<BankServer> bank(std::in_place);
  const std::vector<std::string> at = {"--bank-url", bank->ServiceURL()};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), at.begin(), at.end());
    return RunCLI(args);
  };
  const std::string usd = "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n";
  EXPECT_EQ(run({"rate", "USD", "10.11.2024"}).out, usd);
  bank.reset();
  for (const auto& args : std::vector<std::vector<std::string>>{{"rate", "USD", "10.11.2024"},
                                                                {"rate", "USD", "09.11.2024"},
                                                                {"--offline", "rate", "usd", "10.11.2024"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, usd);
    EXPECT_EQ(o.err, "");
  }
  const Outcome euro = run({"convert", "100", "EUR", "10.11.2024"});
  EXPECT_EQ(euro.out, "10 545,10 руб. (€100,00 по курсу 105,4510)\nКурс ЦБ РФ на 09.11.2024\n");
}

TEST_F(CLITest, OfflineNeverAsksTheBankAndSaysHowToGetARateNotStored) {
  ASSERT_EQ(RunCLI(withBank({"rate", "USD", "09.11.2024"})).status, 0);
  const Outcome missing = RunCLI(withBank({"--offline", "rate", "USD", "15.03.2022"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "zentora-cli: Курс на эту дату не сохранён, а загрузка из сети отключена\n"
            "zentora-cli: Чтобы получить курс из ЦБ РФ и сохранить его, запустите команду без --offline.\n");
  // The main figures from the store, the reference not stored.
  const Outcome ref =
      RunCLI(withBank({"--offline", "convert", "1", "USD", "09.11.2024", "--ref", "15.03.2022"}));
  EXPECT_EQ(ref.status, 1);
  EXPECT_EQ(ref.out, "97,83 руб. ($1,00 по курсу 97,8335)\nКурс ЦБ РФ на 09.11.2024\n");
  EXPECT_EQ(bank_.Queries(), std::vector<std::string>{"09/11/2024"});
}

TEST_F(CLITest, NoStoreNeitherReadsNorFillsTheStore) {
  ASSERT_EQ(RunCLI(withBank({"rate", "USD", "09.11.2024"})).status, 0);
  ASSERT_EQ(RunCLI(withBank({"--no-store", "rate", "USD", "09.11.2024"})).status, 0);
  ASSERT_EQ(RunCLI(withBank({"--no-store", "rate", "USD", "15.03.2022"})).status, 0);
  EXPECT_EQ(bank_.Queries(), (std::vector<std::string>{"09/11/2024", "09/11/2024", "15/03/2022"}));
  EXPECT_EQ(RunCLI(withBank({"--offline", "rate", "USD", "15.03.2022"})).status, 1);
}

// Runs at once, each for other days, share one store and lose nothing.
TEST_F(CLITest, RunsAtOnceKeepEveryAnswer) {
  std::vector<std::string> days;
  for (int d = 16; d <= 31; ++d) {
    days.push_back(std::to_string(d) + ".03.2022");
  }
  std::vector<Outcome> outcomes(days.size());
  std::vector<std::thread> runs;
  runs.reserve(days.size());
  for (std::size_t i = 0; i < days.size(); ++i) {
    runs.emplace_back([&, i] { outcomes[i] = RunCLI(withBank({"rate", "EUR", days[i]})); });
  }
  for (auto& run : runs) {
    run.join();
  }
  const std::string euro = "1 EUR = 127,2343 руб. (курс ЦБ РФ на 15.03.2022)\n";
  for (std::size_t i = 0; i < days.size(); ++i) {
    SCOPED_TRACE(days[i]);
    EXPECT_EQ(outcomes[i].out, euro);
    EXPECT_EQ(outcomes[i].err, "");
    const Outcome stored = RunCLI(withBank({"--offline", "rate", "EUR", days[i]}));
    EXPECT_EQ(stored.out, euro);
    EXPECT_EQ(stored.err, "");
  }
  EXPECT_EQ(bank_.Queries().size(), days.size());
}

// The one table of amounts as people write them, which the window's page
// tests read too: the command line reads every text as the window does.
TEST(CLIParseTest, AmountsAsTheWindowReadsThem) {
  std::ifstream in(ZENTORA_AMOUNTS_TABLE, std::ios::binary);
  ASSERT_TRUE(in) << ZENTORA_AMOUNTS_TABLE;
  const nlohmann::json table = nlohmann::json::parse(in);
  const nlohmann::json& cases = table.at("cases");
  ASSERT_GT(cases.size(), 50U);
  for (const nlohmann::json& c : cases) {
    const auto text = c.at(0).get<std::string>();
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto got = detail::parseAmount(text);
    if (c.at(1).is_null()) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_NE(got.error().find("«" + text + "»"), std::string::npos) << got.error();
      continue;
    }
    const auto plain = c.at(1).get<std::string>();
    EXPECT_EQ(detail::normaliseAmount(text), plain);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, std::strtod(plain.c_str(), nullptr));
  }
  // The reason tells the two refusals apart.
  EXPECT_NE(detail::parseAmount("12345678901234567").error().find("больше 15 значащих цифр"),
            std::string::npos);
  EXPECT_NE(detail::parseAmount("1,2,3").error().find("нужно число, например"), std::string::npos);

  // The currency a sign stands for, wherever white space puts it.
  const std::pair<const char*, std::string_view> signs[] = {
      {"$1,234.56", "USD"}, {" € 100", "EUR"}, {"100\u00a0₽", "RUB"}, {"100", ""}, {"", ""}, {"1$0", ""}};
  for (const auto& [text, currency] : signs) {
    EXPECT_EQ(detail::amountSignCurrency(text), currency) << text;
  }
}

// Every form of a date the command line takes, as the service reads dates,
// and the words of each refusal.
TEST(CLIParseTest, DatesInEveryForm) {
  const models::CivilDay today{2024, 11, 9};
  struct Case {
    const char* text;
    std::string want;  // DD.MM.YYYY, or the reason
  };
  const std::string forms = "нужна ДД.ММ.ГГГГ, Д.М.ГГГГ, ГГГГ-ММ-ДД или «сегодня», например 09.11.2024";
  const Case accepted[] = {
      {"09.11.2024", "09.11.2024"},    {"9.11.2024", "09.11.2024"}, {"9.1.2024", "09.01.2024"},
      {"09.1.2024", "09.01.2024"},     {"9.01.2024", "09.01.2024"}, {"2024-11-09", "09.11.2024"},
      {" 2024-01-31\t", "31.01.2024"}, {"29.2.2024", "29.02.2024"}, {"01.07.1992", "01.07.1992"},
      {"сегодня", "09.11.2024"},       {"Сегодня", "09.11.2024"},   {"СЕГОДНЯ", "09.11.2024"},
      {"today", "09.11.2024"},         {"Today", "09.11.2024"},     {"TODAY", "09.11.2024"},
  };
  for (const Case& c : accepted) {
    EXPECT_EQ(detail::normaliseDate(c.text, today), c.want) << c.text;
  }
  const Case refused[] = {
      {"31.02.2024", "Неверная дата «31.02.2024»: дня 31.02.2024 не существует"},
      {"29.2.2023", "Неверная дата «29.2.2023»: дня 29.02.2023 не существует"},
      {"0.1.2024", "Неверная дата «0.1.2024»: дня 00.01.2024 не существует"},
      {"1.13.2024", "Неверная дата «1.13.2024»: месяц 13 вне диапазона"},
      {"2024-00-10", "Неверная дата «2024-00-10»: месяц 0 вне диапазона"},
      {"09.11.24", "Неверная дата «09.11.24»: " + forms},
      {"2024-1-9", "Неверная дата «2024-1-9»: " + forms},
      {"09/11/2024", "Неверная дата «09/11/2024»: " + forms},
      {"09-11-2024", "Неверная дата «09-11-2024»: " + forms},
      {"009.11.2024", "Неверная дата «009.11.2024»: " + forms},
      {"09.11.2024.", "Неверная дата «09.11.2024.»: " + forms},
      {"9..2024", "Неверная дата «9..2024»: " + forms},
      {"+9.11.2024", "Неверная дата «+9.11.2024»: " + forms},
      {"2024-11-09T10:00", "Неверная дата «2024-11-09T10:00»: " + forms},
      {"", "Неверная дата «»: " + forms},
      {"вчера", "Неверная дата «вчера»: " + forms},
      {"сегодня!", "Неверная дата «сегодня!»: " + forms},
  };
  for (const Case& c : refused) {
    const auto got = detail::normaliseDate(c.text, today);
    ASSERT_FALSE(got.has_value()) << c.text << " read as " << *got;
    EXPECT_EQ(got.error(), c.want);
  }
  // Without a day given, today is the computer's.
  EXPECT_EQ(detail::normaliseDate("today"), models::Date::Now(models::Zone::kLocal).Day().Dotted());
  EXPECT_EQ(detail::dayOrToday(""), models::Date::Now(models::Zone::kLocal).Day().Dotted());
  EXPECT_EQ(detail::dayOrToday("15.03.2022"), "15.03.2022");
}

TEST(CLIParseTest, BankAddresses) {
  for (const char* ok : {"https://www.example.ru/scripts/XML_daily.asp", "http://127.0.0.1:8080/x",
                         "http://localhost/x", "http://127.1.2.3/x", "http://[::1]:9/x"}) {
    EXPECT_EQ(detail::bankURLProblem(ok), "") << ok;
  }
  for (const char* bad : {"http://example.com/x", "http://128.0.0.1/x", "http://127.0.0.1.example.com/x",
                          "file:///etc/passwd", "127.0.0.1/x", "http://localhost.example/x",
                          "https://www.example.ru/scripts/XML_daily.asp?date_req=01/01/2020",
                          "https://www.example.ru/scripts/XML_daily.asp#top", "https://www.example.ru/?"}) {
    EXPECT_NE(detail::bankURLProblem(bad), "") << bad;
  }
}

TEST(CLIParseTest, OptionsInBothFormsAnywhere) {
  using Kind = detail::Command::Kind;
  const auto command = [](Kind kind, std::string currency, std::string date) {
    detail::Command c;
    c.kind = kind;
    c.currency = std::move(currency);
    c.date = std::move(date);
    return c;
  };
  detail::Command full = command(Kind::kConvert, "USD", "09.11.2024");
  full.amount = 1234.56;
  full.format = Format::kJSON;
  full.verbose = true;
  full.bankURL = "http://127.0.0.1:9/x";
  full.refDate = "15.03.2022";
  detail::Command dated = command(Kind::kConvert, "JPY", "09.11.2024");
  dated.amount = 625;
  dated.datedLine = true;
  detail::Command negative = command(Kind::kConvert, "EUR", "09.11.2024");
  negative.amount = -5;
  detail::Command dashCurrency = command(Kind::kRate, "-USD", "09.11.2024");
  detail::Command offline = command(Kind::kRate, "USD", "09.11.2024");
  offline.offline = true;
  detail::Command noStore = command(Kind::kConvert, "EUR", "09.11.2024");
  noStore.amount = 10;
  noStore.noStore = true;
  detail::Command csv = command(Kind::kCurrencies, "", "");
  csv.format = Format::kCSV;
  detail::Command csvOfDay = csv;
  csvOfDay.date = "09.11.2024";
  detail::Command csvRu = command(Kind::kCurrencies, "", "");
  csvRu.format = Format::kCSVRu;
  detail::Command jsonTable = command(Kind::kCurrencies, "", "");
  jsonTable.format = Format::kJSON;
  detail::Command history = command(Kind::kHistory, "jpy", "08.11.2024");
  history.toDate = "12.11.2024";
  history.everyDay = true;
  history.format = Format::kCSVRu;
  detail::Command forms = command(Kind::kConvert, "USD", "09.11.2024");
  forms.amount = 1234.56;
  forms.refDate = "15.03.2022";
  detail::Command noDate = command(Kind::kConvert, "EUR", "");
  noDate.amount = 10;
  detail::Command byForms = command(Kind::kHistory, "JPY", "08.11.2024");
  byForms.toDate = "12.11.2024";
  detail::Command list = command(Kind::kConvert, "", "");
  list.file = "-";
  list.format = Format::kCSVRu;
  detail::Command named = command(Kind::kConvert, "", "");
  named.file = "платежи.csv";

  struct Case {
    std::vector<std::string> args;
    detail::Command want;
  };
  const Case cases[] = {
      {{"--json", "-v", "--bank-url", "http://127.0.0.1:9/x", "convert", "1234.56", "USD", "09.11.2024",
        "--ref", "15.03.2022"},
       full},
      {{"convert", "--ref=15.03.2022", "1234.56", "--bank-url=http://127.0.0.1:9/x", "USD", "--verbose",
        "09.11.2024", "--json"},
       full},
      {{"convert", "-5", "EUR", "09.11.2024"}, negative},
      {{"convert", "625", "JPY", "09.11.2024", "--line=dated"}, dated},
      {{"--line", "dated", "convert", "625", "JPY", "09.11.2024"}, dated},
      {{"rate", "--", "-USD", "09.11.2024"}, dashCurrency},
      {{"--offline", "rate", "USD", "09.11.2024"}, offline},
      {{"convert", "10", "--no-store", "EUR", "09.11.2024"}, noStore},
      {{"rate", "USD", "09.11.2024"}, command(Kind::kRate, "USD", "09.11.2024")},
      {{"history", "--every-day", "jpy", "08.11.2024", "--csv=ru", "12.11.2024"}, history},
      {{"--help"}, detail::Command{}},
      {{"rate", "-h"}, command(Kind::kHelp, "", "")},
      {{"-h", "--bogus"}, command(Kind::kHelp, "", "")},
      {{"--version", "rate"}, command(Kind::kVersion, "", "")},
      {{"--json", "--version"}, command(Kind::kVersion, "", "")},
      {{"currencies", "--csv"}, csv},
      {{"currencies", "--csv", "09.11.2024"}, csvOfDay},
      {{"--csv=ru", "currencies"}, csvRu},
      {{"currencies", "--json"}, jsonTable},
      {{"completion-codes"}, command(Kind::kCodes, "", "")},
      // No date: the command's today, filled in when it runs.
      {{"rate", "usd"}, command(Kind::kRate, "usd", "")},
      {{"rate", "USD", "2024-11-09"}, command(Kind::kRate, "USD", "09.11.2024")},
      {{"convert", "1 234,56", "USD", "9.11.2024", "--ref", "2022-03-15"}, forms},
      {{"convert", "$1,234.56", "USD", "--ref=15.3.2022", "09.11.2024"}, forms},
      {{"convert", "10", "EUR"}, noDate},
      {{"currencies", "2024-11-09"}, command(Kind::kCurrencies, "", "09.11.2024")},
      {{"history", "JPY", "8.11.2024", "2024-11-12"}, byForms},
      // A list of payments: "-" is standard input, not an option.
      {{"convert", "--file", "-", "--csv=ru"}, list},
      {{"--csv=ru", "convert", "--file=-"}, list},
      {{"convert", "--file", "платежи.csv"}, named},
      {{"rate", "USD", "Сегодня"}, command(Kind::kRate, "USD", models::Date::Now().Day().Dotted())},
  };
  for (const Case& c : cases) {
    const detail::Parsed got = detail::parseArgs(c.args);
    ASSERT_TRUE(got.command.has_value()) << c.args.size() << " " << got.error;
    EXPECT_EQ(ValueOf(got.command), c.want) << c.args.front() << " ... " << c.args.back();
  }
}

TEST(CLIParseTest, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string dateForms = "нужна ДД.ММ.ГГГГ, Д.М.ГГГГ, ГГГГ-ММ-ДД или «сегодня», например 09.11.2024";
  const Case cases[] = {
      {{}, "Не указана команда (rate, convert, currencies или history)"},
      {{"--json"}, "Не указана команда (rate, convert, currencies или history)"},
      {{"--jsn", "rate", "USD", "09.11.2024"}, "Неизвестный параметр --jsn"},
      {{"--jsn=1", "rate", "USD", "09.11.2024"}, "Неизвестный параметр --jsn"},
      {{"-x", "rate", "USD", "09.11.2024"}, "Неизвестный параметр -x"},
      {{"-vh", "rate", "USD", "09.11.2024"}, "Неизвестный параметр -vh"},
      {{"--json", "rate", "USD", "09.11.2024", "--json"}, "Параметр --json указан дважды"},
      {{"-v", "--verbose", "rate", "USD", "09.11.2024"}, "Параметр --verbose указан дважды"},
      {{"--bank-url=http://127.0.0.1/a", "--bank-url", "http://127.0.0.1/a", "rate", "USD", "09.11.2024"},
       "Параметр --bank-url указан дважды"},
      {{"convert", "1", "USD", "09.11.2024", "--ref", "01.01.2020", "--ref=02.01.2020"},
       "Параметр --ref указан дважды"},
      {{"--json=yes", "rate", "USD", "09.11.2024"}, "Параметр --json не принимает значения"},
      {{"convert", "1", "USD", "09.11.2024", "--ref"}, "После --ref нужна дата, например --ref 15.03.2022"},
      {{"convert", "1", "USD", "09.11.2024", "--ref="}, "После --ref нужна дата, например --ref 15.03.2022"},
      {{"convert", "1", "USD", "09.11.2024", "--ref", "--json"},
       "После --ref нужна дата, например --ref 15.03.2022"},
      {{"convert", "1", "USD", "09.11.2024", "--ref", ""},
       "После --ref нужна дата, например --ref 15.03.2022"},
      {{"convert", "1", "USD", "--ref", "15.3.22"}, "Неверная дата «15.3.22»: " + dateForms},
      {{"rate", "USD", "09.11.2024", "--bank-url"}, "После --bank-url нужен адрес"},
      {{"--bank-url", "--json", "rate", "USD", "09.11.2024"}, "После --bank-url нужен адрес"},
      {{"--bank-url", "ftp://127.0.0.1/x", "rate", "USD"},
       "Параметр --bank-url: адрес должен начинаться с https:// (http допускается только для адресов этого "
       "компьютера)"},
      {{"rate", "USD", "09.11.2024", "--ref", "01.01.2020"}, "Параметр --ref относится только к convert"},
      {{"swap", "USD"}, "Неизвестная команда swap (нужна rate, convert, currencies или history)"},
      {{"rate"}, "Команде rate нужны ВАЛЮТА и, если не на сегодня, ДАТА: например, rate USD 09.11.2024"},
      {{"rate", "USD", "09.11.2024", "10.11.2024"},
       "Команде rate нужны ВАЛЮТА и, если не на сегодня, ДАТА: например, rate USD 09.11.2024"},
      {{"convert", "1"},
       "Команде convert нужны СУММА, ВАЛЮТА и, если не на сегодня, ДАТА: например, convert 1234,56 USD "
       "09.11.2024"},
      {{"currencies", "09.11.2024", "10.11.2024"},
       "Команде currencies нужна не больше чем одна ДАТА: например, currencies 09.11.2024"},
      {{"history", "USD", "01.04.2024"},
       "Команде history нужны ВАЛЮТА, НАЧАЛО и КОНЕЦ периода: например, history USD 01.04.2024 30.04.2024"},
      {{"rate", "USD", "31.04.2024"}, "Неверная дата «31.04.2024»: дня 31.04.2024 не существует"},
      {{"currencies", "2024/11/09"}, "Неверная дата «2024/11/09»: " + dateForms},
      {{"history", "USD", "завтра", "30.04.2024"}, "Неверная дата «завтра»: " + dateForms},
      {{"history", "USD", "01.04.2024", "30.4.24"}, "Неверная дата «30.4.24»: " + dateForms},
      {{"convert", "1.2.3", "USD"},
       "Неверная сумма «1.2.3»: нужно число, например 1234,56, 1 234.56 или $1,234.56"},
      {{"convert", "$100", "EUR", "09.11.2024"},
       "Сумма «$100» указана в USD, а валюта — EUR: уберите знак или укажите USD"},
      {{"convert", "100 €", "usd"}, "Сумма «100 €» указана в EUR, а валюта — usd: уберите знак или укажите EUR"},
      {{"--csv", "rate", "USD", "09.11.2024"},
       "Параметр --csv относится только к currencies, history и convert --file"},
      {{"--csv=ru", "convert", "1", "USD", "09.11.2024"},
       "Параметр --csv относится только к currencies, history и convert --file"},
      {{"convert", "--file", "-", "1", "USD"},
       "С --file сумма, валюта и дата берутся из файла, а в строке лишнее: 1"},
      {{"convert", "--file", "a.csv", "--ref", "15.03.2022"},
       "Параметр --ref не сочетается с --file: в файле у каждого платежа своя дата"},
      {{"convert", "--file"}, "После --file нужен файл платежей или «-» (стандартный ввод)"},
      {{"rate", "USD", "--file", "a.csv"}, "Параметр --file относится только к convert"},
      {{"currencies", "--csv=RU"},
       "Параметра --csv=RU нет: есть только --csv (запятая, точка, даты ГГГГ-ММ-ДД) и --csv=ru"},
      {{"currencies", "--csv=ru", "--json"},
       "Параметры --json и --csv вместе не имеют смысла: выберите один формат"},
      {{"currencies", "--csv", "--csv=ru"}, "Параметр --csv указан дважды"},
      {{"currencies", "--csv", "ru"},
       "Параметр --csv ru: CSV для русских электронных таблиц пишется слитно, --csv=ru"},
      {{"currencies", "--ref", "09.11.2024"}, "Параметр --ref относится только к convert"},
      {{"--offline", "rate", "USD", "09.11.2024", "--no-store"},
       "Параметры --offline и --no-store вместе не имеют смысла: без сети курсы берутся только из "
       "сохранённых"},
      {{"--offline=1", "rate", "USD", "09.11.2024"}, "Параметр --offline не принимает значения"},
      {{"--no-store", "--no-store", "rate", "USD", "09.11.2024"}, "Параметр --no-store указан дважды"},
      {{"convert", "1", "USD", "09.11.2024", "--line=Dated"},
       "Параметра --line=Dated нет: есть только --line=plain (строка для документов) и --line=dated (с "
       "датой курса)"},
      {{"convert", "1", "USD", "09.11.2024", "--line"}, "После --line нужен вид строки: plain или dated"},
      {{"rate", "USD", "09.11.2024", "--line=dated"}, "Параметр --line относится только к convert"},
  };
  for (const Case& c : cases) {
    const detail::Parsed got = detail::parseArgs(c.args);
    EXPECT_FALSE(got.command.has_value()) << c.error;
    EXPECT_EQ(got.error, c.error);
  }
}

}  // namespace
}  // namespace zentora::cli

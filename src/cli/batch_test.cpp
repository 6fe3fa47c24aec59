// convert --file: the reader of payment files on the bytes people's programs
// write, and the whole program on real files against a local stand-in for
// the bank.
#include "cli/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/bank_server.h"
#include "cli/testing/run_cli.h"
#include "store/testing/store_testing.h"

namespace zentora::cli {
namespace {

using app::testing::BankServer;
using detail::PaymentReader;
using detail::PaymentRecord;
using testing::Outcome;
using testing::RunCLI;
using namespace std::string_literals;

// The path of the folder with the sample files, set by the build as a macro. It is used without a
// trailing slash; fileBytes and BatchTest::file put one in.
const std::string kPayments = ZENTORA_PAYMENTS_TESTDATA;

// What one reader gave from its first record to its end or failure. Records read before a failure
// stay in the list, so a test can check both how far the reader got and why it stopped. An empty
// failure means the end was reached.
struct Read {
  std::vector<PaymentRecord> records;
  std::string failure;
  char separator = 0;
};

// Calls Next until it gives an error or nullopt, the two ways a reading ends. The bytes are held
// in a string stream that lives as long as the reader, since the reader keeps only a reference to
// it.
Read readAll(const std::string& bytes) {
  std::istringstream in(bytes);
  PaymentReader reader(in);
  Read got;
  while (true) {
    auto next = reader.Next();
    if (!next) {
      got.failure = next.error();
      break;
    }
    auto& record = *next;
    if (!record) {
      break;
    }
    // The record is moved out of next, which is a new object on each turn of the loop.
    got.records.push_back(std::move(*record));
  }
  // Asked only after the loop, because the separator is ';' until the first record has decided it.
  got.separator = reader.Separator();
  return got;
}

// Binary mode hands over the line ends as they are stored, which the reader's own handling of CRLF
// needs. A file that can't be opened gives an empty string, so a wrong name shows up as missing
// records in the test.
std::string fileBytes(const std::string& name) {
  std::ifstream in(kPayments + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Cells = std::vector<std::string>;
// A record as a test expects it. The line is the one the record starts on, which differs from its
// place in the list once blank lines or quoted line breaks come before it.
struct Line {
  std::size_t line;
  Cells cells;
};

// Compares a whole reading that should have gone well: no failure and no row marked with a
// problem. The size is asserted first because the loop indexes both lists by the expected one; a
// failed assert leaves this function only, and the calling test goes on.
void expectRecords(const Read& got, const std::vector<Line>& want) {
  EXPECT_EQ(got.failure, "");
  ASSERT_EQ(got.records.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.records[i].line, want[i].line);
    EXPECT_EQ(got.records[i].cells, want[i].cells);
    EXPECT_EQ(got.records[i].problem, "");
  }
}

// Each case gives the bytes of a small file, the separator the reader must find and the records it
// must give, with their line numbers.
TEST(PaymentReaderTest, RecordsAsProgramsWriteThem) {
  struct Case {
    const char* what;
    std::string bytes;
    char separator;
    std::vector<Line> records;
  };
  const Case cases[] = {
      {"semicolons, CRLF, blank lines and rows of empty cells skipped but counted",
       "Дата;Сумма;Валюта\r\n\r\n09.11.2024;1,5;USD\r\n;;\r\n10.11.2024;2;EUR",
       ';',
       {{1, {"Дата", "Сумма", "Валюта"}},
        {3, {"09.11.2024", "1,5", "USD"}},
        {5, {"10.11.2024", "2", "EUR"}}}},
      {"quotes: separators, doubled quotes, a line break inside; the next row's line after it",
       "date,amount,currency,note\n09.11.2024,\"1,234.56\",USD,\"say \"\"hi\"\",\nthen go\"\n"
       "09.11.2024,1,EUR,\"\"\n",
       ',',
       {{1, {"date", "amount", "currency", "note"}},
        {2, {"09.11.2024", "1,234.56", "USD", "say \"hi\",\nthen go"}},
        {4, {"09.11.2024", "1", "EUR", ""}}}},
      {"tabs; a lone CR ends a line",
       "Дата\tСумма\tВалюта\r09.11.2024\t1 234,56\tUSD\r",
       '\t',
       {{1, {"Дата", "Сумма", "Валюта"}}, {2, {"09.11.2024", "1 234,56", "USD"}}}},
      {"the byte order mark is no part of the first name",
       "\xEF\xBB\xBF"
       "Валюта,Дата,Сумма\n",
       ',',
       {{1, {"Валюта", "Дата", "Сумма"}}}},
      {"semicolons beat the decimal commas of a row without header",
       "09.11.2024;1234,56;USD\n",
       ';',
       {{1, {"09.11.2024", "1234,56", "USD"}}}},
      {"windows-1251 text, decided by the first bytes that are not ASCII",
       "date;amount;currency;note\n09.11.2024;1;USD;\xCE\xEF\xEB\xE0\xF2\xE0 \xB9 5 "
       "\xAB\xF1\xEA\xEB\xE0\xE4\xBB\n",
       ';',
       {{1, {"date", "amount", "currency", "note"}}, {2, {"09.11.2024", "1", "USD", "Оплата № 5 «склад»"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read got = readAll(c.bytes);
    EXPECT_EQ(got.separator, c.separator);
    expectRecords(got, c.records);
  }
}

TEST(PaymentReaderTest, ARussianSpreadsheetsFileReadsAsItsUtf8Twin) {
  // What a Russian spreadsheet saves as CSV: windows-1251, semicolons, CRLF,
  // decimal comma, no-break spaces between digit groups, no byte order mark.
  const Read got = readAll(fileBytes("spreadsheet-ru.csv"));
  EXPECT_EQ(got.separator, ';');
  // The reader hands cells over unchanged: the no-break spaces in the amounts and the lower-case
  // "usd" are still there, and it is for later steps to understand them. The semicolon inside
  // "Поставка; партия 2" must not split the cell.
  expectRecords(got, {{1, {"Дата", "Сумма", "Валюта", "Назначение платежа"}},
                      {2, {"09.11.2024", "1\u00A0234,56", "USD", "Оплата по счёту № 15"}},
                      {3, {"10.11.2024", "100,00", "EUR", "Аренда «Склад»"}},
                      {4, {"15.03.2022", "0,10", "usd", "Комиссия"}},
                      {5, {"11.11.2024", "10\u00A0000", "JPY", "Поставка; партия 2"}},
                      {6, {"16.03.2022", "250", "RUB", "Ёлки"}}});
}

TEST(PaymentReaderTest, TheFirstBytesDecideTheEncodingAndABrokenRowLaterIsMarked) {
  // Not UTF-8 near the start: the file is windows-1251 ("Оплата" in it, then 0xFF 0xFE: "яю").
  const Read small = readAll(
      "date,amount,currency,note\n09.11.2024,1,USD,\xCE\xEF\xEB\xE0\xF2\xE0\n"
      "09.11.2024,2,USD,\xFF\xFE\n");
  // The header counts as a record here, since the reader does not tell it from a payment;
  // findColumns does that.
  ASSERT_EQ(small.records.size(), 3U);
  EXPECT_EQ(small.records[1].cells[3], "Оплата");
  EXPECT_EQ(small.records[2].cells[3], "яю");
  EXPECT_EQ(small.records[2].problem, "");

  // UTF-8 for as far as the start was looked at: a row far below that is not
  // UTF-8 is marked (and shown with replacement characters), the others stand.
  std::string bytes = "date,amount,currency,note\n";
  // A row is 30 bytes (17 of ASCII, 12 for the six Cyrillic letters, one line end), so 3000 of
  // them put about 90,000 bytes before the broken row. With fewer rows the broken bytes could fall
  // into the part that decides the encoding, and the whole file would be read as windows-1251.
  for (int i = 0; i < 3000; ++i) {
    bytes += "09.11.2024,1,USD,Оплата\n";
  }
  bytes += "09.11.2024,2,USD,\xFF\xFE\n09.11.2024,3,USD,Оплата\n";
  const Read large = readAll(bytes);
  // The header, 3000 good rows, the broken one and one more after it: a broken row is marked and
  // does not end the reading.
  ASSERT_EQ(large.records.size(), 3003U);
  EXPECT_EQ(large.records[3000].cells[3], "Оплата");
  EXPECT_EQ(large.records[3001].line, 3002U);
  EXPECT_NE(large.records[3001].problem, "");
  // One replacement character stands for each of the two broken bytes, so the row can still be
  // shown to the user.
  EXPECT_EQ(large.records[3001].cells[3], "\uFFFD\uFFFD");
  EXPECT_EQ(large.records[3002].problem, "");
  EXPECT_EQ(large.records[3002].cells[3], "Оплата");
}

// The number of records before the refusal matters as much as its reason: it shows whether the
// reader noticed the trouble at the start or only when it came to it.
TEST(PaymentReaderTest, WhatIsNoTableIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;  // part of it
    std::size_t recordsBefore;
  };
  // A NUL near the start refuses the file before even the header is given, while one after 70,000
  // line ends comes when two records are already out. The unclosed quote runs for 70,000 bytes,
  // over the 65,536 a record may have, after the header was read. The first literal is split after
  // \x7F because E is a hex digit and would join the escape, and its s suffix keeps the NUL bytes
  // in the string.
  const Case cases[] = {
      {"a NUL byte near the start",
       "date,amount,currency\n09.11.2024,1,USD\n\x7F"
       "ELF\0\0"s,
       "двоичный", 0},
      {"a NUL byte far below",
       "date,amount,currency\n" + std::string(4000, '\n') + "09.11.2024,1,USD\n" + std::string(70000, '\n') +
           std::string{'\x7F', 'E', 'L', 'F', '\0', '\0'},
       "двоичный", 2},
      {"UTF-16",
       std::string{'\xFF', '\xFE', 'd', '\0', 'a', '\0'},
       "UTF-16", 0},
      {"an unclosed quote", "date,amount,currency\n\"" + std::string(70000, 'x'), "строка 2 длиннее 64 КиБ",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read got = readAll(c.bytes);
    EXPECT_NE(got.failure.find(c.reason), std::string::npos) << got.failure;
    EXPECT_EQ(got.records.size(), c.recordsBefore);
  }
}

TEST(FindColumnsTest, HeaderInAnyCaseAndOrderOrNone) {
  // Names are matched without regard to case, to blanks around them or to a byte order mark left
  // in front, and Russian and English names may be mixed in one header.
  const auto named = detail::findColumns({" ВАЛЮТА ", "Note", "\uFEFFдата", "Amount", ""});
  ASSERT_TRUE(named.has_value());
  EXPECT_TRUE(named->header);
  EXPECT_EQ(named->date, 2U);
  EXPECT_EQ(named->amount, 3U);
  EXPECT_EQ(named->currency, 0U);
  // Carried columns keep the file's order and their index in it, and a column with an empty name
  // is kept too.
  EXPECT_EQ(named->carried, (std::vector<std::pair<std::size_t, std::string>>{{1, "Note"}, {4, ""}}));

  const auto none = detail::findColumns({"09.11.2024", "1", "USD", "счёт 5"});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->header);
  // Without a header the fourth cell is data, so the column is carried with an empty name and not
  // as "счёт 5".
  EXPECT_EQ(none->carried, (std::vector<std::pair<std::size_t, std::string>>{{3, ""}}));

  struct Refused {
    std::vector<std::string> first;
    std::string reason;
  };
  // A header that has some of the names is told which one is missing or doubled, whereas a row
  // with none of them is not taken for a header at all. The doubled case pairs "date" with "Дата":
  // both languages name the same column. The last row has two cells, as "100 USD" is not split at
  // the blank.
  const Refused refused[] = {
      {{"Дата", "Сумма", "Примечание"}, "в заголовке нет столбца «Валюта» (currency)"},
      {{"date", "amount", "currency", "Дата"}, "столбец «Дата» (date) назван в заголовке дважды"},
      {{"Name", "Sum", "Cur"},
       "в первой строке нет ни платежа, ни заголовка со столбцами «Дата», «Сумма», «Валюта» (date, amount, "
       "currency)"},
      {{"09.11.2024", "100 USD"},
       "в первой строке меньше трёх столбцов: нужны дата, сумма и валюта через запятую, точку с запятой или "
       "табуляцию"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.reason);
    const auto got = detail::findColumns(r.first);
    // Asserted and not just expected, because error() may be read only when there is no value.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), r.reason);
  }
}

// The program as a user runs it, with the rates kept in a folder of the test's own.
class BatchTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so home_ already has its path. Each test has its
  // own fixture, and its variables replace those of the test before, so no rates kept by one test
  // can answer another.
  BatchTest() {
    for (const char* name : {"XDG_CACHE_HOME", "LOCALAPPDATA"}) {
      ::setenv(name, home_.path().string().c_str(), 1);  // NOLINT(concurrency-mt-unsafe): before any run
    }
  }
  // Puts the address of the local server before the arguments, so that the program asks it and not
  // the real bank. The offline test calls RunCLI itself and goes without it.
  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--bank-url", bank_.ServiceURL()});
    return RunCLI(args);
  }
  static std::string file(const std::string& name) { return kPayments + "/" + name; }

  store::testing::TempDir home_;
  BankServer bank_;
};

// Splits at '\n' only, so the '\r' of a CRLF line end stays on the line, and the CSV test counts
// on that. A line end at the very end of the text adds no empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

TEST_F(BatchTest, EveryRowInOrderWithTotalsAndEachDayFetchedOnce) {
  const Outcome got = run({"convert", "--file", file("spreadsheet-ru.csv"), "--json"});
  // Taken right after the first run: the runs further down use the same server, and their requests
  // must not get into this list.
  std::vector<std::string> queries = bank_.Queries();
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  const auto json = nlohmann::json::parse(got.out);
  const auto& rows = json.at("rows");
  ASSERT_EQ(rows.size(), 5U);
  struct Want {
    const char* date;
    const char* currency;
    const char* amount;
    const char* rateDate;
    int nominal;
    const char* rate;
    const char* rub;
    const char* result;
    const char* note;
  };
  // The ruble sums are rounded to kopecks row by row: 1234.56 × 97.8335 is 120781.32576 and gives
  // 120781.33. For JPY the rate is for 100 units, so 10000 × 63.8808 / 100 is 6388.08. The
  // payments of 10 and 11 November have a rate dated the 9th, so rateDate can be earlier than
  // date.
  const Want want[] = {
      {"2024-11-09", "USD", "1234.56", "2024-11-09", 1, "97.8335", "120781.33",
       "120 781,33 руб. ($1 234,56 по курсу 97,8335)", "Оплата по счёту № 15"},
      {"2024-11-10", "EUR", "100.00", "2024-11-09", 1, "105.4510", "10545.10",
       "10 545,10 руб. (€100,00 по курсу 105,4510)", "Аренда «Склад»"},
      {"2022-03-15", "USD", "0.10", "2022-03-15", 1, "115.1963", "11.52",
       "11,52 руб. ($0,10 по курсу 115,1963)", "Комиссия"},
      {"2024-11-11", "JPY", "10000.00", "2024-11-09", 100, "63.8808", "6388.08",
       "6 388,08 руб. (10 000,00 JPY по курсу 63,8808 за 100 JPY)", "Поставка; партия 2"},
      {"2022-03-16", "RUB", "250.00", "2022-03-16", 1, "1", "250.00", "250,00 руб.", "Ёлки"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& r = rows[i];
    const Want& w = want[i];
    EXPECT_EQ(r.at("date"), w.date);
    EXPECT_EQ(r.at("currency"), w.currency);
    EXPECT_EQ(r.at("amount"), w.amount);
    EXPECT_EQ(r.at("rateDate"), w.rateDate);
    EXPECT_EQ(r.at("nominal"), w.nominal);
    EXPECT_EQ(r.at("rate"), w.rate);
    EXPECT_EQ(r.at("rub"), w.rub);
    EXPECT_EQ(r.at("Назначение платежа"), w.note);
    EXPECT_TRUE(r.at("error").is_null());
    if (i < 4) {
      EXPECT_EQ(r.at("result"), w.result);
    }
  }
  // The same line as `convert` prints for the same payment.
  const Outcome single = run({"convert", "10000", "JPY", "11.11.2024"});
  EXPECT_EQ(lines(single.out).at(0), rows[3].at("result").get<std::string>());
  // With --line=dated every row's line names the bank and the day of the rate, as convert's does.
  const Outcome dated = run({"convert", "--file", file("spreadsheet-ru.csv"), "--json", "--line=dated"});
  ASSERT_EQ(dated.status, 0) << dated.err;
  const auto datedRows = nlohmann::json::parse(dated.out).at("rows");
  EXPECT_EQ(datedRows.at(0).at("result"), "120 781,33 руб. ($1 234,56 по курсу ЦБ РФ 97,8335 на 09.11.2024)");
  const Outcome singleDated = run({"convert", "10000", "JPY", "11.11.2024", "--line=dated"});
  EXPECT_EQ(lines(singleDated.out).at(0), datedRows.at(3).at("result").get<std::string>());

  // The totals add up the rounded rows, and the currencies are sorted by code. For USD, 1234.56 +
  // 0.10 is 1234.66 and 120781.33 + 11.52 is 120792.85.
  EXPECT_EQ(json.at("totals"),
            nlohmann::json::parse(R"({"rub":"137976.03","currencies":[)"
                                  R"({"currency":"EUR","amount":"100.00","rub":"10545.10"},)"
                                  R"({"currency":"JPY","amount":"10000.00","rub":"6388.08"},)"
                                  R"({"currency":"RUB","amount":"250.00","rub":"250.00"},)"
                                  R"({"currency":"USD","amount":"1234.66","rub":"120792.85"}],)"
                                  R"("rows":5,"failed":0})"));
  // Four days with a rate to look up, each asked for once; rubles ask for nothing.
  std::ranges::sort(queries);
  // Several downloads may run at once, so requests arrive in no fixed order and are sorted before
  // the comparison. They are sorted as text, day first, which puts 15/03/2022 last.
  EXPECT_EQ(queries, (std::vector<std::string>{"09/11/2024", "10/11/2024", "11/11/2024", "15/03/2022"}));
}

// One bad row must not stop the list: the rows after it are still converted, each failed row
// appears in the output and on standard error, and the exit status is 1 although some rows went
// well.
TEST_F(BatchTest, ABadRowKeepsItsPlaceWithItsReasonAndLineNumber) {
  const Outcome got = run({"convert", "--file=" + file("bad-rows.csv"), "--json"});
  EXPECT_EQ(got.status, 1);
  struct Want {
    std::size_t line;
    const char* note;
    std::string error;  // empty: converted
  };
  const Want want[] = {
      {2, "ok", ""},
      {3, "no such day", "Неверная дата «31.02.2024»: дня 31.02.2024 не существует"},
      {4, "not a number", "Неверная сумма «abc»: нужно число, например 1234,56, 1 234.56 или $1,234.56"},
      {5, "not listed",
       "ЦБ РФ не публиковал курс XYZ на 09.11.2024. Валюты с курсами на эту дату: zentora-cli currencies "
       "09.11.2024"},
      {6, "not a code", "Неподдерживаемая валюта: доллар"},
      {7, "no document", "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      {9, "no amount", "Нет суммы"},
      {10, nullptr, "Нет валюты"},
      {11, "zero", "Сумма должна быть положительным числом"},
      {12, "future", "Дата не может быть в будущем"},
      {13, "two\nlines", ""},
      {15, "x", "В строке 5 столбцов, а в заголовке 4"},
      {16, "no date", "Нет даты"},
      {17, "last", ""},
  };
  const auto rows = nlohmann::json::parse(got.out).at("rows");
  ASSERT_EQ(rows.size(), std::size(want));
  std::vector<std::string> expectedErr;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(w.line);
    // A null pointer can't be compared as text, so this case is checked apart.
    if (w.note == nullptr) {
      EXPECT_TRUE(rows[i].at("note").is_null());
    } else {
      EXPECT_EQ(rows[i].at("note"), w.note);
    }
    if (w.error.empty()) {
      EXPECT_TRUE(rows[i].at("error").is_null());
      EXPECT_TRUE(rows[i].at("rub").is_string());
    } else {
      EXPECT_EQ(rows[i].at("error"), w.error);
      EXPECT_TRUE(rows[i].at("rub").is_null());
      // Collected in the order of the rows, so the comparison below also checks that messages come
      // in the order of the file.
      expectedErr.push_back("zentora-cli: Строка " + std::to_string(w.line) + ": " + w.error);
    }
  }
  // Only as many lines as there are failed rows are compared; more may follow them. The size is
  // asserted first because resize would fill a list that is too short with empty strings.
  std::vector<std::string> errLines = lines(got.err);
  ASSERT_GE(errLines.size(), expectedErr.size());
  errLines.resize(expectedErr.size());
  EXPECT_EQ(errLines, expectedErr);
  EXPECT_EQ(nlohmann::json::parse(got.out).at("totals").at("failed"), 11);
}

TEST_F(BatchTest, TotalsAreExactWhereSummingFloatsIsOff) {
  // These four sums of rubles add up to ...,44; added as doubles they make ...,45.
  const Outcome json = run({"convert", "--file", file("exact-totals.csv"), "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const auto totals = nlohmann::json::parse(json.out).at("totals");
  EXPECT_EQ(totals.at("rub"), "26647773581356.44");
  // The list is in rubles alone, so the amount in the currency and the sum in rubles are the same
  // number.
  EXPECT_EQ(totals.at("currencies").at(0).at("amount"), "26647773581356.44");

  const Outcome csv = run({"convert", "--file", file("exact-totals.csv"), "--csv=ru"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> got = lines(csv.out);
  ASSERT_GE(got.size(), 2U);
  // The currency's total comes before the grand total, which leaves the currency and the amount
  // empty because amounts of different currencies can't be added. Both lines fill all nine
  // columns, and the '\r' is half of the CRLF line end.
  EXPECT_EQ(got[got.size() - 2], "Итого;RUB;26647773581356,44;;;;26647773581356,44;;\r");
  EXPECT_EQ(got.back(), "Итого;;;;;;26647773581356,44;;\r");
}

TEST_F(BatchTest, TheHumanTableAndItsTotals) {
  const Outcome got = run({"convert", "--file", file("no-header.csv")});
  EXPECT_EQ(got.status, 0) << got.err;
  // A carried column without a name is shown by its number counted from 1, so index 3 is "Столбец
  // 4". The third payment has no such cell, and its line ends without padding. Totals are sorted
  // by code, EUR before USD, though a USD row comes first; 9 783,35 + 11 519,63 is 21 302,98.
  EXPECT_EQ(
      got.out,
      "Дата        Валюта   Сумма  Дата курса  Номинал      Курс      Рубли  Строка для документов"
      "                       Столбец 4  Ошибка\n"
      "09.11.2024  USD     100,00  09.11.2024        1   97,8335   9 783,35  9 783,35 руб. ($100,00 по "
      "курсу 97,8335)    первый\n"
      "15.03.2022  USD     100,00  15.03.2022        1  115,1963  11 519,63  11 519,63 руб. ($100,00 по "
      "курсу 115,1963)  второй\n"
      "09.11.2024  EUR     100,00  09.11.2024        1  105,4510  10 545,10  10 545,10 руб. (€100,00 по "
      "курсу 105,4510)\n"
      "Итого       EUR     100,00                                 10 545,10\n"
      "Итого       USD     200,00                                 21 302,98\n"
      "Итого                                                      31 848,08\n");
  // Two days, each asked for once, though one has two rows.
  EXPECT_EQ(bank_.Queries().size(), 2U);
}

TEST_F(BatchTest, OfflineRowsFailAndSayHowToFetch) {
  const Outcome got = RunCLI({"--offline", "convert", "--file", file("no-header.csv"), "--csv"});
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(got.err.find("zentora-cli: Строка 1: Курс на эту дату не сохранён, а загрузка из сети отключена"),
            std::string::npos)
      << got.err;
  EXPECT_NE(got.err.find("без --offline"), std::string::npos) << got.err;
  // Every row is still there, with its reason.
  EXPECT_EQ(lines(got.out).size(), 1U + 3U + 1U);
}

TEST_F(BatchTest, AFileThatIsNoListIsRefusedWithTheReason) {
  const std::filesystem::path dir = home_.path();
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned.
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    std::string err;  // part of it
  };
  // The files are written while this array is built, before the first run. The binary case gives
  // its length, 16, because a string made from the literal alone would end at the first NUL.
  const Case cases[] = {
      {(dir / "нет-такого.csv").string(), "Не удалось открыть файл «" + (dir / "нет-такого.csv").string()},
      {dir.string(), "это папка"},
      {write("empty.csv", "\r\n\r\n"), "в нём нет ни одной строки"},
      {write("header.csv", "Дата;Сумма;Валюта\r\n"), "в нём только заголовок, платежей нет"},
      {write("binary.csv", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)), "двоичный файл"},
      {write("words.csv", "Имя;Фамилия;Отчество\r\n"), "нет ни платежа, ни заголовка"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome got = run({"convert", "--file", c.path});
    // The command line itself is well formed, so the status is 1 and not the 2 of a usage error.
    // Standard output stays empty: the file is refused before a header or an opening bracket is
    // written.
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
    EXPECT_TRUE(got.err.starts_with("zentora-cli: ")) << got.err;
  }
  // Checked after all the cases: none of these files may lead to a request to the bank.
  EXPECT_TRUE(bank_.Queries().empty());
}

}  // namespace
}  // namespace zentora::cli

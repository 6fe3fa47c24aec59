// The output formats as a program reading them sees them: exact digits, the
// separators of each format, quoting, and the columns of the human table.
#include "cli/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace zentora::cli {
namespace {

Table sample() {
  Table t;
  t.columns = {
      {"Код", "code"}, {"Название", "name"}, {"Дата", "date"}, {"Номинал", "nominal"}, {"Курс", "value"}};
  t.rows = {
      {Cell::Text("JPY"), Cell::Text("Японских иен"), Cell::Day({2024, 11, 9}), Cell::Integer(100),
       Cell::Decimal({"612345", 4})},
      {Cell::Text("X\"Y"), Cell::Text("a, b; c\nd"), Cell::Empty(), Cell::Integer(10000),
       Cell::Decimal({"12345678", 4}, true)},
  };
  return t;
}

std::string written(Format format, const Table& table) {
  std::ostringstream out;
  WriteTable(out, format, table);
  return out.str();
}

TEST(OutputTest, CellsInEachFormat) {
  struct Case {
    Cell cell;
    const char* table;
    const char* json;
    const char* csv;
    const char* csvRu;
  };
  const Case cases[] = {
      {Cell::Decimal({"612345", 4}), "61,2345", "61.2345", "61.2345", "61,2345"},
      // Trailing zeros are the bank's digits and stay.
      {Cell::Decimal({"1054510", 4}), "105,4510", "105.4510", "105.4510", "105,4510"},
      {Cell::Decimal({"402972", 8}), "0,00402972", "0.00402972", "0.00402972", "0,00402972"},
      {Cell::Decimal({"123456789", 2}), "1 234 567,89", "1234567.89", "1234567.89", "1234567,89"},
      {Cell::Decimal({"5", 1}, true), "-0,5", "-0.5", "-0.5", "-0,5"},
      {Cell::Decimal({"0", 4}, true), "0,0000", "0.0000", "0.0000", "0,0000"},
      {Cell::Integer(10000), "10 000", "10000", "10000", "10000"},
      {Cell::Integer(-1234), "-1 234", "-1234", "-1234", "-1234"},
      {Cell::Day({2024, 1, 9}), "09.01.2024", "2024-01-09", "2024-01-09", "09.01.2024"},
      {Cell::Text("Доллар США"), "Доллар США", "Доллар США", "Доллар США", "Доллар США"},
      {Cell::Empty(), "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(CellText(c.cell, Format::kTable), c.table);
    EXPECT_EQ(CellText(c.cell, Format::kJSON), c.json);
    EXPECT_EQ(CellText(c.cell, Format::kCSV), c.csv);
    EXPECT_EQ(CellText(c.cell, Format::kCSVRu), c.csvRu);
  }
}

TEST(OutputTest, HumanTableAlignsByCharactersNotBytes) {
  // Cyrillic letters are two bytes each; numbers go to the right; a line
  // break in a text would tear the row apart.
  EXPECT_EQ(written(Format::kTable, sample()),
            "Код  Название      Дата        Номинал         Курс\n"
            "JPY  Японских иен  09.11.2024      100      61,2345\n"
            "X\"Y  a, b; c\\nd                 10 000  -1 234,5678\n");
}

// Characters a terminal gives a column each, as the table counts them.
std::size_t chars(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// The bank's names reach a terminal through the table: whatever could drive
// the terminal (an escape sequence, C1's CSI, DEL), turn the row around (bidi
// marks, embeddings, overrides and isolates) or hide in it (zero-width
// characters) shows as the escape a message would show, and the columns stay
// aligned on the escapes.
TEST(OutputTest, HumanTableShowsControlsAsEscapes) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"\x1b[31mКрасный\x1b[0m", R"(\x1b[31mКрасный\x1b[0m)"},
      {"\xc2\x9b"
       "2J",
       R"(\u009b2J)"},
      {"Удалить\x7f\x08", R"(Удалить\x7f\b)"},
      {"\u202eСША", R"(\u202eСША)"},
      {"\u202a\u202b\u202c\u202d", R"(\u202a\u202b\u202c\u202d)"},
      {"\u2066a\u2067b\u2068c\u2069", R"(\u2066a\u2067b\u2068c\u2069)"},
      {"\u200e\u200f\u061c", R"(\u200e\u200f\u061c)"},
      {"Дол\u200bлар\u2060\ufeff", R"(Дол\u200bлар\u2060\ufeff)"},
      {"a\\b", R"(a\\b)"},  // so that an escape shown is never the bank's own text
      {"«Рога и копыта» \"ООО\"", "«Рога и копыта» \"ООО\""},
      {"Доллар США", "Доллар США"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Table t{{{"Название", "name"}, {"Курс", "value"}},
                  {{Cell::Text(c.name), Cell::Decimal({"9781", 2})}, {Cell::Text("x"), Cell::Decimal({"5", 1})}}};
    const std::string shown = c.shown;
    const std::size_t w = std::max<std::size_t>(chars("Название"), chars(shown));
    const auto pad = [&](std::string_view text) { return std::string(w - chars(text), ' '); };
    EXPECT_EQ(written(Format::kTable, t), "Название" + pad("Название") + "   Курс\n" + shown + pad(shown) +
                                              "  97,81\n" + "x" + pad("x") + "    0,5\n");
  }
}

TEST(OutputTest, CSVQuotesWhatWouldSplitAField) {
  EXPECT_EQ(written(Format::kCSV, sample()),
            "code,name,date,nominal,value\r\n"
            "JPY,Японских иен,2024-11-09,100,61.2345\r\n"
            "\"X\"\"Y\",\"a, b; c\nd\",,10000,-1234.5678\r\n");
  EXPECT_EQ(written(Format::kCSVRu, sample()),
            "\xEF\xBB\xBF"
            "Код;Название;Дата;Номинал;Курс\r\n"
            "JPY;Японских иен;09.11.2024;100;61,2345\r\n"
            "\"X\"\"Y\";\"a, b; c\nd\";;10000;-1234,5678\r\n");
}

// A spreadsheet opened with a double click runs a text cell that starts like
// a formula: such text gets a leading apostrophe in both CSV forms and stays
// text there. Numbers, negative ones too, stay numbers; JSON is not opened so
// and is left as it is.
TEST(OutputTest, CSVTextThatLooksLikeAFormulaStaysText) {
  struct Case {
    Cell cell;
    const char* csv;
    const char* csvRu;
  };
  const Case cases[] = {
      {Cell::Text(R"(=HYPERLINK("http://x.example/","x"))"), R"csv("'=HYPERLINK(""http://x.example/"",""x"")")csv",
       R"csv("'=HYPERLINK(""http://x.example/"",""x"")")csv"},
      {Cell::Text("+SUM(1;2)"), "'+SUM(1;2)", R"csv("'+SUM(1;2)")csv"},
      {Cell::Text("-2+3"), "'-2+3", "'-2+3"},
      {Cell::Text("@SUM(1)"), "'@SUM(1)", "'@SUM(1)"},
      {Cell::Text("\t=1+1"), "'\t=1+1", "'\t=1+1"},
      {Cell::Text("\r=1+1"), "\"'\r=1+1\"", "\"'\r=1+1\""},
      {Cell::Text("=1"), "'=1", "'=1"},
      // Not at the start: plain text.
      {Cell::Text("Доллар = 100 центов"), "Доллар = 100 центов", "Доллар = 100 центов"},
      {Cell::Text(" -1"), " -1", " -1"},
      {Cell::Text(""), "", ""},
      {Cell::Decimal({"5", 1}, true), "-0.5", "-0,5"},
      {Cell::Integer(-1234), "-1234", "-1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    const Table t{{{"A", "a"}, {"B", "b"}}, {{c.cell, Cell::Text("x")}}};
    EXPECT_EQ(written(Format::kCSV, t), std::string("a,b\r\n") + c.csv + ",x\r\n");
    EXPECT_EQ(written(Format::kCSVRu, t), std::string("\xEF\xBB\xBF") + "A;B\r\n" + c.csvRu + ";x\r\n");
    if (std::holds_alternative<std::string>(c.cell.value())) {
      EXPECT_EQ(written(Format::kJSON, t),
                nlohmann::ordered_json::array({{{"a", std::get<std::string>(c.cell.value())}, {"b", "x"}}}).dump() +
                    "\n");
    }
  }
}

TEST(OutputTest, JSONIsAnArrayOfRecordsWithExactDecimals) {
  EXPECT_EQ(written(Format::kJSON, sample()),
            R"([{"code":"JPY","name":"Японских иен","date":"2024-11-09","nominal":100,"value":"61.2345"},)"
            R"({"code":"X\"Y","name":"a, b; c\nd","date":null,"nominal":10000,"value":"-1234.5678"}])"
            "\n");
  EXPECT_EQ(written(Format::kJSON, Table{{{"A", "a"}}, {}}), "[]\n");
  EXPECT_EQ(written(Format::kCSV, Table{{{"A", "a"}}, {}}), "a\r\n");
}

// Whoever wrote a message's words, it reaches standard error in one shape.
TEST(OutputTest, ErrorLinesNameTheProgramAndStartWithACapital) {
  struct Case {
    std::string_view message;
    std::string_view line;
  };
  const Case cases[] = {
      {"неизвестный параметр --jsn", "zentora-cli: Неизвестный параметр --jsn\n"},
      {"ёмкость", "zentora-cli: Ёмкость\n"},
      {"Дата не может быть в будущем", "zentora-cli: Дата не может быть в будущем\n"},
      {"no space left", "zentora-cli: No space left\n"},
      {"ЦБ РФ не публиковал курс", "zentora-cli: ЦБ РФ не публиковал курс\n"},
      {"«--csv» ru", "zentora-cli: «--csv» ru\n"},
      {"\xff\xfe broken", "zentora-cli: \xff\xfe broken\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    ErrorLine(err, c.message);
    EXPECT_EQ(err.str(), c.line);
  }
}

TEST(OutputDeathTest, ARowThatDoesNotFitItsColumnsIsAFault) {
  Table t = sample();
  t.rows[1].pop_back();
  EXPECT_DEATH(written(Format::kCSV, t), "table row");
}

}  // namespace
}  // namespace zentora::cli

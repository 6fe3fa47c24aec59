/*
 * Feeds ParseDynamicXML whole documents as strings and compares what comes back as short text
 * lines, or as an error's kind and message. Fixture files supply full documents, while small ones
 * are put together in code for the refusals and edge cases. The defaults of the query and of the
 * document builders agree with one another (R01235, 2 to 16 April 2024), so a case spells out only
 * where it departs from them, and a change to one default has to be made in the others too.
 * Separate tests cover the size limit and the zone of the dates.
 */
#include "parser/dynamic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "models/scoped_zone.h"
#include "parser/testing/fixtures.h"
#include "parser/xml.h"

namespace zentora::parser {
namespace {

using models::CivilDay;
using models::Date;
using models::Zone;

std::string readFixture(const std::string& name) {
  return testing::ReadFixture("dynamic/" + name);
}

constexpr auto utcDay = testing::UtcDay;

// The defaults must stay equal to those of dynDoc. With another id the built documents would be
// refused with ErrWrongCurrencyInXML, with another period with ErrInvalidRatesPeriod.
models::HistoryQuery usdQuery(Date from = utcDay(2024, 4, 2), Date to = utcDay(2024, 4, 16)) {
  return {.ID = "R01235", .From = from, .To = to};
}

// The reader and the text it holds are gone once this returns, so the tests also rely on the
// history and the error not pointing into them.
base::Result<models::RateHistory> parse(std::string doc, const models::HistoryQuery& query = usdQuery()) {
  base::StringReader reader(std::move(doc));
  return ParseDynamicXML(reader, query);
}

// "06.04.2024 1 92,4155 92,4155": a record as one line; "-" for no VunitRate.
std::string line(const models::DatedRate& r) {
  // Numbers are compared as text because the digits matter as published: "92,5810" and "92,581"
  // are the same number but give different lines, and a lost trailing zero would show.
  return r.Date.Day().Dotted() + " " + std::to_string(r.Nominal) + " " + r.Value.Text() + " " +
         (r.VunitRate ? r.VunitRate->Text() : "-");
}

// One string per record lets a single comparison cover the count, the order and the contents, and
// a mismatch prints as readable rates. A history without records gives an empty vector, which
// equals a case's {}.
std::vector<std::string> lines(const models::RateHistory& h) {
  std::vector<std::string> out;
  out.reserve(h.Rates.size());
  for (const models::DatedRate& r : h.Rates) {
    out.push_back(line(r));
  }
  return out;
}

TEST(ParseDynamicXMLTest, Fixtures) {
  struct Case {
    const char* file;
    models::HistoryQuery query;
    std::vector<std::string> want;
  };
  // Between them the files cover days without a record (7 and 8 April in the dollar file), records
  // without VunitRate, a period with one record and one with none. In the R01717 file the nominal
  // goes from 1000 to 10000 on 28.12.2023, and VunitRate follows the nominal of its own record:
  // 8,3401 / 1000 = 0,0083401, then 73,8513 / 10000 = 0,00738513.
  const Case cases[] = {
      {"usd-2024-04-02-16.xml",
       usdQuery(),
       {"02.04.2024 1 92,5919 92,5919", "03.04.2024 1 92,6409 92,6409", "04.04.2024 1 92,7519 92,7519",
        "05.04.2024 1 92,5665 92,5665", "06.04.2024 1 92,4155 92,4155", "09.04.2024 1 92,7126 92,7126",
        "10.04.2024 1 92,9678 92,9678", "11.04.2024 1 93,1678 93,1678", "12.04.2024 1 93,4409 93,4409",
        "13.04.2024 1 93,4419 93,4419", "16.04.2024 1 93,9865 93,9865"}},
      {"eur-2022-03-01-15.xml",
       {.ID = "R01239", .From = utcDay(2022, 3, 1), .To = utcDay(2022, 3, 15)},
       {"01.03.2022 1 93,5324 -", "02.03.2022 1 101,7235 -", "03.03.2022 1 118,2215 -",
        "04.03.2022 1 112,4595 -", "05.03.2022 1 116,8059 -", "11.03.2022 1 127,2333 -",
        "12.03.2022 1 124,4223 -", "15.03.2022 1 127,2343 -"}},
      {"jpy-2024-11-09-11-one.xml",
       {.ID = "R01820", .From = utcDay(2024, 11, 9), .To = utcDay(2024, 11, 11)},
       {"09.11.2024 100 63,8808 0,638808"}},
      {"uzs-2023-12-25-2024-01-12-nominal.xml",
       {.ID = "R01717", .From = utcDay(2023, 12, 25), .To = utcDay(2024, 1, 12)},
       {"26.12.2023 1000 8,3401 0,0083401", "27.12.2023 1000 8,3290 0,008329",
        "28.12.2023 10000 73,8513 0,00738513", "29.12.2023 10000 72,8930 0,0072893",
        "30.12.2023 10000 72,4962 0,00724962", "10.01.2024 10000 72,2911 0,00722911",
        "11.01.2024 10000 72,1140 0,0072114"}},
      {"usd-2024-01-01-08-empty.xml", usdQuery(utcDay(2024, 1, 1), utcDay(2024, 1, 8)), {}},
  };
  // A failed ASSERT leaves the whole test, not just this round, so the files after it are not
  // tried; a failed EXPECT lets the loop go on. The trace adds the file's name to either message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = parse(readFixture(c.file), c.query);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // The history repeats what was asked even when it holds no records, so a caller can tell which
    // currency and period an empty answer belongs to.
    EXPECT_EQ(got->ID, c.query.ID);
    EXPECT_EQ(got->From, c.query.From);
    EXPECT_EQ(got->To, c.query.To);
    EXPECT_EQ(lines(*got), c.want);
  }
}

// Kept apart from dynDoc so that cases can cut it off by its length, put another declaration in
// its place, or insert text right behind it.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

// The texts go in as they are, neither checked nor escaped, so a case can give a period in another
// layout or place markup of its own among the records. The id and the dates describe the document;
// what is asked for comes from the query handed to parse.
std::string dynDoc(std::string_view records, std::string_view id = "R01235",
                   std::string_view from = "02.04.2024", std::string_view to = "16.04.2024") {
  return std::string(kDecl) + "<ValCurs ID=\"" + std::string(id) + "\" DateRange1=\"" + std::string(from) +
         "\" DateRange2=\"" + std::string(to) + "\" name=\"Foreign Currency Market Dynamic\">" +
         std::string(records) + "</ValCurs>";
}

// Without `unit` the VunitRate element is left out, which is accepted; an empty `unit` writes an
// empty element, which is refused. The value is not escaped, so "92&nbsp;4155" reaches the parser
// as an entity it does not know.
std::string record(std::string_view date, std::string_view nominal = "1", std::string_view value = "92,4155",
                   std::optional<std::string_view> unit = std::nullopt, std::string_view id = "R01235") {
  std::string r = "<Record Date=\"" + std::string(date) + "\" Id=\"" + std::string(id) + "\"><Nominal>" +
                  std::string(nominal) + "</Nominal><Value>" + std::string(value) + "</Value>";
  if (unit) {
    r += "<VunitRate>" + std::string(*unit) + "</VunitRate>";
  }
  return r + "</Record>";
}

TEST(ParseDynamicXMLTest, Documents) {
  // On success `want` holds one line per record. On failure its first element is the complete
  // message, and an empty `want` means that only the kind is checked, as for the truncated
  // document.
  struct Case {
    const char* what;
    std::string doc;
    const base::Kind* kind;         // null: read
    std::vector<std::string> want;  // the records, or the whole message
  };
  // Some cases rest on counted bytes. The declaration takes 45 and the root's opening tag 108, so
  // a cut at 200 falls 47 bytes into the record, right behind <Nominal>. The undefined entity
  // stands 67 bytes into its record, at 45 + 108 + 67 = 220; the shorter encoding name takes off
  // 7, which gives 213. insert(7, ...) puts an attribute right behind "<Record". Changing the
  // texts of dynDoc or record moves these places. The answer to a bad request lacks both id and
  // period, and its expected error shows that the id is judged first.
  const Case cases[] = {
      {"with VunitRate, not zero-padded",
       dynDoc(record("05.04.2024", "1", "92,5810", "92,581") +
              record("06.04.2024", "1", "92,4155", "92,4155")),
       nullptr,
       {"05.04.2024 1 92,5810 92,581", "06.04.2024 1 92,4155 92,4155"}},
      {"without VunitRate", dynDoc(record("06.04.2024")), nullptr, {"06.04.2024 1 92,4155 -"}},
      {"mixed, as answers changed form",
       dynDoc(record("05.04.2024") + record("06.04.2024", "1", "92,4155", "92,4155")),
       nullptr,
       {"05.04.2024 1 92,4155 -", "06.04.2024 1 92,4155 92,4155"}},
      {"the first and the last day of the period",
       dynDoc(record("02.04.2024") + record("16.04.2024")),
       nullptr,
       {"02.04.2024 1 92,4155 -", "16.04.2024 1 92,4155 -"}},
      {"an empty period", dynDoc(""), nullptr, {}},
      {"an empty root element",
       std::string(kDecl) + "<ValCurs ID=\"R01235\" DateRange1=\"02.04.2024\" DateRange2=\"16.04.2024\"/>",
       nullptr,
       {}},
      {"a nominal change mid-period",
       dynDoc(record("05.04.2024", "1000", "8,3290", "0,008329") +
              record("06.04.2024", "10000", "73,8513", "0,00738513")),
       nullptr,
       {"05.04.2024 1000 8,3290 0,008329", "06.04.2024 10000 73,8513 0,00738513"}},
      {"blanks around the numbers, a point for the comma",
       dynDoc(record("06.04.2024", " 100 ", "\n63.8808 ", " 0,638808")),
       nullptr,
       {"06.04.2024 100 63,8808 0,638808"}},
      {"other children and attributes passed over",
       dynDoc("<Note>x</Note>" + record("06.04.2024").insert(7, " Extra=\"1\"")),
       nullptr,
       {"06.04.2024 1 92,4155 -"}},
      {"one period asked for one day",
       dynDoc(record("06.04.2024"), "R01235", "06.04.2024", "06.04.2024"),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: \"06.04.2024\" to \"06.04.2024\", asked 02.04.2024 to 16.04.2024"}},

      {"the bank's answer to a bad request",
       "<ValCurs>Error in parameters</ValCurs>",
       &ErrWrongCurrencyInXML,
       {"rates of another currency in XML: asked R01235, the document is of \"\""}},
      {"another currency",
       dynDoc(record("06.04.2024"), "R01239"),
       &ErrWrongCurrencyInXML,
       {"rates of another currency in XML: asked R01235, the document is of \"R01239\""}},
      {"the id in another letter case",
       dynDoc(record("06.04.2024"), "r01235"),
       &ErrWrongCurrencyInXML,
       {"rates of another currency in XML: asked R01235, the document is of \"r01235\""}},
      {"a record of another currency",
       dynDoc(record("05.04.2024") + record("06.04.2024", "1", "100,1", std::nullopt, "R01239")),
       &ErrWrongCurrencyInXML,
       {"rates of another currency in XML: asked R01235, the record of 06.04.2024 is of \"R01239\""}},
      {"a record without its id",
       dynDoc(record("06.04.2024", "1", "1", std::nullopt, "")),
       &ErrWrongCurrencyInXML,
       {"rates of another currency in XML: asked R01235, the record of 06.04.2024 is of \"\""}},
      {"another period",
       dynDoc("", "R01235", "01.04.2024", "16.04.2024"),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: \"01.04.2024\" to \"16.04.2024\", asked 02.04.2024 to 16.04.2024"}},
      {"no period",
       std::string(kDecl) + "<ValCurs ID=\"R01235\"></ValCurs>",
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: \"\" to \"\", asked 02.04.2024 to 16.04.2024"}},
      {"a period in another layout",
       dynDoc("", "R01235", "2024-04-02", "16.04.2024"),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: \"2024-04-02\" to \"16.04.2024\", asked 02.04.2024 to 16.04.2024"}},
      {"a record before the period",
       dynDoc(record("01.04.2024") + record("02.04.2024")),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: a record of 01.04.2024, outside 02.04.2024 to 16.04.2024"}},
      {"a record after the period",
       dynDoc(record("17.04.2024")),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: a record of 17.04.2024, outside 02.04.2024 to 16.04.2024"}},
      {"records out of order",
       dynDoc(record("06.04.2024") + record("05.04.2024")),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: a record of 05.04.2024 after one of 06.04.2024"}},
      {"a day twice",
       dynDoc(record("06.04.2024") + record("06.04.2024", "1", "92,5")),
       &ErrInvalidRatesPeriod,
       {"invalid rates period in XML: a record of 06.04.2024 after one of 06.04.2024"}},
      {"a date without zeros",
       dynDoc(record("6.4.2024")),
       &ErrInvalidRatesDate,
       {"invalid rates date in XML: date \"6.4.2024\""}},
      {"a day the month lacks",
       dynDoc(record("31.04.2024")),
       &ErrInvalidRatesDate,
       {"invalid rates date in XML: date \"31.04.2024\""}},
      {"no date",
       dynDoc("<Record Id=\"R01235\"><Nominal>1</Nominal><Value>1</Value></Record>"),
       &ErrInvalidRatesDate,
       {"invalid rates date in XML: date \"\""}},
      {"a bad value",
       dynDoc(record("06.04.2024", "1", "92 415,5")),
       &ErrInvalidRateInXML,
       {"06.04.2024: invalid rate format in XML: 92 415,5"}},
      {"no value",
       dynDoc("<Record Date=\"06.04.2024\" Id=\"R01235\"><Nominal>1</Nominal></Record>"),
       &ErrInvalidRateInXML,
       {"06.04.2024: invalid rate format in XML: "}},
      {"a zero value",
       dynDoc(record("06.04.2024", "1", "0,0000")),
       &ErrInvalidRateInXML,
       {"06.04.2024: invalid rate format in XML: 0,0000"}},
      {"a zero nominal",
       dynDoc(record("06.04.2024", "0")),
       &ErrInvalidNominal,
       {"invalid rate format in XML: 06.04.2024: invalid nominal format: nominal must be positive"}},
      {"a nominal beyond range",
       dynDoc(record("06.04.2024", "2147483648")),
       &ErrInvalidNominal,
       {"invalid rate format in XML: 06.04.2024: invalid nominal format: nominal must be at most "
        "2147483647"}},
      {"no nominal",
       dynDoc("<Record Date=\"06.04.2024\" Id=\"R01235\"><Value>1</Value></Record>"),
       &ErrInvalidNominal,
       {"invalid rate format in XML: 06.04.2024: invalid nominal format"}},
      {"a VunitRate of the old nominal",
       dynDoc(record("06.04.2024", "10000", "73,8513", "0,0738513")),
       &ErrInvalidRateInXML,
       {"invalid rate format in XML: 06.04.2024: VunitRate 0,0738513 is not 73,8513 for 10000"}},
      {"an empty VunitRate",
       dynDoc(record("06.04.2024", "1", "92,4155", "")),
       &ErrInvalidRateInXML,
       {"invalid rate format in XML: 06.04.2024: VunitRate "}},
      {"a later field counts",
       dynDoc("<Record Date=\"06.04.2024\" Id=\"R01235\"><Nominal>1</Nominal><Value>1</Value>"
              "<Value>0</Value></Record>"),
       &ErrInvalidRateInXML,
       {"06.04.2024: invalid rate format in XML: 0"}},

      {"another root",
       std::string(kDecl) + "<html><body>503</body></html>",
       &ErrInvalidXML,
       {"invalid XML structure: expected element <ValCurs>, found <html>"}},
      {"truncated", dynDoc(record("06.04.2024")).substr(0, 200), &ErrInvalidXML, {}},
      // The place counts in the decoded text, where "windows-1251" has become "UTF-8".
      {"an undefined entity",
       dynDoc(record("06.04.2024", "1", "92&nbsp;4155")),
       &ErrInvalidXML,
       {"invalid XML structure: undefined entity at byte 213"}},
      {"another encoding declared",
       "<?xml version=\"1.0\" encoding=\"cp1251\"?>" + dynDoc("").substr(kDecl.size()),
       &ErrInvalidXML,
       {"invalid XML structure: encoding \"cp1251\" declared, only UTF-8 is read"}},
      {"empty", "", &ErrInvalidXML, {"invalid XML structure: no element found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each document is parsed against the default query, so a case can change only the document,
    // never what was asked.
    auto got = parse(c.doc);
    if (c.kind == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(lines(*got), c.want);
      // Leaves the round here, since the checks below read an error that a successful result does
      // not have.
      continue;
    }
    ASSERT_FALSE(got.has_value());
    // The kind is checked besides the text because the words alone can mislead: the message for a
    // zero nominal opens with "invalid rate format in XML", yet the kind to be found in it is
    // ErrInvalidNominal.
    EXPECT_TRUE(base::Is(got.error(), *c.kind)) << got.error().Message();
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Message(), c.want.front());
    }
  }
}

TEST(ParseDynamicXMLTest, SizeLimitAsForTheDailyDocument) {
  std::string doc = dynDoc(record("06.04.2024"));
  // Pads the document to exactly the limit with a comment, whose own marks "<!--" and "-->" take
  // the 7 bytes subtracted. It goes behind the declaration, which XML allows only at the very
  // start. The size is read before the insertion changes it.
  doc.insert(kDecl.size(), "<!--" + std::string(kMaxXMLSize - doc.size() - 7, 'x') + "-->");
  ASSERT_EQ(doc.size(), kMaxXMLSize);
  // A document of exactly kMaxXMLSize bytes is still accepted: the limit is inclusive.
  auto whole = parse(doc);
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(whole->Rates.size(), 1u);
  // White space after the root is well-formed XML, so the one byte too many is the only ground for
  // refusal: 4194304 + 1 = 4194305.
  auto over = parse(doc + " ");
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(base::Is(over.error(), ErrXMLTooLarge));
  EXPECT_EQ(over.error().Message(),
            "XML response exceeds size limit: received 4194305 bytes (limit 4194304)");
}

// The period is asked in the user's zone; the records come back in it.
TEST(ParseDynamicXMLTest, DaysInTheZoneOfTheQuery) {
  // Has to come before the first Zone::kLocal date below, as those days are worked out in the
  // local zone.
  models::ScopedLocalZone zone("Europe/Moscow");
  // 23:30 in Moscow on 1 April is still the 1st there, whatever UTC says.
  const Date from = Date::StartOf({2024, 4, 1}, Zone::kLocal) + std::chrono::minutes(23 * 60 + 30);
  // Midnight in Moscow is 21:00 UTC of the day before, so a period worked out in UTC would end on
  // 15.04.2024 and the document below would be refused.
  const Date to = Date::StartOf({2024, 4, 16}, Zone::kLocal);
  auto got = parse(dynDoc(record("06.04.2024"), "R01235", "01.04.2024", "16.04.2024"), usdQuery(from, to));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The query began at 23:30, but the history begins at the start of that day: the time of day is
  // dropped.
  EXPECT_EQ(got->From, Date::StartOf({2024, 4, 1}, Zone::kLocal));
  // Fatal on purpose, because the lines below index the first record.
  ASSERT_EQ(got->Rates.size(), 1u);
  EXPECT_EQ(got->Rates[0].Date, Date::StartOf({2024, 4, 6}, Zone::kLocal));
  // The zone is checked separately, so the test does not depend on whether comparing two dates
  // takes it into account.
  EXPECT_EQ(got->Rates[0].Date.zone(), Zone::kLocal);
}

}  // namespace
}  // namespace zentora::parser

/*
 * Builds exchange-rate documents as strings, or loads real ones from fixtures, feeds them through
 * a reader and compares the results and exact error messages. ParseXML is the lenient view: it
 * returns dollar, euro and ruble rates and passes over a broken entry while a good rate is left.
 * ParseDocument is the strict view and refuses a document with a faulty entry, while ReadDocument
 * keeps what it can and lists the faults. The builders paste their arguments in unescaped, so
 * table rows can plant markup, entities or raw bytes. The tables of ParseCase rows go through
 * check, which fixes the requested day and the expected date.
 */
#include "parser/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/windows1251.h"
#include "converter/money.h"
#include "models/scoped_zone.h"
#include "parser/testing/fixtures.h"

namespace zentora::parser {
namespace {

using models::CivilDay;
using models::Date;
using models::Zone;

using testing::ReadFixture;
constexpr auto utcDay = testing::UtcDay;

// The default requested day, 4 March 2024, is two days after the 02.03.2024 that bankDoc writes by
// default. A document may be older than the day asked for but not newer, so built documents pass
// the date check unless a test changes one of the two dates.
base::Result<models::RateData> parse(std::string doc, const Date& requested = utcDay(2024, 3, 4)) {
  base::StringReader reader(std::move(doc));
  return ParseXML(reader, requested);
}

// Code, nominal and value go in without escaping, which lets a caller put references, comments,
// CDATA or nested elements inside them. ID, NumCode and Name stay the same for all codes, so two
// of these entries in one document share the ID R01235.
std::string valute(std::string_view code, std::string_view nominal, std::string_view value) {
  return "<Valute ID=\"R01235\"><NumCode>840</NumCode><CharCode>" + std::string(code) +
         "</CharCode><Nominal>" + std::string(nominal) + "</Nominal><Name>US Dollar</Name><Value>" +
         std::string(value) + "</Value></Valute>";
}

// Its length serves as an offset elsewhere: kDecl.size() + 8 is the place just after "<ValCurs" in
// a bankDoc, where some rows insert an attribute. A bankDoc therefore has to begin with exactly
// this text.
constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

// A document as the bank writes it: windows-1251, one line.
std::string bankDoc(std::string_view body, std::string_view date = "02.03.2024") {
  // The declaration names windows-1251, so the body and date are decoded from that code page.
  // Cyrillic has to be passed as single bytes such as \xE4, not as UTF-8.
  return std::string(kDecl) + "<ValCurs Date=\"" + std::string(date) +
         "\" name=\"Foreign Currency Market\">" + std::string(body) + "</ValCurs>";
}

// Both entries carry the same ID. ParseXML does not mind, but the strict reading refuses an ID
// listed twice, so rows for ParseDocument that must succeed combine kUSD with entries from listed,
// which have IDs of their own.
const std::string kUSD = valute("USD", "1", "92,5058");
const std::string kEUR = valute("EUR", "1", "100,1234");

// ---- real documents -----------------------------------------------------------

TEST(ParseXMLTest, RealDocuments) {
  struct Case {
    const char* file;
    // May lie after the day below: the result has to report the day the document states, not the
    // day asked for.
    Date requested;
    CivilDay day;
    std::size_t valutes;
    double usd, eur;
    const char* firstName;
  };
  const Case cases[] = {
      {"daily-2022-03-15.xml",
       utcDay(2022, 3, 15),
       {2022, 3, 15},
       34,
       115.1963,
       127.2343,
       "Австралийский доллар"},
      // A Saturday's document, asked for on the following Monday.
      {"daily-2024-11-09.xml",
       utcDay(2024, 11, 11),
       {2024, 11, 9},
       43,
       97.8335,
       105.4510,
       "Австралийский доллар"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string raw = ReadFixture(c.file);
    auto got = parse(raw, c.requested);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // The expected date is midnight in UTC because the requested day is in UTC; the result takes
    // its zone from the request.
    const Date day = Date::StartOf(c.day, Zone::kUTC);
    EXPECT_EQ(got->Date, day);
    // The document lists 34 or 43 currencies, but this view keeps only dollar and euro here. The
    // fatal check comes first because the lookups by key below need both entries.
    ASSERT_EQ(got->Rates.size(), 2u);
    const models::ExchangeRate& usd = got->Rates.at(models::kUSD);
    const models::ExchangeRate& eur = got->Rates.at(models::kEUR);
    EXPECT_EQ(usd.Currency, models::kUSD);
    // Compared with plain equality, not with a tolerance: the parsed rate must be the very double
    // that the literal gives.
    EXPECT_EQ(usd.Rate, c.usd);
    EXPECT_EQ(usd.Nominal, 1);
    EXPECT_EQ(usd.Date, day);
    EXPECT_EQ(eur.Rate, c.eur);
    EXPECT_EQ(eur.Nominal, 1);
    EXPECT_EQ(eur.Date, day);

    // The record keeps every currency, names in proper UTF-8.
    auto rec = detail::readValCurs(detail::replaceCharset(base::DecodeWindows1251(raw)));
    // The order of the three calls matters. Decoding makes the text UTF-8 but leaves the old
    // encoding name in the declaration, so replaceCharset puts UTF-8 there before readValCurs sees
    // it, as the parser accepts no other declared encoding.
    ASSERT_TRUE(rec.has_value()) << rec.error().Message();
    EXPECT_EQ(rec->XMLName, "ValCurs");
    EXPECT_EQ(rec->Name, "Foreign Currency Market");
    ASSERT_EQ(rec->Valutes.size(), c.valutes);
    const detail::Valute& first = rec->Valutes.front();
    EXPECT_EQ(first.Name, c.firstName);
    EXPECT_EQ(first.ID, "R01010");
    // Kept as text, since a number would lose the leading zero.
    EXPECT_EQ(first.NumCode, "036");
    EXPECT_EQ(first.CharCode, "AUD");
    EXPECT_EQ(first.Nominal, "1");
  }
}

// The same fixture passes for 11 November, two days after its own date, and is refused for 8
// November, one day before it. Being older than the request is normal over a weekend; being newer
// is an error.
TEST(ParseXMLTest, RealDocumentRefusedForAnEarlierDay) {
  auto got = parse(ReadFixture("daily-2024-11-09.xml"), utcDay(2024, 11, 8));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrInvalidRatesDate));
  EXPECT_EQ(got.error().Message(),
            "invalid rates date in XML: 09.11.2024 is later than requested 08.11.2024");
}

// ---- one line per document ------------------------------------------------------

struct Rate {
  double rate;
  // Zero marks a currency that must be absent. The mark cannot clash with a real expectation,
  // because a nominal of zero is refused by the parser.
  std::int64_t nominal;
};

// An empty kinds list makes the row a success case, so a row that expects a failure has to name at
// least one kind. The trailing rates default to {0, 0}, so a success row states only the
// currencies it expects.
struct ParseCase {
  const char* what;
  std::string doc;
  // Failure: the kinds the error must hold and its whole message (a message
  // ending in "..." is a prefix: the XML parser's own words follow).
  std::vector<const base::Kind*> kinds;
  std::string message;
  // Success: the rates expected, absent ones as {0, 0}.
  Rate usd{}, eur{}, rub{};
};

// Runs one row with the default requested day. A success row must use a document dated 02.03.2024,
// since that date is expected of the result and of its rates. A fatal assertion leaves only this
// function, so the caller's loop still goes on to the remaining rows.
void check(const ParseCase& c) {
  SCOPED_TRACE(c.what);
  auto got = parse(c.doc);
  if (c.kinds.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Date, utcDay(2024, 3, 2));
    const std::pair<const models::Currency*, Rate> want[] = {
        {&models::kUSD, c.usd}, {&models::kEUR, c.eur}, {&models::kRUB, c.rub}};
    for (const auto& [currency, rate] : want) {
      SCOPED_TRACE(currency->String());
      const auto it = got->Rates.find(*currency);
      // Absence is asserted, not skipped. This is what proves that a euro entry in a second root
      // element is not read: such a row expects the dollar alone and fails if the euro turns up.
      if (rate.nominal == 0) {
        EXPECT_EQ(it, got->Rates.end());
        continue;
      }
      ASSERT_NE(it, got->Rates.end());
      EXPECT_EQ(it->second.Rate, rate.rate);
      EXPECT_EQ(it->second.Nominal, rate.nominal);
      // A rate carries the day of the document, 2 March, even though 4 March was asked for.
      EXPECT_EQ(it->second.Date, utcDay(2024, 3, 2));
    }
    return;
  }
  ASSERT_FALSE(got.has_value());
  for (const base::Kind* kind : c.kinds) {
    // One error can hold several kinds at once, so each kind of the row is looked for separately;
    // the message check below cannot show whether a caller can still match on the kind.
    EXPECT_TRUE(base::Is(got.error(), *kind)) << kind->text;
  }
  if (c.message.ends_with("...")) {
    // Cutting the three dots turns "undefined entity at byte ..." into the prefix "undefined
    // entity at byte ", which leaves the offset open. Offsets have a test of their own.
    EXPECT_THAT(got.error().Message(), ::testing::StartsWith(c.message.substr(0, c.message.size() - 3)));
  } else {
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

const std::vector<const base::Kind*> kXML = {&ErrInvalidXML};
const std::vector<const base::Kind*> kNoRates = {&ErrNoRates};
const std::vector<const base::Kind*> kDate = {&ErrInvalidRatesDate};
const std::vector<const base::Kind*> kInXML = {&ErrInvalidRateInXML};
// A bad nominal is reported as a bad rate that wraps the nominal's own error, so callers may match
// on either kind. A bad value carries only the first of the two.
const std::vector<const base::Kind*> kNominal = {&ErrInvalidRateInXML, &ErrInvalidNominal};
// These two must stay in step with the texts in kUSD and kEUR: "92,5058" with a decimal comma is
// read as 92.5058.
const Rate kUSDRate{92.5058, 1};
const Rate kEURRate{100.1234, 1};

// The rows pin down the order of the checks: root element first, then whether there is a Valute at
// all, then the date, then the rates, with value before nominal. So a document with neither Date
// nor Valute reports no rates, not a bad date. A broken entry turns into an error only when no
// kept currency could be read, and then the first broken kept currency is named; a broken GBP
// ahead of it does not count.
TEST(ParseXMLTest, DocumentShapes) {
  const std::string usdEur = kUSD + kEUR;
  // Among dollar entries of 92,5058 for 1, 925,1 for 10 and "bad", the result is 925.1 for 10: a
  // later valid entry replaces an earlier one, a later broken entry does not. Blanks inside a
  // number are treated differently by field: the nominal "1 000" is 1000, while the value "1
  // 234,5" is refused. The literal "U\xD1" "D" is split because a hex escape would otherwise take
  // the D as another digit; the byte is a Cyrillic letter that looks like C.
  const ParseCase cases[] = {
      {"as the bank sends it", bankDoc(usdEur), {}, "", kUSDRate, kEURRate},
      {"no declaration, UTF-8", "<ValCurs Date=\"02.03.2024\">" + kUSD + "</ValCurs>", {}, "", kUSDRate},
      {"encoding name in capitals",
       "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?><ValCurs Date=\"02.03.2024\">" + kUSD + "</ValCurs>",
       {},
       "",
       kUSDRate},
      {"encoding name in mixed case",
       "<?xml version='1.0' encoding='Windows-1251'?><ValCurs Date='02.03.2024'>" + kUSD + "</ValCurs>",
       {},
       "",
       kUSDRate},
      {"declared UTF-8 in lower case",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><ValCurs Date=\"02.03.2024\">" + kUSD + "</ValCurs>",
       {},
       "",
       kUSDRate},
      {"well-formed HTML", "<html><body>Moved</body></html>", kXML,
       "invalid XML structure: expected element <ValCurs>, found <html>"},
      {"another root element", "<Rates Date=\"02.03.2024\">" + kUSD + "</Rates>", kXML,
       "invalid XML structure: expected element <ValCurs>, found <Rates>"},
      {"root names are case-sensitive", "<valcurs Date=\"02.03.2024\">" + kUSD + "</valcurs>", kXML,
       "invalid XML structure: expected element <ValCurs>, found <valcurs>"},
      {"declared cp1251",
       "<?xml version=\"1.0\" encoding=\"cp1251\"?><ValCurs Date=\"02.03.2024\">" + kUSD + "</ValCurs>", kXML,
       "invalid XML structure: encoding \"cp1251\" declared, only UTF-8 is read"},
      {"declared UTF-16",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><ValCurs Date=\"02.03.2024\">" + kUSD + "</ValCurs>", kXML,
       "invalid XML structure: encoding \"UTF-16\" declared, only UTF-8 is read"},
      {"the bank's answer to a bad request", "<ValCurs>Error in parameters</ValCurs>", kNoRates,
       "no exchange rates found in XML"},
      {"dated, no children", bankDoc(""), kNoRates, "no exchange rates found in XML"},
      {"Valute below another element", bankDoc("<Group>" + kUSD + "</Group>"), kNoRates,
       "no exchange rates found in XML"},
      {"no Date and no Valute", "<ValCurs name=\"x\"/>", kNoRates, "no exchange rates found in XML"},
      {"only other currencies", bankDoc(valute("GBP", "1", "1,5") + valute("CNY", "10", "12,3")), kNoRates,
       "no exchange rates found in XML"},
      {"a currency spelled in another script",
       bankDoc(valute("U\xD1"
                      "D",
                      "1", "1,5")),
       kNoRates, "no exchange rates found in XML"},

      {"date without zeros", bankDoc(kUSD, "2.3.2024"), kDate,
       "invalid rates date in XML: date \"2.3.2024\""},
      {"ISO date", bankDoc(kUSD, "2024-03-02"), kDate, "invalid rates date in XML: date \"2024-03-02\""},
      {"day the month lacks", bankDoc(kUSD, "31.02.2024"), kDate,
       "invalid rates date in XML: date \"31.02.2024\""},
      {"month 13", bankDoc(kUSD, "02.13.2024"), kDate, "invalid rates date in XML: date \"02.13.2024\""},
      {"blank around the date", bankDoc(kUSD, " 02.03.2024"), kDate,
       "invalid rates date in XML: date \" 02.03.2024\""},
      {"no Date attribute", "<ValCurs>" + kUSD + "</ValCurs>", kDate, "invalid rates date in XML: date \"\""},
      {"date after the requested day", bankDoc(kUSD, "05.03.2024"), kDate,
       "invalid rates date in XML: 05.03.2024 is later than requested 04.03.2024"},
      {"date checked before the rates", bankDoc(valute("USD", "1", "x"), "x"), kDate,
       "invalid rates date in XML: date \"x\""},

      {"code with blanks, lower case", bankDoc(valute(" usd ", "1", "92,5058")), {}, "", kUSDRate},
      {"rate with a point", bankDoc(valute("USD", "1", "92.5058")), {}, "", kUSDRate},
      {"rate with blanks around", bankDoc(valute("USD", "1", "\t92,5058 \n")), {}, "", kUSDRate},
      {"nominal with a blank inside",
       bankDoc(valute("EUR", "1 000", "100,1234")),
       {},
       "",
       {},
       {100.1234, 1000}},
      {"rubles when present", bankDoc(kUSD + valute("RUB", "1", "1")), {}, "", kUSDRate, {}, {1, 1}},
      {"many currencies, two kept",
       bankDoc(valute("AUD", "1", "60,1") + kUSD + valute("JPY", "100", "61,2") + kEUR),
       {},
       "",
       kUSDRate,
       kEURRate},
      {"bad dollar, good euro", bankDoc(valute("USD", "1", "abc") + kEUR), {}, "", {}, kEURRate},
      {"bad nominal, good euro", bankDoc(valute("USD", "0", "92,5") + kEUR), {}, "", {}, kEURRate},
      {"last valid one wins",
       bankDoc(kUSD + valute("USD", "10", "925,1") + valute("USD", "1", "bad")),
       {},
       "",
       {925.1, 10}},
      {"entities resolved", bankDoc(valute("&#85;SD", "&#49;", "92&#44;5058")), {}, "", kUSDRate},
      {"text split by comment and CDATA",
       bankDoc(valute("U<!--x-->SD", "1", "92<![CDATA[,50]]>58")),
       {},
       "",
       kUSDRate},
      {"text of nested elements left out",
       bankDoc(valute("US<b>x</b>D", "1", "92,5058<i>7</i>")),
       {},
       "",
       kUSDRate},
      {"a later field element replaces an earlier one",
       bankDoc("<Valute><CharCode>USD</CharCode><Value>1,0</Value><Nominal>1</Nominal><Value>92,5058</Value>"
               "</Valute>"),
       {},
       "",
       kUSDRate},
      {"other elements and attributes ignored",
       bankDoc("<Valute ID=\"R1\" Extra=\"y\"><VunitRate>0</VunitRate><CharCode>USD</CharCode><Nominal>1"
               "</Nominal><Value>92,5058</Value><Extra/></Valute>"),
       {},
       "",
       kUSDRate},

      {"bad value", bankDoc(valute("USD", "1", " 1 234,5 ")), kInXML,
       "USD: invalid rate format in XML: 1 234,5"},
      {"zero value", bankDoc(valute("USD", "1", "0,0000")), kInXML,
       "USD: invalid rate format in XML: 0,0000"},
      {"missing value", bankDoc("<Valute><CharCode>EUR</CharCode><Nominal>1</Nominal></Valute>"), kInXML,
       "EUR: invalid rate format in XML: "},
      {"zero nominal", bankDoc(valute("EUR", "0", "100,1")), kNominal,
       "invalid rate format in XML: EUR: invalid nominal format: nominal must be positive"},
      {"negative nominal", bankDoc(valute("EUR", "-1", "100,1")), kNominal,
       "invalid rate format in XML: EUR: invalid nominal format: nominal must be positive"},
      {"fractional nominal", bankDoc(valute("EUR", "1,5", "100,1")), kNominal,
       "invalid rate format in XML: EUR: invalid nominal format: 1,5"},
      {"nominal beyond 32 bits", bankDoc(valute("EUR", "2147483648", "100,1")), kNominal,
       "invalid rate format in XML: EUR: invalid nominal format: nominal must be at most 2147483647"},
      {"largest nominal", bankDoc(valute("EUR", "2147483647", "100,1")), {}, "", {}, {100.1, 2147483647}},
      {"both bad: the first one counts",
       bankDoc(valute("GBP", "x", "x") + valute("USD", "1", "-5") + valute("EUR", "0", "1")), kInXML,
       "USD: invalid rate format in XML: -5"},
      {"value checked before nominal", bankDoc(valute("USD", "0", "x")), kInXML,
       "USD: invalid rate format in XML: x"},
  };
  for (const ParseCase& c : cases) {
    check(c);
  }
}

// ---- well-formedness ------------------------------------------------------------

// A Valute whose name, which the program does not use, is `name`.
std::string named(std::string_view name) {
  // The fields that are read are valid and fixed, so a document built from this can only be
  // refused because of what is put into the name.
  return "<Valute ID=\"R01235\"><NumCode>840</NumCode><CharCode>USD</CharCode><Nominal>1</Nominal><Name>" +
         std::string(name) + "</Name><Value>92,5058</Value></Valute>";
}

// A UTF-8 document without a declaration.
std::string utf8Doc(std::string_view body) {
  // As the code page name does not occur in it, the bytes of the body reach the parser undecoded,
  // which the rows on broken UTF-8 sequences depend on. Position 9 is the first character after
  // "<ValCurs ", where one row inserts a second Date.
  return "<ValCurs Date=\"02.03.2024\">" + std::string(body) + "</ValCurs>";
}

// A bank document with `between` after its declaration.
std::string afterDeclaration(std::string_view between, std::string_view body) {
  // A bankDoc starts with kDecl, so the substr drops its copy and the declaration appears once,
  // followed by the inserted text.
  return std::string(kDecl) + std::string(between) + bankDoc(body).substr(kDecl.size());
}

// A document that is not well-formed XML is refused even where the fault sits
// in a text the program never looks at; the quirks of the bank's documents and
// whatever lies outside the first element are not faults.
TEST(ParseXMLTest, WellFormedness) {
  // Edits by position rely on the exact text of the builders. Cutting 10 characters from the end
  // removes "</ValCurs>" and leaves the root open. The row with the NUL byte passes a length of 3
  // to std::string, because without it the literal would end at its first character. For content
  // after the root, the rows expect the dollar rate and nothing more, whether that content is a
  // whole second document or a lone "<".
  const ParseCase cases[] = {
      {"undefined entity", bankDoc(named("&nbsp;")), kXML,
       "invalid XML structure: undefined entity at byte ..."},
      {"entity of a document type, which is never read",
       afterDeclaration("<!DOCTYPE ValCurs [<!ENTITY nb \"&#160;\">]>", named("&nb;")), kXML,
       "invalid XML structure: undefined entity at byte ..."},
      {"bare ampersand", bankDoc(named("Tom & Jerry")), kXML,
       "invalid XML structure: not well-formed (invalid token) at byte ..."},
      {"control character U+0001", bankDoc(named("\x01")), kXML,
       "invalid XML structure: not well-formed (invalid token) at byte ..."},
      {"reference to U+0001", bankDoc(named("&#1;")), kXML,
       "invalid XML structure: reference to invalid character number at byte ..."},
      {"reference to a surrogate", bankDoc(named("&#xD800;")), kXML,
       "invalid XML structure: reference to invalid character number at byte ..."},
      {"'<' inside an attribute value", bankDoc(kUSD).replace(kDecl.size() + 8, 0, " x=\"a<b\""), kXML,
       "invalid XML structure: not well-formed (invalid token) at byte ..."},
      {"unclosed tags", bankDoc(kUSD).substr(0, bankDoc(kUSD).size() - 10), kXML,
       "invalid XML structure: no element found at byte ..."},
      {"truncated inside a tag", bankDoc(kUSD).substr(0, 200), kXML, "invalid XML structure: ..."},
      {"mismatched end tag", bankDoc("<Valute><CharCode>USD</Value></Valute>"), kXML,
       "invalid XML structure: mismatched tag at byte ..."},
      {"duplicate attribute", utf8Doc(kUSD).replace(9, 0, "Date=\"01.01.2000\" "), kXML,
       "invalid XML structure: duplicate attribute at byte ..."},
      {"end tag before the root", "</x>" + bankDoc(kUSD), kXML, "invalid XML structure: ..."},
      {"invalid UTF-8", utf8Doc(named("\xC3\x28")), kXML,
       "invalid XML structure: not well-formed (invalid token) at byte ..."},
      {"overlong UTF-8", utf8Doc(named("\xC0\xAF")), kXML,
       "invalid XML structure: not well-formed (invalid token) at byte ..."},
      {"UTF-8 of a surrogate", utf8Doc(named("\xED\xA0\x80")), kXML,
       "invalid XML structure: not well-formed (invalid token) at byte ..."},
      {"a second declaration", afterDeclaration("<?xml version=\"1.0\"?>", kUSD), kXML,
       "invalid XML structure: a second XML declaration"},
      {"declaration without a version", "<?xml encoding=\"UTF-8\"?>" + utf8Doc(kUSD), kXML,
       "invalid XML structure: XML declaration not well-formed at byte ..."},
      {"unclosed comment before the root", "<!-- x" + bankDoc(kUSD), kXML,
       "invalid XML structure: unclosed markup before the first element"},
      {"empty stream", "", kXML, "invalid XML structure: no element found"},
      {"blanks only", " \n\t", kXML, "invalid XML structure: no element found"},
      {"text only", "Service unavailable", kXML, "invalid XML structure: no element found"},
      {"an HTML page",
       "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>503</title></head>"
       "<body><p>Service unavailable<br></body></html>",
       kXML, "invalid XML structure: expected element <ValCurs>, found <html>"},

      {"blank line before the declaration", "\n" + bankDoc(kUSD + kEUR), {}, "", kUSDRate, kEURRate},
      {"CRLF line ends",
       "\r\n" +
           afterDeclaration("\r\n",
                            "\r\n<Valute ID=\"R01235\">\r\n<NumCode>840</NumCode>\r\n<CharCode>USD"
                            "</CharCode>\r\n<Nominal>1</Nominal>\r\n<Value>\r\n92,5058\r\n</Value>"
                            "\r\n</Valute>\r\n") +
           "\r\n",
       {},
       "",
       kUSDRate},
      {"byte order mark before a UTF-8 declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8Doc(kUSD),
       {},
       "",
       kUSDRate},
      {"stray text, comment, instruction and doctype first",
       "\xEF\xBB\xBFjunk <!-- c --> more<?pi x?><!DOCTYPE ValCurs [<!ELEMENT ValCurs ANY>]>" + bankDoc(kUSD),
       {},
       "",
       kUSDRate},
      {"'>' in the literals, comments and instructions of a doctype",
       afterDeclaration("<!DOCTYPE ValCurs SYSTEM \"a>b\" [<!-- > --><!ENTITY x 'a>]b'><?p > ?>]>", kUSD),
       {},
       "",
       kUSDRate},
      {"'>' in text and attribute values",
       bankDoc(named("a > b")).replace(kDecl.size() + 8, 0, " x=\"a>b\""),
       {},
       "",
       kUSDRate},
      {"a second root after the first",
       bankDoc(kUSD) + "<ValCurs Date=\"01.03.2024\">" + kEUR + "</ValCurs>",
       {},
       "",
       kUSDRate},
      {"a second document after the end", bankDoc(kUSD) + bankDoc(kEUR, "05.03.2024"), {}, "", kUSDRate},
      {"end tag of another element after the end", bankDoc(kUSD) + "</Other>", {}, "", kUSDRate},
      {"broken markup after the end", bankDoc(kUSD) + "<", {}, "", kUSDRate},
      {"unclosed element after the end", bankDoc(kUSD) + "<more><x>", {}, "", kUSDRate},
      {"undefined entity after the end", bankDoc(kUSD) + "&nbsp;", {}, "", kUSDRate},
      {"a NUL byte after the end", bankDoc(kUSD) + std::string("\0<<", 3), {}, "", kUSDRate},
      {"root end tag with blanks, '>' in attribute",
       "<ValCurs Date=\"02.03.2024\" name=\"a>b\">" + kUSD + "<!-- </ValCurs> --></ValCurs >junk</",
       {},
       "",
       kUSDRate},
      {"declaration later in the tail is not looked at",
       bankDoc(kUSD) + "<?xml version=\"1.0\" encoding=\"cp1251\"?>",
       {},
       "",
       kUSDRate},
  };
  for (const ParseCase& c : cases) {
    check(c);
  }
}

// The parser is given the declaration and the element apart; its place of a
// fault is told in the text as read.
TEST(ParseXMLTest, FaultPlaceCountsInTheWholeText) {
  // The first text has 12 bytes before the root, 27 in its start tag and 92 up to the name's
  // content, so the fault is at byte 131, counted from zero. An offset taken from the root element
  // alone would give 119.
  for (const std::string& doc : {"\n\n<!-- x -->" + utf8Doc(named("&bad;")),
                                 "<?xml version=\"1.0\"?> <!-- x --> " + utf8Doc(named("&bad;"))}) {
    SCOPED_TRACE(doc);
    auto got = parse(doc);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(),
              "invalid XML structure: undefined entity at byte " + std::to_string(doc.find("&bad;")));
  }
  // The unknown attribute x is the fault. The newline ahead of the declaration counts too, so the
  // expected place is byte 38 and not 37.
  const std::string badDeclaration = "\n<?xml version=\"1.0\" encoding=\"UTF-8\" x=\"1\"?>" + utf8Doc(kUSD);
  auto got = parse(badDeclaration);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "invalid XML structure: XML declaration not well-formed at byte " +
                                       std::to_string(badDeclaration.find("x=\"1\"")));
}

TEST(ReadValCursTest, TextsAsTheDocumentGivesThem) {
  // Called directly, without decoding or trimming, to show what the later steps receive. Blanks
  // around a text survive here; removing them is left to whoever interprets the field.
  auto rec = detail::readValCurs(
      "<ValCurs Date=\" 02.03.2024 \" name=\"a &amp; b\"><Valute ID=\"R&#49;\"><NumCode> 840 </NumCode>"
      "<CharCode>U<!--x-->S<![CDATA[D<]]></CharCode><Nominal>1<b>0</b>0</Nominal><Name>first</Name>"
      "<Name>Доллар\r\nСША</Name></Valute><Other><Valute ID=\"nested\"/></Other><Valute/></ValCurs>");
  ASSERT_TRUE(rec.has_value()) << rec.error().Message();
  EXPECT_EQ(rec->XMLName, "ValCurs");
  EXPECT_EQ(rec->Date, " 02.03.2024 ");
  EXPECT_EQ(rec->Name, "a & b");
  // Two entries, not three: the Valute inside Other is no direct child of the root and is passed
  // over, while the empty one at the end still counts as an entry.
  ASSERT_EQ(rec->Valutes.size(), 2u);
  const detail::Valute& v = rec->Valutes[0];
  EXPECT_EQ(v.ID, "R1");
  EXPECT_EQ(v.NumCode, " 840 ");
  EXPECT_EQ(v.CharCode, "USD<");
  EXPECT_EQ(v.Nominal, "10");        // text of nested elements left out
  EXPECT_EQ(v.Name, "Доллар\nСША");  // the last one; line ends as XML reads them
  EXPECT_EQ(v.Value, "");
  const detail::Valute& empty = rec->Valutes[1];
  // The joined text is empty only if all six fields are.
  EXPECT_EQ(empty.ID + empty.NumCode + empty.CharCode + empty.Nominal + empty.Name + empty.Value, "");
}

// ---- encodings ---------------------------------------------------------------

TEST(ParseXMLTest, EncodingSelection) {
  // "Д" in UTF-8 is D0 94; read as windows-1251 those bytes are "Р”".
  const std::string utf8Value = valute("USD", "1", "92,5\xD0\x94");
  // Decoding is switched on by the code page name standing anywhere in the bytes, in any letter
  // case, and not by the declared encoding. The values are broken on purpose, so that the error
  // message echoes the text and shows which way it was read. The steps run as decode, replace the
  // name, then parse; a name spelled with &#45; is therefore not replaced and comes out as
  // windows-1251. In the row with the Cyrillic root, the words windows-1251 in its body are what
  // turns decoding on.
  const ParseCase cases[] = {
      {"UTF-8 read unchanged", "<ValCurs Date=\"02.03.2024\">" + utf8Value + "</ValCurs>", kInXML,
       "USD: invalid rate format in XML: 92,5Д"},
      {"UTF-8 that mentions the code page in a comment is decoded all the same",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- was windows-1251 --><ValCurs Date=\"02.03.2024\">" +
           utf8Value + "</ValCurs>",
       kInXML, "USD: invalid rate format in XML: 92,5Р”"},
      {"the name is replaced everywhere", bankDoc(valute("USD", "1", "WINDOWS-1251 or windows-1251")), kInXML,
       "USD: invalid rate format in XML: UTF-8 or UTF-8"},
      {"the long s folds to s",
       "<!-- windowſ-1251 --><ValCurs Date=\"02.03.2024\">" + utf8Value + "</ValCurs>", kInXML,
       "USD: invalid rate format in XML: 92,5Р”"},
      {"undefined byte 0x98", bankDoc(valute("USD", "1", "\x98")), kInXML,
       "USD: invalid rate format in XML: \uFFFD"},
      {"Cyrillic in the date", bankDoc(kUSD, "\xE4\xE0\xF2\xE0"), kDate,
       "invalid rates date in XML: date \"дата\""},
      {"references to Cyrillic beside windows-1251 text", bankDoc(kUSD, "&#1076;\xE0&#x442;\xE0"), kDate,
       "invalid rates date in XML: date \"дата\""},
      {"a reference is resolved after the name is replaced", bankDoc(valute("USD", "1", "windows&#45;1251")),
       kInXML, "USD: invalid rate format in XML: windows-1251"},
      {"an encoding spelled with a reference",
       "<?xml version=\"1.0\" encoding=\"windows&#45;1251\"?>" + bankDoc(kUSD).substr(kDecl.size()), kXML,
       "invalid XML structure: XML declaration not well-formed at byte ..."},
      {"predefined entities", bankDoc(valute("USD", "1", "&lt;&gt;&amp;&apos;&quot;")), kInXML,
       "USD: invalid rate format in XML: <>&'\""},
      {"no references inside CDATA", bankDoc(valute("USD", "1", "<![CDATA[92&#44;5]]>")), kInXML,
       "USD: invalid rate format in XML: 92&#44;5"},
      {"Cyrillic root name in the message", "<\xC2\xE0\xEB>windows-1251</\xC2\xE0\xEB>", kXML,
       "invalid XML structure: expected element <ValCurs>, found <Вал>"},
  };
  for (const ParseCase& c : cases) {
    check(c);
  }
}

// ---- size limit and reading ------------------------------------------------------

// Hands out a few bytes per call and counts what it was asked for.
class TrickleReader final : public base::Reader {
 public:
  // The step has to be above zero, as a read of zero bytes means the end of the data.
  TrickleReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  // Hands out the smallest of the room offered, the step and what is left. With 10 bytes left and
  // a step of 7, the calls give 7, 3 and then 0. As pos_ never passes the end, the subtraction
  // cannot wrap around.
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::size_t count = std::min({n, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, count, buf);
    pos_ += count;
    return count;
  }
  // Bytes handed out so far, which tells a test how far the parser went on reading before it gave
  // up.
  std::size_t Consumed() const { return pos_; }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

std::string paddedTo(std::size_t size) {
  // Padding inside a comment before the root keeps the document valid.
  const std::string head = "<!--";
  const std::string tail = "-->" + bankDoc(kUSD);
  // The result is exactly size bytes long. The size must be at least that of head and tail
  // together, or the unsigned subtraction wraps to a huge count. The filler holds no hyphens,
  // since "--" may not occur inside an XML comment.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ParseXMLTest, SizeLimit) {
  {
    // The limit itself is still allowed: a document of exactly 4,194,304 bytes is read to its end,
    // where the only rate stands.
    const std::string doc = paddedTo(kMaxXMLSize);
    ASSERT_EQ(doc.size(), 4'194'304u);
    auto got = parse(doc);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Rates.at(models::kUSD).Rate, 92.5058);
  }
  // One byte over, two bytes over and three times the limit must give the same message. The size
  // it reports is the point where reading stopped, not the full length of the document.
  for (const std::size_t size : {kMaxXMLSize + 1, kMaxXMLSize + 2, 3 * kMaxXMLSize}) {
    SCOPED_TRACE(size);
    TrickleReader reader(paddedTo(size), 100'000);
    auto got = ParseXML(reader, utcDay(2024, 3, 4));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrXMLTooLarge));
    EXPECT_EQ(got.error().Message(),
              "XML response exceeds size limit: received 4194305 bytes (limit 4194304)");
    // Reading stops one byte past the limit, which is enough to know that the document is too
    // large. Consumed counts what was handed out, so requests must be capped as well: after 41
    // pieces of 100,000 bytes, at most 94,305 more may be asked for.
    EXPECT_EQ(reader.Consumed(), 4'194'305u);
  }
}

TEST(ParseXMLTest, ReadsShortPiecesToTheEnd) {
  // With 7 bytes per call, tags and numbers are split at arbitrary places. A piece shorter than
  // the buffer must not be taken for the end of the document; only a read of zero bytes is.
  TrickleReader reader(ReadFixture("daily-2022-03-15.xml"), 7);
  auto got = ParseXML(reader, utcDay(2022, 3, 15));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Rates.at(models::kEUR).Rate, 127.2343);
}

TEST(ParseXMLTest, ReadFailureKeepsTheReadersError) {
  // Static because the local class below uses it, and a local class cannot use an automatic
  // variable of the function around it.
  static constexpr base::Kind kBroken{"connection reset"};
  class Failing final : public base::Reader {
   public:
    base::Result<std::size_t> Read(char* buf, std::size_t n) override {
      // The first call delivers five bytes and the next one fails, so the error arrives in the
      // middle of a document that has already begun.
      if (calls_++ == 0) {
        const std::size_t count = std::min<std::size_t>(n, 5);
        std::copy_n("<ValC", count, buf);
        return count;
      }
      return base::Fail(base::Errorf("%w: after 5 bytes", kBroken));
    }

   private:
    int calls_ = 0;
  } reader;
  auto got = ParseXML(reader, utcDay(2024, 3, 4));
  ASSERT_FALSE(got.has_value());
  // The reader's kind stays matchable through the added prefix, and the five bytes already
  // received are not reported as broken XML.
  EXPECT_TRUE(base::Is(got.error(), kBroken));
  EXPECT_EQ(got.error().Message(), "failed to read XML: connection reset: after 5 bytes");
}

// ---- dates and zones --------------------------------------------------------------

TEST(ParseXMLTest, OnlyTheRequestedCalendarDayAndZoneCount) {
  // Makes Zone::kLocal mean Moscow time, three hours ahead of UTC, so the expectations do not
  // depend on the machine's own zone. It has to live until the end of the test, as the dates below
  // are built and compared under it.
  models::ScopedLocalZone zone("Europe/Moscow");
  const std::string doc = bankDoc(kUSD, "04.03.2024");
  // 04.03.2024 23:30 in Moscow: the document's own day, late in it.
  const Date lateSameDay = Date::StartOf({2024, 3, 4}, Zone::kLocal) + std::chrono::minutes(23 * 60 + 30);
  auto got = parse(doc, lateSameDay);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The 23:30 of the request is dropped: the result is midnight of the document's day, in the zone
  // the request was given in.
  EXPECT_EQ(got->Date, Date::StartOf({2024, 3, 4}, Zone::kLocal));
  EXPECT_EQ(got->Date.zone(), Zone::kLocal);
  EXPECT_EQ(got->Rates.at(models::kUSD).Date, got->Date);

  // 03.03.2024 22:30 in Moscow is already 04.03 nowhere near here, but 03.03
  // is the day asked for: the document is a day too late.
  const Date evening = Date::StartOf({2024, 3, 3}, Zone::kLocal) + std::chrono::minutes(22 * 60 + 30);
  // The hour plays no part in the refusal. The document's day, the 4th, is compared with the
  // calendar day of the request in its own zone, the 3rd.
  auto late = parse(doc, evening);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Message(),
            "invalid rates date in XML: 04.03.2024 is later than requested 03.03.2024");

  // The same instant read in UTC is 03.03 19:30: still the 3rd.
  auto utc = parse(doc, Date(evening.instant(), Zone::kUTC));
  ASSERT_FALSE(utc.has_value());
  EXPECT_EQ(utc.error().Message(),
            "invalid rates date in XML: 04.03.2024 is later than requested 03.03.2024");

  // An instant that is the 4th in UTC but the 5th in Moscow.
  const Date utcLate = utcDay(2024, 3, 4) + std::chrono::hours(22);
  // 22:00 UTC on 4 March is 01:00 on 5 March in Moscow. A document of the 4th suits both readings,
  // being of the same day in one and a day older in the other.
  EXPECT_TRUE(parse(doc, utcLate).has_value());
  EXPECT_TRUE(parse(doc, Date(utcLate.instant(), Zone::kLocal)).has_value());
  // Here the zone decides: a document dated 5 March is accepted because the request, read in
  // Moscow time, already falls on the 5th. The same instant in UTC would still be the 4th.
  auto local = parse(bankDoc(kUSD, "05.03.2024"), Date(utcLate.instant(), Zone::kLocal));
  ASSERT_TRUE(local.has_value()) << local.error().Message();
  EXPECT_EQ(local->Date, Date::StartOf({2024, 3, 5}, Zone::kLocal));
}

// ---- the rate of a Value ---------------------------------------------------------

TEST(ParseRateTest, XMLValueDropsTheInnerError) {
  EXPECT_EQ(*detail::parseXMLValue(" 92,5 "), 92.5);
  // The message quotes the value after trimming, and the trimming covers the no-break space U+00A0
  // as well as the ordinary blank and the tab.
  auto got = detail::parseXMLValue("\u00A0 1,2,3\t");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "invalid rate format in XML: 1,2,3");
  EXPECT_TRUE(base::Is(got.error(), ErrInvalidRateInXML));
  // The general rate error must not show through, so callers can only match on the kind meant for
  // XML.
  EXPECT_FALSE(base::Is(got.error(), ErrInvalidRate));
}

TEST(ParseXMLTest, CallsRunAtOnce) {
  const std::string doc = ReadFixture("daily-2024-11-09.xml");
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> good = 0;
  for (int t = 0; t < 4; ++t) {
    // The threads share the text by reference, and parse takes its own copy of it for each call.
    // Both doc and the counter outlive the threads because all of them are joined before the test
    // ends.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto got = parse(doc, utcDay(2024, 11, 9));
        // The && binds tighter than the ?:, so 1 is added only for a parsed document with the
        // right dollar rate, and the rate is not looked up when parsing failed. Four threads with
        // 50 rounds each make the 200 expected below.
        good += got.has_value() && got->Rates.at(models::kUSD).Rate == 97.8335 ? 1 : 0;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), 200);
}

// ---- the whole document ------------------------------------------------------------

base::Result<models::RatesDocument> parseWhole(std::string doc, const Date& requested = utcDay(2024, 3, 4)) {
  // Same default day as parse, so one document can be given to both views and the results
  // compared.
  base::StringReader reader(std::move(doc));
  return ParseDocument(reader, requested);
}

// Every currency of the real documents, checked against the same bytes read
// by a regular expression, and its value per unit against the bank's own
// VunitRate where the document states it.
TEST(ParseDocumentTest, RealDocumentsWhole) {
  struct Case {
    const char* file;
    Date requested;
    std::size_t count;
    // Whether the document states VunitRate; the 2022 fixture does not, the 2024 one does.
    bool unitRates;
  };
  const Case cases[] = {
      {"daily-2022-03-15.xml", utcDay(2022, 3, 15), 34, false},
      {"daily-2024-11-09.xml", utcDay(2024, 11, 11), 43, true},
  };
  // The groups are, in order, ID, NumCode, CharCode, Nominal, Name, Value and the optional
  // VunitRate, and the comparisons below use these numbers. The pattern relies on the fixtures
  // having the elements in this order with nothing between the tags.
  const std::regex valuteRe(
      "<Valute ID=\"([^\"]*)\"><NumCode>([^<]*)</NumCode><CharCode>([^<]*)</CharCode><Nominal>([^<]*)"
      "</Nominal><Name>([^<]*)</Name><Value>([^<]*)</Value>(?:<VunitRate>([^<]*)</VunitRate>)?</Valute>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string raw = ReadFixture(c.file);
    auto got = parseWhole(raw, c.requested);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // The matches hold iterators into this string, not copies, so it has to stay alive and
    // unchanged while they are used.
    const std::string text = base::DecodeWindows1251(raw);
    std::vector<std::smatch> want;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), valuteRe); it != std::sregex_iterator();
         ++it) {
      want.push_back(*it);
    }
    // Both counts are settled before the loop indexes the two lists side by side, which also
    // requires the parsed entries to keep the order of the document.
    ASSERT_EQ(want.size(), c.count);
    ASSERT_EQ(got->Rates.size(), c.count);
    auto page = parse(raw, c.requested);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(got->Date, page->Date);
    for (std::size_t i = 0; i < c.count; ++i) {
      const models::ListedRate& r = got->Rates[i];
      const std::smatch& m = want[i];
      SCOPED_TRACE(m[3].str());
      EXPECT_EQ(r.ID, m[1].str());
      EXPECT_EQ(r.NumCode, m[2].str());
      EXPECT_EQ(r.Currency.String(), m[3].str());
      EXPECT_EQ(std::to_string(r.Nominal), m[4].str());
      EXPECT_EQ(r.Name, m[5].str());
      EXPECT_EQ(r.Value.Text(), m[6].str());  // as published, zeros kept
      // An exact fraction, so no rounding can hide a wrong digit: 63,8808 for 100 units gives
      // exactly 0,638808.
      const mpq_class perUnit = converter::PerUnit(r.Value, r.Nominal);
      ASSERT_EQ(r.VunitRate.has_value(), c.unitRates);
      if (c.unitRates) {
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): asserted just above
        EXPECT_EQ(r.VunitRate->Text(), m[7].str());
        // The bank's per-unit figure is the exact quotient, written without padding.
        EXPECT_EQ(converter::FiniteDecimal(perUnit)->Text(), m[7].str());
      }
      // The page's float for USD and EUR is the nearest one to the same value.
      if (const auto it = page->Rates.find(r.Currency); it != page->Rates.end()) {
        EXPECT_EQ(it->second.Rate, converter::NearestDouble(converter::ExactValue(r.Value)));
        // The page keeps the published value together with its nominal and does not divide one by
        // the other, which is why the value above is compared and not perUnit.
        EXPECT_EQ(it->second.Nominal, r.Nominal);
      }
    }
  }
  // Quoted per 100 and per 1000 then 10 000 units.
  auto old = parseWhole(ReadFixture("daily-2022-03-15.xml"), utcDay(2022, 3, 15));
  auto recent = parseWhole(ReadFixture("daily-2024-11-09.xml"), utcDay(2024, 11, 9));
  ASSERT_TRUE(old.has_value() && recent.has_value());
  const models::ListedRate* jpy = recent->Find(models::Currency("JPY"));
  ASSERT_NE(jpy, nullptr);
  EXPECT_EQ(jpy->ID, "R01820");
  EXPECT_EQ(jpy->Nominal, 100);
  EXPECT_EQ(jpy->Value.Text(), "63,8808");
  EXPECT_EQ(old->Find(models::Currency("UZS"))->Nominal, 1000);
  EXPECT_EQ(recent->Find(models::Currency("UZS"))->Nominal, 10000);
  // An ID may end in a letter, so it cannot be treated as a letter followed by digits only.
  EXPECT_EQ(recent->Find(models::Currency("AZN"))->ID, "R01020A");
  EXPECT_EQ(recent->Find(models::Currency("RUB")), nullptr);
  EXPECT_EQ(recent->Find(models::Currency("jpy")), nullptr);  // codes are kept upper case
}

std::string listed(std::string_view id, std::string_view code, std::string_view nominal,
                   std::string_view value, std::optional<std::string_view> unit = std::nullopt) {
  std::string v = "<Valute ID=\"" + std::string(id) + "\"><NumCode>392</NumCode><CharCode>" +
                  std::string(code) + "</CharCode><Nominal>" + std::string(nominal) +
                  "</Nominal><Name>Yen</Name><Value>" + std::string(value) + "</Value>";
  // No unit leaves the element out, while an empty unit writes an empty element. The two differ
  // for the parser: the first is accepted, the second is an error.
  if (unit) {
    v += "<VunitRate>" + std::string(*unit) + "</VunitRate>";
  }
  return v + "</Valute>";
}

TEST(ParseDocumentTest, Entries) {
  struct Case {
    const char* what;
    std::string doc;
    const base::Kind* kind;  // null: read; the code, value and per-unit text of the last entry
    std::string want;
  };
  // The stated per-unit value agrees with the rest of the entry, as 63,8808 / 100 = 0,638808.
  const std::string jpy = listed("R01820", "JPY", "100", "63,8808", "0,638808");
  // VunitRate is compared with value / nominal rounded to as many places as VunitRate itself has.
  // For 40,2972 and 10000 the quotient is 0,00402972, so with four places 0,0040 is right and
  // 0,0041 is refused; 0,63880800 passes since padding changes nothing. Messages name an entry by
  // its code, or by its position counted from 1 when the code is unusable, as in "Valute 2". Codes
  // are compared after cleaning, so "jpy" repeats "JPY".
  const Case cases[] = {
      {"as the bank writes it", bankDoc(kUSD + jpy), nullptr, "JPY 63,8808/100 0,638808"},
      {"no VunitRate", bankDoc(listed("R01820", "JPY", "100", "63,8808")), nullptr, "JPY 63,8808/100 -"},
      {"VunitRate padded", bankDoc(listed("R01820", "JPY", "100", "63,8808", "0,63880800")), nullptr,
       "JPY 63,8808/100 0,63880800"},
      {"VunitRate rounded to its own places", bankDoc(listed("R01150", "VND", "10000", "40,2972", "0,0040")),
       nullptr, "VND 40,2972/10000 0,0040"},
      {"code cleaned, blanks around the texts",
       bankDoc(listed(" R01820 ", " jpy\t", " 100 ", " 63,8808 ", " 0,638808 ")), nullptr,
       "JPY 63,8808/100 0,638808"},
      {"a rate with a point", bankDoc(listed("R01820", "JPY", "100", "63.8808")), nullptr,
       "JPY 63,8808/100 -"},

      {"no Valute", bankDoc(""), &ErrNoRates, "no exchange rates found in XML"},
      {"date after the requested day", bankDoc(jpy, "05.03.2024"), &ErrInvalidRatesDate,
       "invalid rates date in XML: 05.03.2024 is later than requested 04.03.2024"},
      {"not XML", "<html/>", &ErrInvalidXML,
       "invalid XML structure: expected element <ValCurs>, found <html>"},
      {"code of four letters", bankDoc(kUSD + listed("R1", "USDT", "1", "1")), &ErrInvalidCurrencyInXML,
       "invalid currency entry in XML: Valute 2: code \"USDT\""},
      {"no code", bankDoc("<Valute ID=\"R1\"><Nominal>1</Nominal><Value>1</Value></Valute>"),
       &ErrInvalidCurrencyInXML, "invalid currency entry in XML: Valute 1: code \"\""},
      {"no id", bankDoc(listed("", "JPY", "100", "63,8808")), &ErrInvalidCurrencyInXML,
       "invalid currency entry in XML: JPY: id \"\""},
      {"an id that would change the address", bankDoc(listed("R01820&amp;x=1", "JPY", "100", "63,8808")),
       &ErrInvalidCurrencyInXML, "invalid currency entry in XML: JPY: id \"R01820&x=1\""},
      {"bad value of any currency", bankDoc(kUSD + listed("R01820", "JPY", "100", "63;8808")),
       &ErrInvalidRateInXML, "JPY: invalid rate format in XML: 63;8808"},
      {"zero nominal", bankDoc(listed("R01820", "JPY", "0", "63,8808")), &ErrInvalidNominal,
       "invalid rate format in XML: JPY: invalid nominal format: nominal must be positive"},
      {"VunitRate of another nominal", bankDoc(listed("R01820", "JPY", "100", "63,8808", "6,38808")),
       &ErrInvalidRateInXML, "invalid rate format in XML: JPY: VunitRate 6,38808 is not 63,8808 for 100"},
      {"VunitRate a digit off", bankDoc(listed("R01820", "JPY", "100", "63,8808", "0,638809")),
       &ErrInvalidRateInXML, "invalid rate format in XML: JPY: VunitRate 0,638809 is not 63,8808 for 100"},
      {"VunitRate rounded the wrong way", bankDoc(listed("R01150", "VND", "10000", "40,2972", "0,0041")),
       &ErrInvalidRateInXML, "invalid rate format in XML: VND: VunitRate 0,0041 is not 40,2972 for 10000"},
      {"empty VunitRate", bankDoc(listed("R01820", "JPY", "100", "63,8808", "")), &ErrInvalidRateInXML,
       "invalid rate format in XML: JPY: VunitRate "},
      {"VunitRate no number", bankDoc(listed("R01820", "JPY", "100", "63,8808", "n/a")), &ErrInvalidRateInXML,
       "invalid rate format in XML: JPY: VunitRate n/a"},
      {"a code twice", bankDoc(jpy + listed("R01821", "jpy", "100", "63,8808")), &ErrInvalidCurrencyInXML,
       "invalid currency entry in XML: JPY listed twice"},
      {"an id twice", bankDoc(listed("R01820", "USD", "1", "97,8335") + jpy), &ErrInvalidCurrencyInXML,
       "invalid currency entry in XML: JPY: id R01820 listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parseWhole(c.doc);
    if (c.kind == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->Date, utcDay(2024, 3, 2));
      // The last entry is the one under test, so a row may put a good dollar ahead of it to show
      // that later entries are read as well.
      const models::ListedRate& r = got->Rates.back();
      EXPECT_EQ(r.Currency.String() + " " + r.Value.Text() + "/" + std::to_string(r.Nominal) + " " +
                    (r.VunitRate ? r.VunitRate->Text() : "-"),
                c.want);
      // Success rows must therefore end with an entry made by listed, with the ID that belongs to
      // its code. For the row with blanks this also proves that the ID is trimmed.
      EXPECT_EQ(r.ID, std::string_view(r.Currency.String() == "VND" ? "R01150" : "R01820"));
      EXPECT_EQ(r.Name, "Yen");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), *c.kind)) << c.kind->text;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// What the window reads of a document stays as it was, whatever else the
// document holds: a broken or repeated currency it does not use is passed over.
TEST(ParseDocumentTest, TheWindowsReadingIsUnchanged) {
  // Strictly read, this document has several faults: a broken yen value, the euro listed twice and
  // one ID shared by dollar and euro. The lenient view still finds its two rates.
  const std::string doc = bankDoc(kUSD + listed("R1", "JPY", "100", "bad") + kEUR + kEUR);
  auto page = parse(doc);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_EQ(page->Rates.size(), 2u);
  EXPECT_FALSE(parseWhole(doc).has_value());
}

}  // namespace
}  // namespace zentora::parser

namespace zentora::parser {
namespace {

// One reading serves both views: a broken entry leaves the others readable,
// and what is wrong with it is kept in order, marked when the entry is gone.
TEST(ReadDocumentTest, BrokenEntriesAreNotedAndTheRestKept) {
  // One fault per entry, in this order: an empty ID, a broken value, a per-unit value that does
  // not fit, a code already seen and a code that is none. The fourth is written in lower case, so
  // it is a repeat only once the code has been cleaned.
  const std::string doc = bankDoc(listed("", "USD", "1", "92,5058") + listed("R1", "JPY", "100", "bad") +
                                  listed("R2", "CNY", "1", "12,5", "1") + listed("R3", "usd", "1", "93,1") +
                                  valute("??", "1", "1"));
  base::StringReader reader(doc);
  auto got = ReadDocument(reader, utcDay(2024, 3, 4));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::vector<std::string> kept;
  for (const models::ListedRate& r : got->Rates) {
    // The suffix shows whether a per-unit value survived. The yuan entry has none in the expected
    // list: its wrong VunitRate of 1 is dropped while its value of 12,5 is kept.
    kept.push_back(r.Currency.String() + " " + r.Value.Text() + (r.VunitRate ? " unit" : ""));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"USD 92,5058", "CNY 12,5", "USD 93,1"}));
  // Both dollar entries remain in the list, so Find has to prefer the later one, which matches
  // what ParseXML does with a repeated currency.
  EXPECT_EQ(got->Find(models::kUSD)->Value.Text(), "93,1") << "the last entry of a code counts";
  EXPECT_EQ(got->Find(models::Currency("JPY")), nullptr);
  struct Fault {
    std::string code;
    bool leftOut;
    std::string message;
  };
  // An entry is left out when its code or value cannot be read; faults in the ID, the per-unit
  // value or a repeated code leave it in the list. Without a usable code the currency is empty,
  // and only the position in the message tells which entry is meant.
  const Fault want[] = {
      {"USD", false, "invalid currency entry in XML: USD: id \"\""},
      {"JPY", true, "JPY: invalid rate format in XML: bad"},
      {"CNY", false, "invalid rate format in XML: CNY: VunitRate 1 is not 12,5 for 1"},
      {"USD", false, "invalid currency entry in XML: USD listed twice"},
      {"", true, "invalid currency entry in XML: Valute 5: code \"??\""},
  };
  // The sizes have to match before the loop indexes both lists.
  ASSERT_EQ(got->Faults.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].message);
    EXPECT_EQ(got->Faults[i].Currency.String(), want[i].code);
    EXPECT_EQ(got->Faults[i].LeftOut, want[i].leftOut);
    EXPECT_EQ(got->Faults[i].Why.Message(), want[i].message);
  }
  // Whole turns a reading with faults into a failure and reports the first of them, here the empty
  // ID, although that entry itself was kept.
  EXPECT_EQ(got->Whole().error().Message(), want[0].message);
}

}  // namespace
}  // namespace zentora::parser

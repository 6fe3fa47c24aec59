/*
 * Checks how currency codes are cleaned, validated and shown, and that RateData keeps one rate per
 * currency. The two parsers get similar tables, so their shared cleaning and their different
 * errors can be compared; failures are checked by kind and by full message.
 */
#include "models/currency.h"

#include <gtest/gtest.h>

namespace zentora::models {
namespace {

TEST(CurrencyTest, ParseTable) {
  struct Case {
    const char* in;
    const char* code;     // empty when parsing must fail
    const char* message;  // expected error message on failure
  };
  // The failing rows show the cleaned text in the message: "us d" keeps its inner space and
  // becomes "US D", and a byte that is not UTF-8 turns into U+FFFD.
  const Case cases[] = {
      {"  usd  ", "USD", ""},
      {"Eur", "EUR", ""},
      {"\u00A0rub\u3000\t\n", "RUB", ""},
      {"\u2003uſd\u202F", "USD", ""},  // long s upper-cases to S
      {"  gbp ", "", "неподдерживаемая валюта: GBP"},
      {"", "", "неподдерживаемая валюта: "},
      {" \u00A0 ", "", "неподдерживаемая валюта: "},
      {"us d", "", "неподдерживаемая валюта: US D"},
      {"юань", "", "неподдерживаемая валюта: ЮАНЬ"},
      {"\xff"
       "usd",
       "", "неподдерживаемая валюта: \uFFFDUSD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseCurrency(c.in);
    if (*c.code != '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->String(), c.code);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), ErrUnsupportedCurrency));
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

TEST(CurrencyTest, ValidateIsExactAndCaseSensitive) {
  for (const char* ok : {"USD", "EUR", "RUB"}) {
    EXPECT_TRUE(Currency(ok).Validate().has_value()) << ok;
  }
  // Validate does no cleaning, so " USD" fails here although ParseCurrency would accept it, and
  // the message repeats the text unchanged.
  for (const char* bad : {"usd", " USD", "GBP", ""}) {
    auto st = Currency(bad).Validate();
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_TRUE(base::Is(st.error(), ErrUnsupportedCurrency));
    EXPECT_EQ(st.error().Message(), std::string("неподдерживаемая валюта: ") + bad);
  }
}

TEST(CurrencyTest, Symbols) {
  EXPECT_EQ(kUSD.Symbol(), "$");
  // The UTF-8 bytes of U+20AC written out, so the check does not depend on how the compiler
  // encodes the literal.
  EXPECT_EQ(kEUR.Symbol(), "\xE2\x82\xAC");
  EXPECT_EQ(kRUB.Symbol(), "\xE2\x82\xBD");
  EXPECT_EQ(Currency("CNY").Symbol(), "CNY");
}

TEST(RateDataTest, AddRateKeepsTheLaterEntry) {
  RateData data;
  data.AddRate({kUSD, 90.0, 1, {}});
  data.AddRate({kEUR, 100.0, 1, {}});
  data.AddRate({kUSD, 92.5134, 1, {}});
  // Three calls leave two entries, since the second dollar rate replaces the first.
  ASSERT_EQ(data.Rates.size(), 2u);
  EXPECT_EQ(data.Rates.at(kUSD).Rate, 92.5134);
}

TEST(CurrencyTest, AnyLetterCode) {
  struct Case {
    const char* in;
    const char* code;  // empty when parsing must fail
    const char* message;
  };
  // "USDT" fails on length and "U1D" on its digit. Length is counted in bytes, so "юан", three
  // letters but six bytes, fails too.
  const Case cases[] = {
      {" jpy ", "JPY", ""},
      {"\u00A0Kzt\t", "KZT", ""},
      {"uſd", "USD", ""},  // cleaned as ParseCurrency cleans
      {"USD", "USD", ""},
      {"", "", "недопустимый код валюты: "},
      {"US", "", "недопустимый код валюты: US"},
      {"USDT", "", "недопустимый код валюты: USDT"},
      {"U1D", "", "недопустимый код валюты: U1D"},
      {"u d", "", "недопустимый код валюты: U D"},
      {"юан", "", "недопустимый код валюты: ЮАН"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseCurrencyCode(c.in);
    if (*c.code != '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->String(), c.code);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), ErrInvalidCurrencyCode));
      // The two kinds must stay distinct, so a caller can tell a malformed code from an
      // unsupported currency.
      EXPECT_FALSE(base::Is(got.error(), ErrUnsupportedCurrency));
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace zentora::models

/*
 * Converts the response records to JSON objects and reads a conversion request back from one.
 * Writing goes from a record through its ToJSON overload to EncodeJSON, which the stream operators
 * use as well. Reading starts from a request with default values and overwrites only the members
 * present, stopping at the first one of the wrong type.
 */
#include "app/records.h"

#include <ostream>

namespace zentora::app {
namespace {

// A quote as published, after a record's own members.
void putQuote(nlohmann::ordered_json& j, const ListedQuote& q, const char* nominalKey, const char* valueKey) {
  // The caller passes the keys because a conversion can hold two quotes in one flat object. The
  // value goes out as text, which keeps its digits exactly, where a JSON number could drop a
  // trailing zero.
  j[nominalKey] = q.Nominal;
  j[valueKey] = q.Value.Text(',');
}

}  // namespace

nlohmann::ordered_json ToJSON(const ConvertResponse& r) {
  // ordered_json keeps keys in the order they are first assigned, so the order of these statements
  // is the order in the output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = r.Success;
  j["result"] = r.Result;
  j["error"] = r.Error;
  j["sourceAmount"] = r.SourceAmount;
  j["targetAmountRUB"] = r.TargetAmountRUB;
  j["rate"] = r.Rate;
  j["currency"] = r.Currency;
  j["currencySymbol"] = r.CurrencySymbol;
  j["requestedDate"] = r.RequestedDate;
  j["actualDate"] = r.ActualDate;
  j["hasReference"] = r.HasReference;
  j["refRate"] = r.RefRate;
  j["refAmountRUB"] = r.RefAmountRUB;
  j["refDiffRUB"] = r.RefDiffRUB;
  j["refRequestedDate"] = r.RefRequestedDate;
  j["refActualDate"] = r.RefActualDate;
  j["refError"] = r.RefError;
  // Without a quote both keys are left out, not written as null, so a reader must test for their
  // presence.
  if (r.Listed) {
    putQuote(j, *r.Listed, "nominal", "value");
  }
  if (r.RefListed) {
    putQuote(j, *r.RefListed, "refNominal", "refValue");
  }
  j["datedResult"] = r.DatedResult;
  j["rubles"] = r.Rubles;
  j["rateText"] = r.RateText;
  return j;
}

nlohmann::ordered_json ToJSON(const RateResponse& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = r.Success;
  j["rate"] = r.Rate;
  j["actualDate"] = r.ActualDate;
  j["error"] = r.Error;
  if (r.Listed) {
    j["currency"] = r.Listed->Currency;
    putQuote(j, *r.Listed, "nominal", "value");
  }
  return j;
}

nlohmann::ordered_json ToJSON(const CurrenciesResponse& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = r.Success;
  j["date"] = r.Date;
  // Set before the loop so that an empty list is written as [] and the key keeps its place ahead
  // of "error".
  j["currencies"] = nlohmann::ordered_json::array();
  for (const CurrencyEntry& c : r.Currencies) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["code"] = c.Code;
    entry["name"] = c.Name;
    entry["nominal"] = c.Nominal;
    entry["value"] = c.Value.Text(',');
    j["currencies"].push_back(std::move(entry));
  }
  j["error"] = r.Error;
  return j;
}

nlohmann::ordered_json ToJSON(const HistoryResponse& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = r.Success;
  j["error"] = r.Error;
  j["currency"] = r.Currency;
  j["from"] = r.From;
  j["to"] = r.To;
  j["days"] = nlohmann::ordered_json::array();
  for (const HistoryDay& d : r.Days) {
    nlohmann::ordered_json day = nlohmann::ordered_json::object();
    day["date"] = d.Date;
    day["effectiveDate"] = d.EffectiveDate;
    day["carried"] = d.Carried;
    day["nominal"] = d.Nominal;
    day["value"] = d.Value.Text(',');
    day["unitValue"] = d.UnitValue ? d.UnitValue->Text(',') : std::string();
    j["days"].push_back(std::move(day));
  }
  return j;
}

nlohmann::ordered_json ToJSON(const SendStarResponse& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["success"] = r.Success;
  j["error"] = r.Error;
  return j;
}

namespace {

// Leaves *out untouched when the key is missing or null, so the caller's default stands.
base::Status readText(const nlohmann::ordered_json& obj, const char* key, std::string* out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    return base::Ok();
  }
  if (!it->is_string()) {
    return base::Fail(base::Errorf("ConvertRequest: %q must be a string", key));
  }
  *out = it->get<std::string>();
  return base::Ok();
}

}  // namespace

base::Result<ConvertRequest> ConvertRequestFromJSON(const nlohmann::ordered_json& j) {
  ConvertRequest req;
  // Must come before the object test, which null would fail.
  if (j.is_null()) {
    return req;
  }
  if (!j.is_object()) {
    return base::Fail(base::Error::Plain("ConvertRequest: an object is required"));
  }
  if (const auto it = j.find("amount"); it != j.end() && !it->is_null()) {
    // Integers pass too and are converted, so 100 reads as 100.0; the text "100" is refused.
    if (!it->is_number()) {
      return base::Fail(base::Error::Plain("ConvertRequest: \"amount\" must be a number"));
    }
    req.Amount = it->get<double>();
  }
  // Pairs each key with the address of its field in req. Only the type is checked here, so a
  // malformed date passes as any other text.
  for (const auto& [key, field] : {std::pair{"currency", &req.Currency}, std::pair{"date", &req.Date},
                                   std::pair{"refDate", &req.RefDate}}) {
    if (auto ok = readText(j, key, field); !ok) {
      return base::Fail(ok.error());
    }
  }
  return req;
}

std::string EncodeJSON(const nlohmann::ordered_json& j) {
  // An indent of -1 puts everything on one line, and false leaves non-ASCII letters unescaped. The
  // replace handler matters because the default one throws on invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Going through EncodeJSON means that printing a record with bad bytes does not throw either.
std::ostream& operator<<(std::ostream& os, const ConvertResponse& r) {
  return os << EncodeJSON(ToJSON(r));
}
std::ostream& operator<<(std::ostream& os, const RateResponse& r) {
  return os << EncodeJSON(ToJSON(r));
}
std::ostream& operator<<(std::ostream& os, const SendStarResponse& r) {
  return os << EncodeJSON(ToJSON(r));
}
std::ostream& operator<<(std::ostream& os, const CurrenciesResponse& r) {
  return os << EncodeJSON(ToJSON(r));
}
std::ostream& operator<<(std::ostream& os, const HistoryResponse& r) {
  return os << EncodeJSON(ToJSON(r));
}

}  // namespace zentora::app

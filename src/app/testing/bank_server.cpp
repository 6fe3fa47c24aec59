/*
 * Serves fixture XML over a local HTTP server, with faults a test can switch on. The constructor
 * loads and parses the fixtures before the server starts, and nothing changes them afterwards, so
 * the handlers read them without the lock. Mode, received queries, held queries and added records
 * do change while requests run, and mu_ guards them. Each handler notes its query and copies the
 * state it needs under the lock, then builds the answer outside it. The daily handler sends stored
 * text, whole or damaged, while the dynamic one composes its XML from parsed and added rates.
 */
#include "app/testing/bank_server.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/io.h"
#include "parser/xml.h"

namespace zentora::app::testing {
namespace {

// Binary mode keeps the bytes as they are on disk, so the windows-1251 text is not altered. A file
// that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "DD/MM/YYYY", strictly; nullopt otherwise.
std::optional<models::CivilDay> parseQueryDate(const std::string& text) {
  int d = 0;
  int m = 0;
  int y = 0;
  char s1 = 0;
  char s2 = 0;
  std::istringstream in(text);
  // The length check turns away "9/11/2024", which has nine characters. Extraction is decimal, so
  // "09" reads as 9. Whether the day exists in the calendar is left to IsValid.
  if (text.size() != 10 || !(in >> d >> s1 >> m >> s2 >> y) || s1 != '/' || s2 != '/') {
    return std::nullopt;
  }
  models::CivilDay day{y, m, d};
  return day.IsValid() ? std::optional(day) : std::nullopt;
}

// The document followed by a comment that takes it past the 4 MiB a reader
// accepts: well-formed, only too large.
std::string padPastLimit(std::string body) {
  // The spaces alone fill the limit, so the result exceeds it however short the body is.
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  body += "<!--" + std::string(kLimit, ' ') + "-->";
  return body;
}

}  // namespace

std::string BankServer::FixturesFolder() {
  return ZENTORA_CBR_TESTDATA;
}

BankServer::BankServer() {
  documents_[{2022, 3, 15}] = readFile(std::filesystem::path(FixturesFolder()) / "daily-2022-03-15.xml");
  documents_[{2024, 11, 9}] = readFile(std::filesystem::path(FixturesFolder()) / "daily-2024-11-09.xml");
  for (const auto& [day, text] : documents_) {
    base::StringReader reader(text);
    auto doc = parser::ParseDocument(reader, models::Date::StartOf(day, models::Zone::kUTC));
    if (!doc) {
      // The fixtures are the program's own; a broken one is a broken checkout.
      std::abort();
    }
    parsed_.emplace(day, std::move(*doc));
  }
  server_.Server().Get("/scripts/XML_daily.asp",
                       [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  server_.Server().Get(
      "/scripts/XML_dynamic.asp",
      [this](const httplib::Request& req, httplib::Response& res) { handleDynamic(req, res); });
  // Held requests keep a thread each; the others must not wait for them.
  server_.Server().new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Started last: the routes, the thread pool setting and both document maps must be in place
  // before a request can arrive.
  server_.Start();
}

// The lock ends with this body, before the members are destroyed. server_ goes first, being
// declared last, and by then held handlers can retake mu_, see stopping_ and finish. Without the
// wake-up they would go on waiting while the server stops.
BankServer::~BankServer() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  released_.notify_all();
}

// Replaces the previous set instead of adding to it, and does not notify requests that are already
// waiting.
void BankServer::Hold(std::set<std::string> queries) {
  std::lock_guard lock(mu_);
  held_ = std::move(queries);
}

void BankServer::Release() {
  std::lock_guard lock(mu_);
  held_.clear();
  released_.notify_all();
}

void BankServer::AddRecords(const std::string& id, const std::vector<models::DatedRate>& records) {
  std::lock_guard lock(mu_);
  for (const models::DatedRate& record : records) {
    // A later record for the same id and day replaces the earlier one.
    added_[id].insert_or_assign(record.Date.Day(), record);
  }
}

void BankServer::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

std::string BankServer::ServiceURL() const {
  return server_.URL("/scripts/XML_daily.asp");
}

std::string BankServer::DynamicServiceURL() const {
  return server_.URL("/scripts/XML_dynamic.asp");
}

// Returns a copy taken under the lock, so a test can inspect it while requests still arrive.
std::vector<std::string> BankServer::Queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

std::vector<BankServer::DynamicQuery> BankServer::DynamicQueries() const {
  std::lock_guard lock(mu_);
  return dynamicQueries_;
}

void BankServer::handle(const httplib::Request& req, httplib::Response& res) {
  const std::string query = req.get_param_value("date_req");
  Mode mode;
  {
    std::unique_lock lock(mu_);
    queries_.push_back(query);
    // Waiting releases mu_, so other requests and Release can proceed. The mode is read only after
    // the wait: a SetMode made while a request is held applies to its answer.
    released_.wait(lock, [&] { return stopping_ || !held_.contains(query); });
    mode = mode_;
  }
  const auto day = parseQueryDate(query);
  if (!day) {
    res.status = 400;
    return;
  }
  const std::string dotted = day->Dotted();
  const char* xmlType = "application/xml; charset=windows-1251";
  switch (mode) {
    case Mode::kNotFound:
      res.status = 404;
      return;
    case Mode::kEmptyDocument:
      res.set_content("<?xml version=\"1.0\" encoding=\"windows-1251\"?><ValCurs Date=\"" + dotted +
                          "\" name=\"Foreign Currency Market\"></ValCurs>",
                      xmlType);
      return;
    case Mode::kDollarOnly:
      res.set_content("<?xml version=\"1.0\"?><ValCurs Date=\"" + dotted +
                          "\" name=\"Foreign Currency Market\"><Valute ID=\"R01235\"><NumCode>840</NumCode>"
                          "<CharCode>USD</CharCode><Nominal>1</Nominal><Name>US Dollar</Name>"
                          "<Value>97,8335</Value></Valute></ValCurs>",
                      "application/xml");
      return;
    case Mode::kNewest:
      res.set_content(documents_.rbegin()->second, xmlType);
      return;
    case Mode::kDocuments:
    case Mode::kBrokenDocument:
    case Mode::kBrokenPeriod:
    case Mode::kBrokenYen:
    case Mode::kTooLarge:
      break;
  }
  // upper_bound finds the first document after the day, and the one before it is the answer. For
  // 10/11/2024 it returns the end, and stepping back gives 2024-11-09. For 14/03/2022 it returns
  // the first document, so nothing earlier exists and the answer is 404.
  auto it = documents_.upper_bound(*day);
  if (it == documents_.begin()) {
    res.status = 404;
    return;
  }
  --it;
  std::string body = it->second;
  if (mode == Mode::kBrokenDocument) {
    body.resize(body.size() / 2);
  }
  if (mode == Mode::kTooLarge) {
    body = padPastLimit(std::move(body));
  }
  if (mode == Mode::kBrokenYen) {
    const std::size_t yen = body.find("<CharCode>JPY</CharCode>");
    // Without a yen entry to damage, the request fails visibly instead of returning an intact
    // document.
    if (yen == std::string::npos) {
      res.status = 500;
      return;
    }
    // 24 is the length of the element being replaced, and the new text is equally long.
    body.replace(yen, 24, "<CharCode>J-Y</CharCode>");
  }
  res.set_content(body, xmlType);
}

void BankServer::handleDynamic(const httplib::Request& req, httplib::Response& res) {
  DynamicQuery query{req.get_param_value("date_req1"), req.get_param_value("date_req2"),
                     req.get_param_value("VAL_NM_RQ")};
  Mode mode;
  std::map<models::CivilDay, models::DatedRate> records;
  {
    std::lock_guard lock(mu_);
    dynamicQueries_.push_back(query);
    mode = mode_;
    // find, unlike operator[], adds no entry for an unknown id. The copy lets fixture rates be
    // merged in below without touching added_.
    if (const auto added = added_.find(query.id); added != added_.end()) {
      records = added->second;
    }
  }
  const auto from = parseQueryDate(query.from);
  const auto to = parseQueryDate(query.to);
  if (!from || !to || query.id.empty()) {
    res.status = 400;
    return;
  }
  if (mode == Mode::kNotFound) {
    res.status = 404;
    return;
  }
  for (const auto& [day, document] : parsed_) {
    for (const models::ListedRate& rate : document.Rates) {
      if (rate.ID == query.id) {
        // An added record of the same day stands.
        records.try_emplace(day, models::DatedRate{.Date = models::Date::StartOf(day, models::Zone::kUTC),
                                                   .Nominal = rate.Nominal,
                                                   .Value = rate.Value,
                                                   .VunitRate = rate.VunitRate});
      }
    }
  }
  std::string body = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ValCurs ID=\"" + query.id +
                     "\" DateRange1=\"" + from->Dotted() + "\" DateRange2=\"" + to->Dotted() +
                     "\" name=\"Foreign Currency Market Dynamic\">";
  if (mode != Mode::kEmptyDocument) {
    // Both ends are included: 01/11/2024 to 09/11/2024 yields the 2024-11-09 record. A period
    // whose start is after its end yields none.
    for (auto it = records.lower_bound(*from); it != records.end() && it->first <= *to; ++it) {
      const models::DatedRate& rate = it->second;
      body += "<Record Date=\"" + it->first.Dotted() + "\" Id=\"" + query.id + "\"><Nominal>" +
              std::to_string(rate.Nominal) + "</Nominal><Value>" + rate.Value.Text() + "</Value>";
      if (rate.VunitRate) {
        body += "<VunitRate>" + rate.VunitRate->Text() + "</VunitRate>";
      }
      body += "</Record>";
    }
  }
  body += "</ValCurs>";
  if (mode == Mode::kBrokenDocument || mode == Mode::kBrokenPeriod) {
    body.resize(body.size() / 2);
  }
  if (mode == Mode::kTooLarge) {
    body = padPastLimit(std::move(body));
  }
  res.set_content(body, "application/xml; charset=windows-1251");
}

}  // namespace zentora::app::testing

#include "app/testing/bank_server.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace zentora::app::testing {
namespace {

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
  if (text.size() != 10 || !(in >> d >> s1 >> m >> s2 >> y) || s1 != '/' || s2 != '/') {
    return std::nullopt;
  }
  models::CivilDay day{y, m, d};
  return day.IsValid() ? std::optional(day) : std::nullopt;
}

}  // namespace

std::string BankServer::FixturesFolder() {
  return ZENTORA_CBR_TESTDATA;
}

BankServer::BankServer() {
  documents_[{2022, 3, 15}] = readFile(std::filesystem::path(FixturesFolder()) / "daily-2022-03-15.xml");
  documents_[{2024, 11, 9}] = readFile(std::filesystem::path(FixturesFolder()) / "daily-2024-11-09.xml");
  server_.Server().Get("/scripts/XML_daily.asp",
                       [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // Held requests keep a thread each; the others must not wait for them.
  server_.Server().new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.Start();
}

BankServer::~BankServer() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  released_.notify_all();
}

void BankServer::Hold(std::set<std::string> queries) {
  std::lock_guard lock(mu_);
  held_ = std::move(queries);
}

void BankServer::Release() {
  std::lock_guard lock(mu_);
  held_.clear();
  released_.notify_all();
}

void BankServer::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

std::string BankServer::ServiceURL() const {
  return server_.URL("/scripts/XML_daily.asp");
}

std::vector<std::string> BankServer::Queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

void BankServer::handle(const httplib::Request& req, httplib::Response& res) {
  const std::string query = req.get_param_value("date_req");
  Mode mode;
  {
    std::unique_lock lock(mu_);
    queries_.push_back(query);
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
      break;
  }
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
  res.set_content(body, xmlType);
}

}  // namespace zentora::app::testing

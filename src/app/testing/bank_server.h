// For tests: a local stand-in for the bank's daily rates service on 127.0.0.1,
// answering GET /scripts/XML_daily.asp?date_req=DD/MM/YYYY with the real
// documents kept in testdata/cbr, as the bank does: the document of
// the requested day, else the latest earlier one. It can also be told to
// misbehave. Thread-safe; stops when destroyed.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/test_servers.h"
#include "models/date.h"

namespace zentora::app::testing {

class BankServer {
 public:
  enum class Mode {
    kDocuments,       // the real documents
    kNewest,          // the newest real document, whatever day was asked for
    kEmptyDocument,   // a document of the requested day without any rate
    kBrokenDocument,  // a real document cut off in the middle
    kDollarOnly,      // a document of the requested day with the dollar only
    kNotFound,        // status 404
  };

  BankServer();
  // Lets held requests go (unanswered) before the server stops.
  ~BankServer();
  BankServer(const BankServer&) = delete;
  BankServer& operator=(const BankServer&) = delete;

  void SetMode(Mode mode);
  // "http://127.0.0.1:<port>/scripts/XML_daily.asp"
  std::string ServiceURL() const;
  // The date_req values received, in order.
  std::vector<std::string> Queries() const;

  // A slow bank: requests for these date_req values ("DD/MM/YYYY") get their
  // answer only after Release (each one is received, and so in Queries, at once).
  void Hold(std::set<std::string> queries);
  void Release();

  // The folder with the real documents.
  static std::string FixturesFolder();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::map<models::CivilDay, std::string> documents_;
  mutable std::mutex mu_;
  Mode mode_ = Mode::kDocuments;
  std::vector<std::string> queries_;
  std::set<std::string> held_;
  bool stopping_ = false;
  std::condition_variable released_;
  // Last, so that it stops (and its handlers end) before the state they use goes.
  http::testing::LocalServer server_;
};

}  // namespace zentora::app::testing

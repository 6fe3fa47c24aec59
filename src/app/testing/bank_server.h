// For tests: a local stand-in for the bank's two rate services on 127.0.0.1.
// GET /scripts/XML_daily.asp?date_req=DD/MM/YYYY answers with the real
// documents kept in testdata/cbr, as the bank does: the document of the
// requested day, else the latest earlier one.
// GET /scripts/XML_dynamic.asp?date_req1=DD/MM/YYYY&date_req2=DD/MM/YYYY&VAL_NM_RQ=ID
// answers in the bank's dynamic layout (windows-1251) with one Record per
// real document dated within the period that lists the currency with that
// id, and the records added for that id (AddRecords); an id no document
// lists gets a period without records, as an empty period does. Both can be
// told to misbehave. Thread-safe; stops when destroyed.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/test_servers.h"
#include "models/bank_rates.h"
#include "models/date.h"

namespace zentora::app::testing {

class BankServer {
 public:
  // Each mode holds for both services unless it says otherwise.
  enum class Mode {
    kDocuments,       // the real documents
    kNewest,          // the newest real document, whatever day was asked for (daily only)
    kEmptyDocument,   // a document of the requested day (period) without any rate
    kBrokenDocument,  // a real document (the period's answer) cut off in the middle
    kDollarOnly,      // a document of the requested day with the dollar only (daily only)
    kNotFound,        // status 404
    kBrokenPeriod,    // the daily documents as they are, a period's answer cut off (dynamic only)
    kBrokenYen,       // a real document whose yen's code is broken: the dollar and the euro stand (daily only)
    kTooLarge,        // a real document (the period's answer) padded past the size limit
  };

  // The query of one request to the dynamic service, as received.
  struct DynamicQuery {
    std::string from;  // date_req1
    std::string to;    // date_req2
    std::string id;    // VAL_NM_RQ
    bool operator==(const DynamicQuery&) const = default;
  };

  BankServer();
  // Lets held requests go (unanswered) before the server stops.
  ~BankServer();
  BankServer(const BankServer&) = delete;
  BankServer& operator=(const BankServer&) = delete;

  void SetMode(Mode mode);
  // "http://127.0.0.1:<port>/scripts/XML_daily.asp"
  std::string ServiceURL() const;
  // "http://127.0.0.1:<port>/scripts/XML_dynamic.asp"
  std::string DynamicServiceURL() const;
  // The date_req values received by the daily service, in order.
  std::vector<std::string> Queries() const;
  // The queries received by the dynamic service, in order.
  std::vector<DynamicQuery> DynamicQueries() const;

  // A slow bank: requests for these date_req values ("DD/MM/YYYY") get their
  // answer only after Release (each one is received, and so in Queries, at once).
  void Hold(std::set<std::string> queries);
  void Release();

  // Records the dynamic service answers for `id` besides those of the real
  // documents: a made-up period (a year, a change of nominal, holidays). One
  // of a day a document has for `id` takes its place; the daily service is
  // unchanged (the id and the rate in force still come from a document).
  void AddRecords(const std::string& id, const std::vector<models::DatedRate>& records);

  // The folder with the real documents.
  static std::string FixturesFolder();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void handleDynamic(const httplib::Request& req, httplib::Response& res);

  std::map<models::CivilDay, std::string> documents_;
  std::map<models::CivilDay, models::RatesDocument> parsed_;  // documents_, read
  mutable std::mutex mu_;
  Mode mode_ = Mode::kDocuments;
  std::vector<std::string> queries_;
  std::vector<DynamicQuery> dynamicQueries_;
  std::map<std::string, std::map<models::CivilDay, models::DatedRate>> added_;  // by id
  std::set<std::string> held_;
  bool stopping_ = false;
  std::condition_variable released_;
  // Last, so that it stops (and its handlers end) before the state they use goes.
  http::testing::LocalServer server_;
};

}  // namespace zentora::app::testing

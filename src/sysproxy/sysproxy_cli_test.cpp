// zentora-cli behind a proxy, as a user runs it: the real program in a
// process of its own, with its environment (proxy variables, or the desktop's
// proxy settings) set for it. The bank stand-in is an HTTPS server that the
// program trusts through SSL_CERT_FILE; the proxy tunnels every CONNECT to it,
// so the made-up bank host name never leaves this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/bank_server.h"
#include "base/error.h"
#include "cli/testing/run_cli.h"
#include "http/test_servers.h"

extern char** environ;

namespace zentora::sysproxy {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBankHost = "bank.zentora.test";
constexpr const char* kWantRate = "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using cli::testing::Outcome;

class CLIBehindProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "zentora-proxy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    std::ofstream(dir_ / "ca.pem") << cert_.certPEM;
    const std::string document =
        slurp(fs::path(app::testing::BankServer::FixturesFolder()) / "daily-2024-11-09.xml");
    bank_.Server().Get("/scripts/XML_daily.asp",
                       [document](const httplib::Request& req, httplib::Response& res) {
                         if (req.get_param_value("date_req") != "09/11/2024") {
                           res.status = 404;
                           return;
                         }
                         res.set_content(document, "application/xml; charset=windows-1251");
                       });
    bank_.Start();
    proxy_ = std::make_unique<http::testing::TunnelProxy>(bank_.Port());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The program's environment: this process's, less every variable that
  // could choose a proxy or a settings store, with a rate store of the
  // test's own, plus `extra`.
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
    static const std::vector<std::string> kDropped = {"HTTPS_PROXY",
                                                      "https_proxy",
                                                      "HTTP_PROXY",
                                                      "http_proxy",
                                                      "NO_PROXY",
                                                      "no_proxy",
                                                      "ALL_PROXY",
                                                      "all_proxy",
                                                      "SSL_CERT_FILE",
                                                      "GSETTINGS_BACKEND",
                                                      "XDG_CONFIG_HOME",
                                                      "XDG_CACHE_HOME",
                                                      "XDG_CURRENT_DESKTOP",
                                                      "GIO_USE_PROXY_RESOLVER",
                                                      "GIO_EXTRA_MODULES",
                                                      "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (std::find(kDropped.begin(), kDropped.end(), name) == kDropped.end()) {
        env.push_back(entry);
      }
    }
    env.push_back("SSL_CERT_FILE=" + (dir_ / "ca.pem").string());
    // Rates stored by one run would answer the next one without the network.
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
    for (const auto& [name, value] : extra) {
      env.push_back(base::Format("%s=%s", name, value));
    }
    return env;
  }

  Outcome run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra) const {
    return cli::testing::RunCLI(args, environment(extra));
  }

  // GNOME's proxy settings in a settings file of the program's own, naming
  // the test's proxy for https.
  std::map<std::string, std::string> desktopSettings() const {
    const fs::path folder = dir_ / "config" / "glib-2.0" / "settings";
    fs::create_directories(folder);
    std::ofstream(folder / "keyfile")
        << "[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" << proxy_->Port()
        << "\n";
    return {{"GSETTINGS_BACKEND", "keyfile"},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CURRENT_DESKTOP", "GNOME"}};
  }

  std::string bankURL(const std::string& host) const { return "https://" + host + "/scripts/XML_daily.asp"; }

  http::testing::Certificate cert_ = http::testing::MakeSelfSignedCertificate({kBankHost});
  http::testing::LocalServer bank_{cert_};
  std::unique_ptr<http::testing::TunnelProxy> proxy_;
  fs::path dir_;
};

TEST_F(CLIBehindProxyTest, HttpsProxyVariableCarriesTheDownload) {
  const Outcome o =
      run({"--bank-url", bankURL(kBankHost), "rate", "USD", "09.11.2024"}, {{"HTTPS_PROXY", proxy_->URL()}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kWantRate);
  EXPECT_EQ(o.err, "");  // the standard transport took the proxy choice silently
  EXPECT_EQ(proxy_->Targets(), std::vector<std::string>{std::string(kBankHost) + ":443"});
}

TEST_F(CLIBehindProxyTest, DesktopSettingsChooseTheProxyWhenNoVariableIsSet) {
  const Outcome o = run({"--bank-url", bankURL(kBankHost), "rate", "USD", "09.11.2024"}, desktopSettings());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kWantRate);
  EXPECT_EQ(proxy_->Targets(), std::vector<std::string>{std::string(kBankHost) + ":443"});
}

TEST_F(CLIBehindProxyTest, LoopbackBankNeverGoesThroughTheProxy) {
  const std::string localBank = "localhost:" + std::to_string(bank_.Port());
  // Whatever names the proxy: the variables, or the desktop's settings.
  for (const auto& env :
       {std::map<std::string, std::string>{{"HTTPS_PROXY", proxy_->URL()}, {"HTTP_PROXY", proxy_->URL()}},
        desktopSettings()}) {
    const Outcome o = run({"--bank-url", bankURL(localBank), "rate", "USD", "09.11.2024"}, env);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kWantRate);
  }
  app::testing::BankServer plainBank;
  const Outcome plain = run({"--bank-url", plainBank.ServiceURL(), "rate", "USD", "09.11.2024"},
                            {{"HTTP_PROXY", proxy_->URL()}, {"HTTPS_PROXY", proxy_->URL()}});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, kWantRate);
  EXPECT_TRUE(proxy_->Targets().empty());
  EXPECT_EQ(proxy_->Refused(), 0);
}

}  // namespace
}  // namespace zentora::sysproxy

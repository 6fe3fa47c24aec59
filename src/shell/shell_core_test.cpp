#include <gtest/gtest.h>

#include "shell/shell.h"

namespace zentora::shell::detail {
namespace {

TEST(ShellCoreTest, ContentTypesByExtension) {
  EXPECT_EQ(ContentType("index.html"), "text/html");
  EXPECT_EQ(ContentType("styles/main.css"), "text/css");
  EXPECT_EQ(ContentType("scripts/utils.js"), "text/javascript");
  EXPECT_EQ(ContentType("images/logo.webp"), "image/webp");
  EXPECT_EQ(ContentType("README"), "application/octet-stream");
}

TEST(ShellCoreTest, FindsFilesByPathOnly) {
  static const unsigned char a[] = "a";
  static const unsigned char b[] = "b";
  const File files[] = {{"index.html", a}, {"scripts/utils.js", b}};
  EXPECT_EQ(FindFile(files, "/index.html"), &files[0]);
  EXPECT_EQ(FindFile(files, "scripts/utils.js"), &files[1]);
  EXPECT_EQ(FindFile(files, "/scripts/../index.html"), nullptr);
  EXPECT_EQ(FindFile(files, "/missing.js"), nullptr);
}

TEST(ShellCoreTest, OnlyWebAndMailAddressesLeaveTheProgram) {
  for (const char* ok : {"https://example.org/", "HTTP://x", "mailto:team@example.org"}) {
    EXPECT_TRUE(IsExternalURL(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "zentora://app/index.html", "", "ftp://x"}) {
    EXPECT_FALSE(IsExternalURL(bad)) << bad;
  }
}

TEST(ShellCoreTest, BridgeListsTheBoundMethods) {
  std::map<std::string, Method> methods;
  methods["App.Convert"] = nullptr;
  methods["App.GetRate"] = nullptr;
  const std::string script = BridgeScript(methods);
  EXPECT_NE(script.find(R"(["App.Convert","App.GetRate"])"), std::string::npos);
  EXPECT_NE(script.find("JSON.parse(text)"), std::string::npos);
}

}  // namespace
}  // namespace zentora::shell::detail

#include "base/env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <type_traits>

namespace zentora::base {
namespace {

namespace fs = std::filesystem;

// A variable of the test's own, put back as it was when the test ends.
class ScopedVariable {
 public:
  explicit ScopedVariable(std::string name) : name_(std::move(name)), old_(GetEnv(name_)) {}
  ~ScopedVariable() { EXPECT_TRUE(SetEnv(name_, old_)); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(EnvTest, ValuesComeBackAsTheSameUtf8) {
  const ScopedVariable var("ZENTORA_ENV_TEST");
  for (const std::string value :
       {"plain", "Z:\\users\\Иван\\AppData\\Roaming", "C:\\Users\\山田\\😀", "€ ₽ ß"}) {
    ASSERT_TRUE(SetEnv(var.name(), value)) << value;
    EXPECT_EQ(GetEnv(var.name()), value);
  }
  ASSERT_TRUE(SetEnv(var.name(), std::nullopt));
  EXPECT_EQ(GetEnv(var.name()), std::nullopt);
  EXPECT_EQ(GetEnv("ZENTORA_ENV_TEST_NEVER_SET"), std::nullopt);
}

TEST(EnvTest, NonAsciiVariableNames) {
  const ScopedVariable var("ZENTORA_ПАПКА");
  ASSERT_TRUE(SetEnv(var.name(), "значение"));
  EXPECT_EQ(GetEnv(var.name()), "значение");
}

// The first where paths are bytes, the second where they are UTF-16.
template <typename T>
auto nativeName(const std::string& posix, const T& windows) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return posix;
  } else {
    return windows;
  }
}

TEST(EnvTest, PathsKeepTheirNamesBothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;  // what Windows is given
  };
  const Case cases[] = {
      {"user.json", L"user.json"},
      {"Иван", L"Иван"},
      {"Èâàí", L"Èâàí"},  // the same name read through the wrong code page is another name
      {"山田/😀", L"山田/\U0001F600"},
  };
  for (const auto& c : cases) {
    const fs::path path = PathFromUtf8(c.utf8);
    EXPECT_EQ(path.native(), nativeName(c.utf8, c.utf16));
    EXPECT_EQ(PathToUtf8(path), c.utf8);
  }
}

TEST(EnvTest, NameUnitsNoUtf8CanHoldAreReplacedNotDropped) {
  // On Windows a lone surrogate is a possible file name and still shows as
  // something; on POSIX the bytes are the name, whatever they are.
  const fs::path odd(
      nativeName("a\xff"
                 "b",
                 std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}));
  EXPECT_EQ(PathToUtf8(odd), nativeName("a\xff"
                                        "b",
                                        std::string("a\xef\xbf\xbd"
                                                    "b")));
  EXPECT_EQ(PathFromUtf8("a\xff"
                         "b")
                .native(),
            nativeName("a\xff"
                       "b",
                       std::wstring{L'a', static_cast<wchar_t>(0xFFFD), L'b'}));
}

TEST(EnvTest, AFileInANonAsciiFolderIsReachedThroughItsUtf8Name) {
  const fs::path dir =
      fs::temp_directory_path() / PathFromUtf8("zentora-env-Иван-😀-" + std::to_string(::getpid()));
  ASSERT_TRUE(fs::create_directories(dir));
  { std::ofstream(dir / "file.txt") << "ok"; }
  const std::string utf8 = PathToUtf8(dir / "file.txt");
  EXPECT_NE(utf8.find("zentora-env-Иван-😀"), std::string::npos) << utf8;
  std::string text;
  {
    std::ifstream in(PathFromUtf8(utf8));
    in >> text;
  }
  EXPECT_EQ(text, "ok");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace zentora::base

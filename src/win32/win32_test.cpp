/*
 * Checks the text conversions, the error messages and the on-demand loading of libraries, partly
 * against the real system and partly against a fake loader. The tests with the fake share global
 * counters and a failure switch, which each sets before it builds its library. The counters then
 * show how often loading and lookup really ran, with racing threads and after a failure.
 */
#include "win32/win32.h"

#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"

namespace zentora::win32 {
namespace {

TEST(TextTest, Utf8AndUtf16RoundTrip) {
  // The last case mixes characters of one to four UTF-8 bytes; 𝄞 lies beyond U+FFFF and needs a
  // surrogate pair in UTF-16.
  const char* const kCases[] = {"", "ZentoraWindow", "О программе", "пересчёт €, 𝄞 and ½"};
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    auto wide = ToUtf16(text);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(ToUtf8(wide->c_str()), text);
  }
  EXPECT_EQ(*ToUtf16("О"), L"\u041e");
  EXPECT_EQ(ToUtf8(nullptr), "");
}

TEST(TextTest, NulInsideCannotBeMadeASystemText) {
  // The length is given because a plain literal would end at the NUL: 7 letters, the NUL and 6
  // more make 14.
  auto wide = ToUtf16(std::string_view("Zentora\0Window", 14));
  ASSERT_FALSE(wide.has_value());
  EXPECT_TRUE(base::Is(wide.error(), ErrNulInText));
}

TEST(SystemErrorTest, TheSystemsMessageWithoutFullStopOrLineBreak) {
  const std::string text = SystemError(ERROR_INVALID_WINDOW_HANDLE).Message();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("window handle"), std::string::npos) << text;  // Wine and Windows in English
  EXPECT_NE(text.back(), '.');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // A code the system has no message for still says which it was.
  EXPECT_EQ(SystemError(0x2FFFFFFF).Message(), "Windows error 805306367");
}

TEST(SystemLibraryTest, LoadsFromTheSystemDirectoryAndFindsByName) {
  SystemLibrary user32(L"user32.dll");
  Proc<decltype(::GetDesktopWindow)> desktop(user32, "GetDesktopWindow");
  auto fn = desktop.Find();
  ASSERT_TRUE(fn.has_value()) << fn.error().Message();
  EXPECT_EQ((*fn)(), GetDesktopWindow());
  // Module answers from the load that Find caused, and its handle must be the one the system
  // reports for that name.
  EXPECT_EQ(*user32.Module(), static_cast<void*>(GetModuleHandleW(L"user32.dll")));

  Proc<void()> missing(user32, "NoSuchFunction");
  auto none = missing.Find();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(),
            "failed to find NoSuchFunction in user32.dll: " + SystemError(ERROR_PROC_NOT_FOUND).Message());
}

TEST(SystemLibraryTest, NeverLoadsALibraryFromTheProgramsFolder) {
  // The ordinary search finds the copy beside the program ...
  HMODULE planted = LoadLibraryW(L"zentora_planted.dll");
  ASSERT_NE(planted, nullptr) << "the test library was not built beside the test program";
  // Windows answers a bare name with a module of that name already in the process, so a copy left
  // loaded here could satisfy the next load and spoil the check.
  FreeLibrary(planted);
  // ... the system-directory-only load does not.
  SystemLibrary library(L"zentora_planted.dll");
  auto module = library.Module();
  ASSERT_FALSE(module.has_value());
  EXPECT_EQ(module.error().Message().rfind("failed to load zentora_planted.dll: ", 0), 0u)
      << module.error().Message();
  // The failure is remembered, and every function of it fails the same way.
  Proc<int()> fn(library, "ZentoraPlanted");
  auto found = fn.Find();
  ASSERT_FALSE(found.has_value());
  // The texts match in full because Find passes the load error on without adding the function's
  // name.
  EXPECT_EQ(found.error().Message(), module.error().Message());
}

// A loader that counts its calls and hands out fixed addresses.
std::atomic<int> loads{0};
std::atomic<int> finds{0};
std::atomic<bool> failLoad{false};
int fakeFunction() {
  return 7;
}

const Loader& countingLoader() {
  static const Loader loader{
      [](const wchar_t*, std::uint32_t* error) -> void* {
        loads.fetch_add(1);
        std::this_thread::yield();  // widen the window for a racing second load
        if (failLoad.load()) {
          *error = ERROR_MOD_NOT_FOUND;
          return nullptr;
        }
        *error = 0;
        // Only the address matters: it is a non-null handle that the fake find does not look into.
        static int module;
        return &module;
      },
      [](void*, const char*, std::uint32_t* error) -> void* {
        finds.fetch_add(1);
        std::this_thread::yield();
        *error = 0;
        return reinterpret_cast<void*>(&fakeFunction);
      },
  };
  return loader;
}

TEST(SystemLibraryTest, RacingFirstUsesLoadOnceAndLookUpOncePerFunction) {
  loads = 0;
  finds = 0;
  failLoad = false;
  SystemLibrary library(L"fake.dll", countingLoader());
  Proc<int()> first(library, "First");
  Proc<int()> second(library, "Second");
  constexpr int kThreads = 16;
  base::Event start;  // released at once, so that the first uses race
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.Wait();
      // Eight threads use each function, so both lookups have rivals, and all 16 threads share one
      // library.
      auto fn = (i % 2 == 0 ? first : second).Find();
      if (fn.has_value() && (*fn)() == 7) {
        calls.fetch_add(1);
      }
    });
  }
  start.Set();
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(calls.load(), kThreads);
  EXPECT_EQ(loads.load(), 1);
  // One lookup for each Proc, not one for each thread.
  EXPECT_EQ(finds.load(), 2);
}

TEST(SystemLibraryTest, AFailedLoadIsNotRetried) {
  loads = 0;
  finds = 0;
  failLoad = true;
  SystemLibrary library(L"fake.dll", countingLoader());
  Proc<int()> fn(library, "First");
  // The first round reaches the loader; the later two are answered from the error the Proc kept.
  for (int i = 0; i < 3; ++i) {
    auto found = fn.Find();
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().Message(),
              "failed to load fake.dll: " + SystemError(ERROR_MOD_NOT_FOUND).Message());
  }
  EXPECT_EQ(loads.load(), 1);
  // Find gives up when Module fails, so no lookup is tried.
  EXPECT_EQ(finds.load(), 0);
}

}  // namespace
}  // namespace zentora::win32

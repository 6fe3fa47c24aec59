// Reads the program file's resources back from a built executable (this test
// program links them like the program does) through the system's own readers:
// the version block through the version API, the manifest through an activation
// context made from the file, the icon through the icon functions of user32.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Converts in two passes: the first call with no buffer returns the byte count, the second fills a
// string of that size. With the default length of -1 the count includes the terminating NUL, so
// L"7" gives n = 2 and a result of one byte. An explicit length counts no terminator, so nothing
// is dropped then. A failed conversion gives n = 0 and an empty string.
std::string utf8(const wchar_t* text, int length = -1) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length == -1 && !out.empty()) {
    out.pop_back();  // the terminating NUL
  }
  return out;
}

// Prints braces and upper-case hex. The manifest test compares these texts, so its expected GUIDs
// must be in upper case too. The result has 38 characters, which fits the buffer of 40 with its
// NUL.
std::string guidText(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                id.Data4[6], id.Data4[7]);
  return text;
}

std::wstring ownPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the buffer's full size comes back, so only a smaller
    // result is a whole path. Otherwise the buffer doubles, from 260 to 520 and on. A failed call
    // returns 0, which also ends the loop, with an empty path.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The executable's file opened for its resources only, as Explorer reads it.
class ResourceFile : public testing::Test {
 protected:
  void SetUp() override {
    // Opened as data, the file runs no code and serves resource lookups only. If the assertion
    // below fails, googletest skips the test body but still calls TearDown, hence the null check
    // there.
    module_ =
        LoadLibraryExW(ownPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }

  // Copies the bytes out, so the result outlives the module handle. A resource that is absent or
  // cannot be loaded gives an empty vector, which callers catch by checking the size. The handles
  // from FindResourceW and LoadResource need no release.
  std::vector<std::uint8_t> resource(const wchar_t* type, WORD id) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
      return {};
    }
    const DWORD size = SizeofResource(module_, found);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
    if (bytes == nullptr) {
      return {};
    }
    return {bytes, bytes + size};
  }

  HMODULE module_ = nullptr;
};

// Needs no fixture: the version API takes the path of the file, not a module handle.
TEST(VersionBlock, ReadsBackThroughTheVersionApi) {
  const std::wstring path = ownPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data())) << GetLastError();

  void* value = nullptr;
  UINT length = 0;
  // The returned pointer leads into block, so block must stay alive and unchanged while value is
  // read. The root query gives the fixed, language-neutral part.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word holds the major number and the low word the minor, so 2.4 is 0x00020004. The two
  // lower parts are zero, in step with the text "2.4.0" checked below.
  EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (2u << 16) | 4u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // One translation, Russian in UTF-16, under which the texts are found.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // One translation is a pair of WORDs, four bytes. A second pair would make it eight and fail
  // here.
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0419);
  EXPECT_EQ(translation[1], 1200);

  const struct {
    const wchar_t* key;
    std::string text;
  } cases[] = {
      {L"ProductName", "Зентора"},
      {L"FileDescription", "Зентора"},
      {L"Comments", "Зентора ЦБ РФ: пересчёт долларов и евро в рубли"},
      {L"FileVersion", "2.4.0"},
      {L"ProductVersion", "2.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.key));
    // The table of strings is named by its translation in hex: language 0x0419 followed by code
    // page 1200, which is 0x04B0. If either number checked above changes, this path must change
    // with it.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\041904B0\\") + c.key;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length));
    EXPECT_EQ(utf8(static_cast<const wchar_t*>(value)), c.text);
  }
}

// The manifest as the system's side-by-side loader parses it from the file.
class Manifest : public ResourceFile {
 protected:
  void SetUp() override {
    ResourceFile::SetUp();
    const std::wstring path = ownPath();
    ACTCTXW request{};
    request.cbSize = sizeof request;
    // Without this flag lpResourceName is ignored. The id 1 given below is the one under which a
    // program's own manifest is stored.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    context_ = CreateActCtxW(&request);
    ASSERT_NE(context_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  // Releases in the reverse order of SetUp, and only a context that was really created.
  void TearDown() override {
    if (context_ != INVALID_HANDLE_VALUE) {
      ReleaseActCtx(context_);
    }
    ResourceFile::TearDown();
  }

  // A failed query returns a text with the error code, so the comparison in the test fails and
  // shows the reason. The buffer holds 255 characters and the NUL; a longer value takes the same
  // failure path.
  std::string setting(const wchar_t* ns, const wchar_t* name) {
    wchar_t buffer[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context_, ns, name, buffer, std::size(buffer), &written)) {
      return "<missing: " + std::to_string(GetLastError()) + ">";
    }
    return utf8(buffer);
  }

  // CreateActCtxW reports failure with this value and not with null, so it also serves as the mark
  // for "nothing to release".
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_F(Manifest, IsTheProcessManifestResource) {
  const std::vector<std::uint8_t> text = resource(RT_MANIFEST, 1);
  ASSERT_FALSE(text.empty());
  const std::string manifest(text.begin(), text.end());
  // Searching backwards from position 0 can match only at the very start, so even a byte order
  // mark before the declaration fails the check.
  EXPECT_EQ(manifest.rfind("<?xml", 0), 0u);
}

TEST_F(Manifest, RunsAsInvokerWithoutUiAccess) {
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION info{};
  SIZE_T needed = 0;
  ASSERT_TRUE(
      QueryActCtxW(0, context_, nullptr, RunlevelInformationInActivationContext, &info, sizeof info, &needed))
      << GetLastError();
  EXPECT_EQ(info.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(info.UiAccess, 0u);
}

TEST_F(Manifest, DeclaresWindows7To10) {
  std::vector<std::uint8_t> buffer(1024);
  SIZE_T needed = 0;
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext, buffer.data(),
                           buffer.size(), &needed))
      << GetLastError();
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  // Current systems answer with elements that also carry MaxVersionTested (32
  // bytes each, from offset 8); older ones with the 20-byte form after the count.
  struct Element {
    GUID Id;
    DWORD Type;
    ULONGLONG MaxVersionTested;
  };
  // Starts with the older layout and changes to the newer one only if the answer's size fits it
  // exactly. For four elements the older form takes 4 + 4 * 20 = 84 bytes, the newer 8 + 4 * 32 =
  // 136. The 32 bytes are 16 for the GUID, 4 for the type, 4 of padding and 8 for the version.
  std::size_t offset = sizeof(DWORD);
  std::size_t stride = sizeof(GUID) + sizeof(DWORD);
  if (needed == 8 + count * sizeof(Element)) {
    offset = 8;
    stride = sizeof(Element);
  }
  ASSERT_EQ(needed, offset + count * stride);
  std::set<std::string> os;
  for (DWORD i = 0; i < count; ++i) {
    GUID id;
    DWORD type = 0;
    // Both layouts begin with the GUID and then the type, so one pair of copies serves both.
    // Copying avoids any demand on alignment in the byte buffer.
    std::memcpy(&id, buffer.data() + offset + i * stride, sizeof id);
    std::memcpy(&type, buffer.data() + offset + i * stride + sizeof id, sizeof type);
    EXPECT_EQ(type, static_cast<DWORD>(ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS));
    os.insert(guidText(id));
  }
  // Comparing sets makes the order in the manifest irrelevant, while a missing or additional
  // system still fails.
  EXPECT_EQ(os, (std::set<std::string>{
                    "{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",  // 7
                    "{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",  // 8
                    "{1F676C76-80E1-4239-95BB-83D0F6D0DA78}",  // 8.1
                    "{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}",  // 10
                }));
}

TEST_F(Manifest, AsksForPerMonitorV2DpiAwareness) {
  // Windows 10 from 1607 reads the list and takes the first value it knows;
  // earlier versions read only the older flag.
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
            "PerMonitorV2, System");
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), "true");
  // The awareness the process then gets is not checked: Wine 8 makes every
  // process per-monitor aware, whatever its manifest says.
}

TEST_F(Manifest, BindsCommonControlsVersion6) {
  // comctl32.dll is redirected to a side-by-side assembly ...
  ULONG_PTR cookie = 0;
  // The search below looks in the active context of the calling thread, so the context must be
  // activated first. It is deactivated before the result is checked, so that it does not stay
  // active on the thread.
  ASSERT_TRUE(ActivateActCtx(context_, &cookie)) << GetLastError();
  ACTCTX_SECTION_KEYED_DATA redirect{};
  redirect.cbSize = sizeof redirect;
  const BOOL redirected = FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                                   L"comctl32.dll", &redirect);
  DeactivateActCtx(0, cookie);
  EXPECT_TRUE(redirected) << GetLastError();

  // ... and the context holds version 6 of the common controls.
  std::vector<std::uint8_t> context(4096);
  SIZE_T needed = 0;
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, ActivationContextDetailedInformation, context.data(),
                           context.size(), &needed))
      << GetLastError();
  const DWORD count =
      reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(context.data())->ulAssemblyCount;
  ASSERT_GE(count, 2u);  // the program and what it depends on
  std::vector<std::string> assemblies;
  // Runs from 0 to count inclusive, which covers numbering from zero and from one; an index that
  // gets no answer is skipped.
  for (DWORD index = 0; index <= count; ++index) {
    std::vector<std::uint8_t> buffer(4096);
    if (!QueryActCtxW(0, context_, &index, AssemblyDetailedInformationInActivationContext, buffer.data(),
                      buffer.size(), &needed)) {
      continue;
    }
    const auto* assembly =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    if (assembly->lpAssemblyEncodedAssemblyIdentity != nullptr) {
      // The identity text lies inside buffer, which ends with this pass of the loop, so it is
      // copied here.
      assemblies.push_back(utf8(assembly->lpAssemblyEncodedAssemblyIdentity));
    }
  }
  // The comma in the prefix keeps out assemblies with a longer name, and "6." accepts any version
  // 6.x.
  const bool found = std::any_of(assemblies.begin(), assemblies.end(), [](const std::string& id) {
    return id.rfind("Microsoft.Windows.Common-Controls,", 0) == 0 &&
           id.find("version=\"6.") != std::string::npos;
  });
  EXPECT_TRUE(found) << testing::PrintToString(assemblies);
}

// GRPICONDIR and its entries as they lie in an RT_GROUP_ICON resource.
#pragma pack(push, 2)
struct IconDirEntry {
  // A byte cannot hold 256, so that size is stored as 0 and turned back in the test.
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  // With packing of 2 an entry ends here at 14 bytes. Natural alignment would pad it to 16, and
  // both the size check and the step from entry to entry would go wrong.
  WORD id;
};
struct IconDir {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

TEST_F(ResourceFile, IconInTenSizesEachOfWhichDecodes) {
  const std::vector<std::uint8_t> group = resource(RT_GROUP_ICON, 1);
  ASSERT_GE(group.size(), sizeof(IconDir));
  IconDir dir;
  std::memcpy(&dir, group.data(), sizeof dir);
  EXPECT_EQ(dir.type, 1);
  // Ten entries make 6 + 10 * 14 = 146 bytes. This check also keeps the copies in the loop within
  // the group.
  ASSERT_EQ(group.size(), sizeof dir + dir.count * sizeof(IconDirEntry));

  std::set<int> sizes;
  for (WORD i = 0; i < dir.count; ++i) {
    IconDirEntry entry;
    std::memcpy(&entry, group.data() + sizeof dir + i * sizeof entry, sizeof entry);
    const int width = entry.width == 0 ? 256 : entry.width;
    const int height = entry.height == 0 ? 256 : entry.height;
    SCOPED_TRACE(width);
    EXPECT_EQ(width, height);
    EXPECT_EQ(entry.bitCount, 32);
    sizes.insert(width);

    // The group holds only descriptions; each image is a resource of its own, reached by the
    // entry's id.
    std::vector<std::uint8_t> image = resource(RT_ICON, entry.id);
    ASSERT_EQ(image.size(), entry.bytes);
    HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000,
                                          width, height, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << GetLastError();
    ICONINFO info{};
    // GetIconInfo creates two bitmaps that belong to the caller, so they are deleted separately
    // from the icon.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    ASSERT_NE(GetObjectW(info.hbmColor, sizeof bitmap, &bitmap), 0);
    EXPECT_EQ(bitmap.bmWidth, width);
    EXPECT_EQ(bitmap.bmHeight, height);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));
}

}  // namespace

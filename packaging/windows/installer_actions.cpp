// The installer's one custom action, in a DLL that the MSI package carries
// (Binary table) and Windows Installer loads while installing. Windows
// Installer has no action that shows a message and lets the installation go
// on: a message without dialogs of the package's own needs MsiProcessMessage.
// Thread-safety: Windows Installer calls an entry point on one thread at a time.
#include <windows.h>
// after windows.h
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

// The value of the installation's property `name` ("" when it is not set).
std::wstring property(MSIHANDLE install, const wchar_t* name) {
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) {
    return L"";
  }
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) {
    return L"";
  }
  value.resize(size);
  return value;
}

}  // namespace

// Shows the property ZENTORA_RUNTIME_MESSAGE as a warning: a message box with
// the installer's own interface, a line of the log without one (msiexec /qn
// /l*v). The package runs it only when the web view's runtime was not found.
// Always succeeds: a missing runtime is the user's next step, not a reason to
// undo the installation.
extern "C" __declspec(dllexport) UINT __stdcall ShowRuntimeMessage(MSIHANDLE install) {
  const std::wstring text = property(install, L"ZENTORA_RUNTIME_MESSAGE");
  if (text.empty()) {
    return ERROR_SUCCESS;
  }
  PMSIHANDLE record = MsiCreateRecord(0);
  // Field 0 is the message's template; the text holds no [brackets] to expand.
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_WARNING | MB_OK | MB_ICONWARNING),
                    record);
  return ERROR_SUCCESS;
}

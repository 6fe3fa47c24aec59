// The system web view's SDK header, as MinGW-w64 can read it. The header is
// generated for Microsoft's compiler; what GCC needs besides is here alone:
// - the SDK folder is a system include folder (see the shell's CMakeLists.txt),
//   so that its "#pragma warning" lines and style raise no warnings of ours;
// - sdk-compat/ answers its #include "EventToken.h" (MinGW's file is eventtoken.h);
// - the interface identifiers it defines as __declspec(selectany) constants
//   are used by name (IID_...), since MinGW's __uuidof knows only the
//   interfaces declared to it.
#pragma once

#include <WebView2.h>
#include <oaidl.h>
#include <objidl.h>
#include <windows.h>

// For the tests built for Windows: the part of the POSIX character-set
// converter that the shared test sources use (single-byte Windows code pages
// to UTF-8, one call per byte run), over the system's own code-page tables,
// which is what such a test compares the program's own decoding with.
#pragma once

#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using iconv_t = void*;

// Only "UTF-8" from "WINDOWS-<code page>" (or "CP<code page>").
inline iconv_t iconv_open(const char* to, const char* from) {
  unsigned page = 0;
  if (std::strcmp(to, "UTF-8") == 0) {
    if (std::strncmp(from, "WINDOWS-", 8) == 0) {
      page = static_cast<unsigned>(std::atoi(from + 8));
    } else if (std::strncmp(from, "CP", 2) == 0) {
      page = static_cast<unsigned>(std::atoi(from + 2));
    }
  }
  if (page == 0) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return reinterpret_cast<iconv_t>(static_cast<std::uintptr_t>(page));
}

inline int iconv_close(iconv_t) {
  return 0;
}

// Converts byte by byte; a byte the code page leaves undefined stops it with
// EILSEQ, as the POSIX converter does.
inline std::size_t iconv(iconv_t cd, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
  const UINT page = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(cd));
  while (*inLeft > 0) {
    wchar_t wide[2];
    const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, *in, 1, wide, 2);
    if (n <= 0) {
      errno = EILSEQ;
      return static_cast<std::size_t>(-1);
    }
    char utf8[8];
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
    if (m <= 0 || static_cast<std::size_t>(m) > *outLeft) {
      errno = E2BIG;
      return static_cast<std::size_t>(-1);
    }
    std::memcpy(*out, utf8, static_cast<std::size_t>(m));
    *out += m;
    *outLeft -= static_cast<std::size_t>(m);
    ++*in;
    --*inLeft;
  }
  return 0;
}

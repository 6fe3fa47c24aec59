// For the tests built for Windows: the POSIX environment and temporary-folder
// calls that the shared test sources make, over the C runtime's own. Included
// into every test source of the Windows build by the build itself.
#pragma once

#define _CRT_RAND_S  // rand_s

#include <direct.h>
#include <errno.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) {
    return 0;
  }
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// The C runtime removes a variable when it is set to the empty text.
inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

// Replaces the trailing "XXXXXX" of `pattern` and creates that folder.
inline char* mkdtemp(char* pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const size_t len = strlen(pattern);
    if (len < 6 || strcmp(pattern + len - 6, "XXXXXX") != 0) {
      errno = EINVAL;
      return nullptr;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned value = 0;
    if (rand_s(&value) != 0) {
      return nullptr;
    }
    for (int i = 0; i < 6; ++i) {
      pattern[len - 6 + i] = kLetters[value % 36];
      value /= 36;
      if (value == 0) {
        rand_s(&value);
      }
    }
    if (_mkdir(pattern) == 0) {
      return pattern;
    }
    if (errno != EEXIST) {
      return nullptr;
    }
    memcpy(pattern + len - 6, "XXXXXX", 6);
  }
  return nullptr;
}

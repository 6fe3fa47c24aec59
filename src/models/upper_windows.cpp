#include <windows.h>

#include "models/upper.h"

namespace zentora::models::detail {

// The invariant locale's mapping: the same for every user's language settings.
char32_t SimpleUpper(char32_t cp) {
  // The two letters outside ASCII whose upper case is an ASCII letter: the
  // system's table (Wine's at least) leaves them as they are.
  if (cp == 0x0131) {  // dotless i
    return 'I';
  }
  if (cp == 0x017F) {  // long s
    return 'S';
  }
  wchar_t in[2];
  int len = 0;
  if (cp < 0x10000) {
    in[len++] = static_cast<wchar_t>(cp);
  } else if (cp <= 0x10FFFF) {
    const char32_t v = cp - 0x10000;
    in[len++] = static_cast<wchar_t>(0xD800 + (v >> 10));
    in[len++] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
  } else {
    return cp;
  }
  wchar_t out[2];
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in, len, out, 2, nullptr, nullptr, 0) != len) {
    return cp;
  }
  if (len == 1) {
    return (out[0] >= 0xD800 && out[0] <= 0xDFFF) ? cp : static_cast<char32_t>(out[0]);
  }
  if (out[0] < 0xD800 || out[0] > 0xDBFF || out[1] < 0xDC00 || out[1] > 0xDFFF) {
    return cp;
  }
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
         (static_cast<char32_t>(out[1]) - 0xDC00);
}

}  // namespace zentora::models::detail

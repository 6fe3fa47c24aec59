/*
 * Upper-cases one code point with a C.UTF-8 locale made on the first call and then kept, or by
 * ASCII arithmetic where that locale cannot be made.
 */
#include <locale.h>  // NOLINT(modernize-deprecated-headers): newlocale and locale_t are POSIX's

#include <cwctype>

#include "models/upper.h"

namespace zentora::models::detail {

char32_t SimpleUpper(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) {
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
  }
  return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
}

}  // namespace zentora::models::detail

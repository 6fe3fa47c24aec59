// The simple (one code point to one) Unicode upper-case mapping, from the
// system's own character data, whatever the process's locale.
#pragma once

namespace zentora::models::detail {

char32_t SimpleUpper(char32_t cp);

}  // namespace zentora::models::detail

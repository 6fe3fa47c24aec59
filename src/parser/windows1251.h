// The code page the bank writes its documents in: found by its name, decoded
// into UTF-8, and its name replaced in a declaration. Pure functions: any
// number of calls may run at once.
#pragma once

#include <string>
#include <string_view>

namespace zentora::parser::detail {

// Whether "windows-1251" occurs in `bytes` in any letter case. Unicode case
// folding is meant, so the long s (U+017F, in UTF-8) counts as an s.
bool containsCharset(std::string_view bytes);
// `bytes` read as windows-1251, in UTF-8. The byte 0x98, which the code page
// leaves undefined, becomes U+FFFD.
std::string decodeWindows1251(std::string_view bytes);
// `text` with every "windows-1251", in any letter case, replaced by "UTF-8".
std::string replaceCharset(std::string_view text);

}  // namespace zentora::parser::detail

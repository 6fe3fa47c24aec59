// The code page the bank writes its documents in: found by its name and its
// name replaced in a declaration (base::DecodeWindows1251 decodes it). Pure functions: any
// number of calls may run at once.
#pragma once

#include <string>
#include <string_view>

namespace zentora::parser::detail {

// Whether "windows-1251" occurs in `bytes` in any letter case. Unicode case
// folding is meant, so the long s (U+017F, in UTF-8) counts as an s.
bool containsCharset(std::string_view bytes);
// `text` with every "windows-1251", in any letter case, replaced by "UTF-8".
std::string replaceCharset(std::string_view text);

}  // namespace zentora::parser::detail

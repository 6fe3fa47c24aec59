#include "telegram/json_member.h"

#include <algorithm>

namespace zentora::telegram::detail {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<const nlohmann::ordered_json*> membersIgnoringCase(const nlohmann::ordered_json& object,
                                                               std::string_view name) {
  std::vector<const nlohmann::ordered_json*> found;
  if (!object.is_object()) {
    return found;
  }
  for (const auto& [key, value] : object.items()) {
    if (equalsIgnoringCase(key, name) && !value.is_null()) {
      found.push_back(&value);
    }
  }
  return found;
}

}  // namespace zentora::telegram::detail

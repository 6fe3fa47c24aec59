/*
 * Returns pointers into the caller's object instead of copies, so they hold only while that object
 * lives unchanged; anything but an object gives an empty list, not an error.
 */
#include "telegram/json_member.h"

#include "base/ascii.h"

namespace zentora::telegram::detail {

std::vector<const nlohmann::ordered_json*> membersIgnoringCase(const nlohmann::ordered_json& object,
                                                               std::string_view name) {
  std::vector<const nlohmann::ordered_json*> found;
  if (!object.is_object()) {
    return found;
  }
  for (const auto& [key, value] : object.items()) {
    if (base::EqualFoldAscii(key, name) && !value.is_null()) {
      found.push_back(&value);
    }
  }
  return found;
}

}  // namespace zentora::telegram::detail

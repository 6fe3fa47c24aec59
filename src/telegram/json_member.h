// Reading one member of a small JSON object the way a record decoder does:
// the member name matched without regard to letter case, other members
// ignored. Stateless; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace zentora::telegram::detail {

// The non-null values of the members whose names equal `name` in any ASCII
// letter case, in document order (the last one is the one that counts).
std::vector<const nlohmann::ordered_json*> membersIgnoringCase(const nlohmann::ordered_json& object,
                                                               std::string_view name);

}  // namespace zentora::telegram::detail

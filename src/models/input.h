// Lists of ids that commands receive as JSON text (ids, nids, siblings,
// delIds). Records are read by their table's description (table.h).
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::input {

// A JSON array whose every element is an integer; the reason in *why (its
// position, never its value).
std::optional<std::vector<int64_t>> int_array(std::string_view text, std::string* why);

}  // namespace bv::input

// The window's background colour event, "hopp-bg-changed": the page would
// send the colour it paints behind the window. The colour is only checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bv {

// The payload is a JSON string holding "#" and exactly three or six
// hexadecimal digits, white space around it allowed.
bool is_accepted_colour(std::string_view payload_json);

void on_bg_changed(const std::optional<std::string>& payload);

}  // namespace bv

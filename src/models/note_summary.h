// A note's text as a reader sees it, for the note list's summaries: the
// line markers left out, a table row's cell delimiters read as blanks and
// the row's trailing blanks trimmed, lines still ending in "\n". The page
// cuts the summary it shows from the start of this text.
//
// Lengths count UTF-16 units, as the attribute string does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bv {

// The readable text of (text, attribs) under `pool` (the note's pool as
// parsed), stopping at the first line end once it holds `max` units; a
// single line longer than `line_max` units is cut there (never inside a
// character). Without an attribution that can be read, the text as it
// stands, cut the same way.
std::string readable_summary(std::string_view text, std::string_view attribs, const json& pool, size_t max,
                             size_t line_max);

}  // namespace bv

// The colour the window shows before the page's first frame: the page
// background of the theme the signed-in account last chose, so that a dark
// library does not open on a white flash. The page starts in its default
// theme and applies the stored one once its state is loaded; this only
// covers the time before it draws.
//
// Threading: main thread, before the window is built.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/context.h"

namespace bv {

// The stored theme of the first active account in the database of db_dir;
// nothing when there is no database file yet (none is created), the tables
// are missing or the file cannot be read.
std::optional<std::string> stored_theme(const std::string& db_dir);

// The page background of one of the ten theme classes; nothing for any
// other text.
std::optional<fw::Rgb> theme_background(std::string_view theme);

// Both of the above.
std::optional<fw::Rgb> start_background(const std::string& db_dir);

}  // namespace bv

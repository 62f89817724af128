// The colour the window shows before the page's first frame: the page
// background of the theme the signed-in account last chose, so that a dark
// library does not open on a white flash. The page starts in its default
// theme and applies the stored one once its state is loaded; this only
// covers the time before it draws.
//
// Threading: on the store's thread, where every connection is opened.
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

// Derives the key of the attachments' file of db_dir and keeps it, as
// stored_theme does for the notes' file, so that the page's first command
// on it does not wait for the derivation. Only a regular file of at least a
// page is opened, for reading; nothing is created or changed. Run on the
// store's thread while the window and the page load.
void key_attachments_file(const std::string& db_dir);

}  // namespace bv

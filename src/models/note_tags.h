// Links of notes to tags: the notes store's commands on the note_tag table
// (see note_records.h for the records).
//
// Commands: init_table_note_tag, find_note_tags (a list of links),
// count_note_tags (a number, or -1) and update_note_tags, which adds and
// removes the acting user's links and writes one note_revision row per
// touched note; its reply lists those revisions with the summary
// "Total new insert: Num: {}, Ok Num: {}, Err Num: {}".
//
// Threading: main thread only. The module keeps one connection slot, which
// update_note_tags also uses for the notes it reads and the revisions it
// writes; the notes store writes and reads links on its own connection.
#pragma once

#include <cstdint>
#include <string>

#include "models/reply.h"

namespace bv {

// Commands.
Reply init_table_note_tag(const std::string& db_dir, const std::string& is_pro);
Reply find_note_tags(const std::string& filter, int32_t p_num, int32_t p_size);
Reply count_note_tags(const std::string& filter);
Reply update_note_tags(const std::string& new_note_tags_json, const std::string& del_note_tags_json,
                             const std::string& key, const std::string& cli, const std::string& author,
                             const std::string& authorname, int64_t timestamp);

}  // namespace bv

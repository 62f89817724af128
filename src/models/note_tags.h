// Links of notes to tags.
//
// Table note_tag: id, uid, nid, tid, created_at, with UNIQUE (uid, nid, tid)
// and the index idx_note_tag_uid_nid_tid_created_at. One row per (user, note,
// tag); nid is the note's id. A link's JSON form is {"id","uid","nid","tid",
// "created_at"}.
//
// Commands: init_table_note_tag, find_note_tags (a list of links),
// count_note_tags (a number, or -1) and update_note_tags, which adds and
// removes the acting user's links and writes one note_revision row per
// touched note; its reply lists those revisions with the summary
// "Total new insert: Num: {}, Ok Num: {}, Err Num: {}".
//
// Threading: main thread only. The module keeps one connection slot, which
// update_note_tags also uses for the notes it reads and the revisions it
// writes; the notes store writes and reads links on its own connection
// through the row helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

struct NoteTag {
  int64_t id = 0;
  std::string uid;
  int64_t nid = 0;
  int64_t tid = 0;
  int64_t created_at = 0;
};

const TableDesc& note_tag_table();

// Empty uid, nid and tid 0, created now; an id from the note_tag generator
// when asked.
NoteTag new_note_tag(bool with_id);

// Writes one link; the engine's error (e.g. the UNIQUE one) on failure.
Status insert_note_tag(Db& db, const NoteTag& t);

// Links selected by a filter. A filter that does not parse or is refused is
// a failure.
Result<std::vector<NoteTag>> select_note_tags(Db& db, std::string_view filter, int32_t p_num, int32_t p_size);

json note_tag_to_json(const NoteTag& t);

// The tids of the links a filter selects, in their order.
Result<std::vector<int64_t>> linked_tag_ids(Db& db, const json& filter);

// Tag ids as compact JSON: "[1,2]", "[]".
std::string tags_text(const std::vector<int64_t>& ids);

// Commands.
Reply init_table_note_tag(const std::string& db_dir, const std::string& is_pro);
Reply find_note_tags(const std::string& filter, int32_t p_num, int32_t p_size);
Reply count_note_tags(const std::string& filter);
Reply update_note_tags(const std::string& new_note_tags_json, const std::string& del_note_tags_json,
                             const std::string& key, const std::string& cli, const std::string& author,
                             const std::string& authorname, int64_t timestamp);

}  // namespace bv

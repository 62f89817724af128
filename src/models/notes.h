// The user's notes.
//
// Table note (19 columns, in this order): id, uid, nid, bid, title, text,
// attribs, pool, pinned, starred, trash, sl_type, srcuid, srcid, readonly,
// revhead, rev_offline, updated_at, created_at; UNIQUE (uid, nid) and the
// index idx_note_bid_pinned_starred_trash_updated_at_created_at. A note's tags
// live in note_tag (links whose nid is the note's id).
//
// A note's JSON form: {"id","uid","nid","bid","title","atext":{"text",
// "attribs"},"pool" (parsed; {} when empty),"pinned","starred","trash",
// "tags" (linked tag ids, newest link first),"sl_type","srcuid","srcid",
// "readonly","revhead","rev_offline","updated_at","created_at"}.
//
// Writing commands receive notes flat ("text" and "attribs" at the top level,
// "pool" as a text or any JSON value) and answer the note_revision rows they
// wrote (sync_notes answers the stored notes); every change of a note writes
// one such row. Finds answer lists, counts and row numbers a number or -1.
// Every failure is reported in the reply and on the diagnostic lines; bad
// input never ends the process.
//
// Threading: main thread only. The module keeps one connection slot, used
// also for the note_tag, note_revision and sys_code rows its commands touch.
// Each command's writes commit together, in one transaction on that
// connection; each note of a batch is stored whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/note_revision_record.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

struct Note {
  int64_t id = 0;
  std::string uid;
  int64_t nid = 0;
  int64_t bid = 0;
  std::string title;
  std::string text;
  std::string attribs;
  std::string pool;
  bool pinned = false;
  bool starred = false;
  bool trash = false;
  std::string sl_type = "src";
  std::string srcuid;
  std::string srcid;
  bool readonly = false;
  int64_t revhead = 0;
  int64_t rev_offline = -1;
  int64_t updated_at = 0;
  int64_t created_at = 0;
};

const TableDesc& note_table();

// A fresh record, both times now; with an id, id and nid share one new id
// from the note generator, otherwise both are 0.
Note new_note(bool with_id);

std::vector<std::string> note_columns();

// Writes one row; the engine's error (a duplicate id or (uid, nid)) on failure.
Status insert_note(Db& db, const Note& n);

// Notes selected by a filter. A filter that does not parse or is refused is
// a failure, never "every note".
Result<std::vector<Note>> select_notes(Db& db, std::string_view filter, int32_t p_num, int32_t p_size);

// The same, among the notes linked to tag `tid` (by any user).
Result<std::vector<Note>> select_notes_by_tag(Db& db, std::string_view filter, int64_t tid, int32_t p_num,
                                              int32_t p_size);

// The note's JSON form; its tags are read on `db`.
json note_to_json(Db& db, const Note& n);

// The revision row of a note as it stands: rev its revhead, nid its id, the
// write's cli, author and authorname, written at `timestamp`; title, text,
// attribs and pool only `with_content`. The writer fills in the tags.
NoteRevision note_revision_of(const Note& n, const std::string& cli, const std::string& author,
                              const std::string& authorname, int64_t timestamp, bool with_content);

// Reads a note input object of insert_notes; a value that is not an object,
// a missing required key or a mistyped one is a failure naming it.
Result<Note> read_note_input(const json& obj);

// Commands.
Reply init_table_note(const std::string& db_dir, const std::string& is_pro);
Reply insert_notes(const std::string& notes_json, const std::string& tag_ids, const std::string& key,
                         const std::string& cli, const std::string& author, const std::string& authorname);
Reply find_notes(const std::string& filter, int32_t p_num, int32_t p_size);
Reply find_notes_by_tag(const std::string& filter, const std::string& tid, int32_t p_num, int32_t p_size);
Reply find_note_row_num(const std::string& filter, int64_t id);
Reply find_note_row_num_by_tag(const std::string& filter, int64_t tag_id, int64_t id);
Reply update_notes(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                         const std::string& cli, const std::string& key_rev, const std::string& author,
                         const std::string& authorname);
Reply update_notes_move(const std::string& nids, const std::string& bid, const std::string& key,
                              const std::string& cli, const std::string& author, const std::string& authorname,
                              int64_t timestamp);
Reply delete_notes(const std::string& filter, const std::string& key, const std::string& cli,
                         const std::string& author, const std::string& authorname);
Reply count_notes(const std::string& filter);
Reply new_note_id();
Reply new_note_init();
Reply sync_notes(const std::string& notes_json, const std::string& del_ids, const std::string& key,
                       const std::string& cli, const std::string& author, const std::string& authorname);

}  // namespace bv

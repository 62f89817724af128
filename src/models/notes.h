// The notes store's commands on the note table (see note_records.h for the
// records): creating the table, inserting, finding (by filter, by tag, row
// number of a note), counting, updating, moving, deleting and synchronising
// notes, and issuing new note ids with the default content of a new note.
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
// connection; each note of a batch is stored whole or not at all. The cli
// rows of update_notes_logged go through this connection too.
#pragma once

#include <cstdint>
#include <string>

#include "models/reply.h"

namespace bv {

// Commands.
Reply init_table_note(const std::string& db_dir, const std::string& is_pro);
Reply insert_notes(const std::string& notes_json, const std::string& tag_ids, const std::string& key,
                         const std::string& cli, const std::string& author, const std::string& authorname);
Reply find_notes(const std::string& filter, int32_t p_num, int32_t p_size);
Reply find_notes_by_tag(const std::string& filter, const std::string& tid, int32_t p_num, int32_t p_size);
// What the note list shows of the notes a filter selects, in its order:
// each note's JSON form without "atext" and "pool", with "summary" (the
// start of its readable text, see note_summary.h) after "title". `tid` (a
// decimal tag id, or empty) keeps the notes of that tag; `key` (or empty)
// keeps those whose title or text contains it, as "$like" tests. A filter
// that cannot be read lists nothing ("Error: ..." in msg, data []).
Reply find_note_items(const std::string& filter, const std::string& tid, const std::string& key, int32_t p_num,
                      int32_t p_size);
// The ids of the notes find_note_items lists with the same arguments, all of
// them, in the same order: the list's places, read without the notes' rows
// where an index holds what the filter and its order need.
Reply find_note_ids(const std::string& filter, const std::string& tid, const std::string& key);
Reply find_note_row_num(const std::string& filter, int64_t id);
Reply find_note_row_num_by_tag(const std::string& filter, int64_t tag_id, int64_t id);
Reply update_notes(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                         const std::string& cli, const std::string& key_rev, const std::string& author,
                         const std::string& authorname);
// update_notes, and when it stored the change, the operation `cli` appended
// to the log as insert_clis of {author, cli} would: all in one transaction,
// so that a commit of content is one durable write. A log row that cannot be
// written leaves the note unchanged. Its data are the notes it revised, as
// find_notes reads them after the write but without their content ("atext"
// and "pool"), which the writer sent: it need not read them back, and a long
// note does not travel back whole.
Reply update_notes_logged(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                          const std::string& cli, const std::string& key_rev, const std::string& author,
                          const std::string& authorname);
// update_notes_logged of one note's content given as a splice of its stored
// content (`splice_json`: {"nid", "revhead", "text": {"at", "cut", "put"},
// "attribs": {...}, "length", "pool", "updated_at"?}, the text's offsets and
// length in UTF-16 units, the attributes' in bytes), so that a long note's
// small change does not travel whole. Refused (code 3, nothing changed) when
// the author's note is not at "revhead" or the splice does not fit it; the
// writer then sends the whole content.
Reply update_note_content_logged(const std::string& splice_json, const std::string& key, const std::string& cli,
                                 const std::string& author, const std::string& authorname);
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

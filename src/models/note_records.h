// The records of the notes store, shared by its two command modules (notes,
// note_tags) and the note revision commands, each described once:
//
// Table note (19 columns): id, uid, nid, bid, title, text, attribs, pool,
// pinned, starred, trash, sl_type, srcuid, srcid, readonly, revhead,
// rev_offline, updated_at, created_at; UNIQUE (uid, nid), indexes
// idx_note_bid_pinned_starred_trash_updated_at_created_at and
// idx_note_uid_trash_bid_starred_title. JSON form: the
// columns in order with text and attribs under "atext", pool parsed ({} when
// empty or unreadable) and "tags" after trash: the ids of the tags linked to
// the note (links whose nid is its id, of any user), newest link first. Input
// (the writing commands' flat form): "id" only when above 0, pool any value
// (as text; "null" when absent), revhead, rev_offline and the times optional,
// every other column required.
//
// Table note_tag (5 columns): id, uid, nid, tid, created_at; UNIQUE (uid, nid,
// tid), indexes idx_note_tag_uid_nid_tid_created_at, idx_note_tag_nid and
// idx_note_tag_tid_uid_nid. One row per (user, note,
// tag); the JSON form is the columns. Input: nid and tid.
//
// Table note_revision (23 columns): id, uid, rev, cli, author, timestamp,
// authorname, nid, bid, title, text, attribs, pool, pinned, starred, trash,
// tags, sl_type, srcuid, srcid, readonly, updated, created; index
// idx_note_revision_rev_nid. One snapshot row per change of a note, only ever
// added; rows are read without converting any storage class. JSON form: text
// and attribs under "atext", cli and pool parsed ({} when empty or
// unreadable), tags parsed ("" when empty, [] when unreadable). Input: every
// column but id required, pool and tags any value.
//
// Threading: main thread only; the helpers run on the connection their
// caller passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& note_table();
const TableDesc& note_tag_table();
const TableDesc& note_revision_table();

// Creates note_revision and its index.
Status create_note_revision_table(Db& db);

// Notes selected by a filter. A filter that does not parse or is refused is
// a failure, never "every note".
Result<std::vector<json>> select_notes(Db& db, std::string_view filter, int32_t p_num, int32_t p_size);

// The tids of the links a filter selects, in their order.
Result<std::vector<int64_t>> linked_tag_ids(Db& db, const json& filter);

// Tag ids as compact JSON: "[1,2]", "[]".
std::string tags_text(const std::vector<int64_t>& ids);

// The note's JSON form; its tags are read on `db`.
json note_to_json(Db& db, const json& note);

// The JSON forms of many notes, in their order; the tags of all of them are
// read in a few statements (a chunk of notes each), served by the index of
// note_tag_nid_index_sql(). A chunk whose links cannot be read gives its
// notes no tags, as a single note's failed read does. The records are
// consumed: their texts move into the JSON forms.
std::vector<json> notes_to_json(Db& db, std::vector<json> notes);

// The tags linked to each of `nids` (links of any user), newest link first,
// read like notes_to_json's; a note without links has no entry.
std::unordered_map<int64_t, std::vector<int64_t>> tags_of_notes(Db& db, std::vector<int64_t> nids);

// "CREATE INDEX IF NOT EXISTS idx_note_tag_nid ON note_tag (nid);": the
// links of a note by its id, which the described index (uid first) cannot
// serve. Made at start on an existing file too; earlier builds read a file
// with it as before.
std::string note_tag_nid_index_sql();

// "CREATE INDEX IF NOT EXISTS idx_note_tag_tid_uid_nid ON note_tag (tid, uid,
// nid);": the notes of a tag, for its count and its list, without walking
// every link of the user. Made at start like the one above.
std::string note_tag_tid_index_sql();

// "CREATE INDEX IF NOT EXISTS idx_note_uid_trash_bid_starred_title ON note
// (uid, trash, bid, starred, title);": a user's notes in or out of the trash,
// by notebook and star, read from the index alone, so that the counts of the
// navigation and a search of titles never read the notes' texts. Made at
// start like the one above.
std::string note_scope_index_sql();
// Everything the note list's places need (its filters and orders), so that
// listing them reads no note's row: in the default order, without sorting.
std::string note_list_index_sql();

// The revision row of a note as it stands: rev its revhead, nid its id, the
// write's cli, author and authorname, written at `timestamp`; title, text,
// attribs and pool only `with_content`. The writer fills in the tags.
json note_revision_of(const json& note, const std::string& cli, const std::string& author,
                      const std::string& authorname, int64_t timestamp, bool with_content);

json note_revision_to_json(const json& revision);

}  // namespace bv

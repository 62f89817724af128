// The revision history of notes, table `note_revision` of the main database:
// one row per note write, holding the operation that caused it and a snapshot
// of the note right after it. The notes store writes the rows; these commands
// create the table and add, find and delete rows and issue revision ids.
//
// Columns (23, in this order): id (snowflake, worker 9), uid, rev (the note's
// revhead after the write), cli (JSON text of the operation), author,
// timestamp, authorname, nid, bid, title, text, attribs, pool (JSON text),
// pinned, starred, trash, tags (JSON text), sl_type, srcuid, srcid, readonly,
// updated, created. The row format, its reader and its JSON form are the
// notes store's (note_revision_record.h); this module adds the commands.
//
// Replies carry rows as {id, uid, rev, cli, author, timestamp, authorname, nid,
// bid, title, atext {text, attribs}, pool, pinned, starred, trash, tags,
// sl_type, srcuid, srcid, readonly, updated, created}; cli and pool parsed
// ({} when empty or unreadable), tags parsed ("" when empty, [] when
// unreadable).
//
// Threading: main thread only; the id generator has its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "models/reply.h"

namespace bv {

Reply init_table_note_revision(const std::string& db_dir, const std::string& is_pro);
Reply insert_note_revisions(const std::string& revisions_json);
Reply find_note_revisions(const std::string& filter, int32_t p_num, int32_t p_size);
Reply delete_note_revisions(const std::string& filter);
Reply new_note_revision_id();

}  // namespace bv

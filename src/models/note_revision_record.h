// The note revision row: one snapshot of a note, written by every change of
// the note, with what caused it.
//
// Table note_revision (23 columns, in this order; also the order of the
// INSERT, of the row reader and, with text/attribs nested under "atext", of
// the JSON form):
//   id, uid, rev, cli, author, timestamp, authorname, nid, bid, title, text,
//   attribs, pool, pinned, starred, trash, tags, sl_type, srcuid, srcid,
//   readonly, updated, created
// with the index idx_note_revision_rev_nid on (rev, nid). Rows are only ever
// added by the notes store; several rows may carry the same (nid, rev).
//
// JSON form: {"id","uid","rev","cli","author","timestamp","authorname","nid",
// "bid","title","atext":{"text","attribs"},"pool","pinned","starred","trash",
// "tags","sl_type","srcuid","srcid","readonly","updated","created"}; "cli" and
// "pool" hold the parsed texts ({} when empty or unreadable), "tags" the
// parsed text ("" when empty, [] when unreadable).
//
// Shared by the notes store (which writes a row for every note change) and
// the note revision commands. Threading: main thread only; the helpers run on
// the connection their caller passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

struct NoteRevision {
  int64_t id = 0;
  std::string uid;
  int64_t rev = -1;
  std::string cli;
  std::string author;
  int64_t timestamp = 0;
  std::string authorname;
  int64_t nid = 0;
  int64_t bid = 0;
  std::string title;
  std::string text;
  std::string attribs;
  std::string pool;
  bool pinned = false;
  bool starred = false;
  bool trash = false;
  std::string tags;
  std::string sl_type = "src";
  std::string srcuid;
  std::string srcid;
  bool readonly = false;
  int64_t updated = 0;
  int64_t created = 0;
};

// The table's columns with their DDL and its index.
const TableDesc& note_revision_table();

// Creates the table and its index; "Create NoteRevision Table/Index Error: ..."
// on failure.
Status create_note_revision_table(Db& db);

// A fresh record: rev -1, sl_type "src", everything else empty, 0 or false;
// the id comes from the note revision generator when asked for. Reads no clock.
NoteRevision new_note_revision(bool with_id);

// The 23 column names in row order.
std::vector<std::string> note_revision_columns();

// The record's values for ?1..?23 (texts never NULL, booleans 0/1).
std::vector<SqlValue> note_revision_values(const NoteRevision& r);

// Writes one row; the engine's error on failure. Prints nothing.
Status insert_note_revision(Db& db, const NoteRevision& r);

// Reads the current row of a SELECT of note_revision_columns(). No storage
// class is converted: a NULL, a real or a blob fails, naming the position.
Result<NoteRevision> note_revision_from_row(const Stmt& stmt);

// The JSON form (see above).
json note_revision_to_json(const NoteRevision& r);

}  // namespace bv

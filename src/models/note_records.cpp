/*
 * Describes the tables note, note_tag and note_revision once each, and builds the JSON forms of
 * notes and revisions from those descriptions. A note's tags are not among its columns: they are
 * read from note_tag in chunks and handed to the table's JSON conversion as an added key. A note's
 * history starts as a snapshot copied from its record, which the writer completes with the tags
 * before storing it. The index statements at the end serve the lookups by note, by tag and by
 * list.
 */
#include "models/note_records.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/diag.h"

#include "models/utils.h"

namespace bv {

// Built on the first call and shared by reference afterwards. The added key "tags" has no column:
// notes_to_json supplies its value, and the entry places it after "trash". The two columns marked
// under("atext") are stored flat and nested only in the JSON form.
const TableDesc& note_table() {
  static const TableDesc desc{
      .table = "note",
      .record_name = "Note",
      .columns = join(
          {{
               int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().positive(),
               text_col("uid", "TEXT NOT NULL DEFAULT \"\""),
               int64_col("nid", "INTEGER NOT NULL DEFAULT 0").new_id(),
               int64_col("bid", "INTEGER NOT NULL DEFAULT 0"),
               text_col("title", "TEXT NOT NULL DEFAULT \"\""),
               text_col("text", "TEXT NOT NULL DEFAULT \"\"").under("atext"),
               text_col("attribs", "TEXT DEFAULT \"\"").under("atext"),
               text_col("pool", "TEXT DEFAULT \"\"").optional("null").any_text().parsed(json::object(), json::object()),
               bool_col("pinned", "Boolean NOT NULL DEFAULT 0"),
               bool_col("starred", "Boolean NOT NULL DEFAULT 0"),
               bool_col("trash", "Boolean NOT NULL DEFAULT 0"),
               text_col("sl_type", "TEXT NOT NULL DEFAULT \"src\"").starts("src"),
               text_col("srcuid", "TEXT NOT NULL DEFAULT \"\""),
               text_col("srcid", "TEXT NOT NULL DEFAULT \"\""),
               bool_col("readonly", "Boolean NOT NULL DEFAULT 0"),
           },
           synced_record_tail()}),
      .constraints = {"UNIQUE (uid, nid)"},
      .index_columns = {"bid", "pinned", "starred", "trash", "updated_at", "created_at"},
      .ids = IdTable::Note,
      .added_keys = {{"tags", "trash"}},
  };
  return desc;
}

// The columns marked ignored are not taken from a command's input, which leaves nid and tid.
const TableDesc& note_tag_table() {
  static const TableDesc desc{
      .table = "note_tag",
      .record_name = "NoteTag",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY").new_id().ignored(),
              text_col("uid", "TEXT NOT NULL DEFAULT \"\"").ignored(),
              int64_col("nid", "INTEGER NOT NULL"),
              int64_col("tid", "INTEGER NOT NULL"),
              int64_col("created_at", "INTEGER NOT NULL").now().ignored(),
          },
      .constraints = {"UNIQUE (uid, nid, tid)"},
      .index_columns = {"uid", "nid", "tid", "created_at"},
      .ids = IdTable::NoteTag,
  };
  return desc;
}

const TableDesc& note_revision_table() {
  // Given twice to parsed(), for empty text and for unreadable text. The tags column uses two
  // different values there, "" and [], so the two cases stay distinguishable in the JSON form.
  const json empty_object = json::object();
  static const TableDesc desc{
      .table = "note_revision",
      .record_name = "NoteRevision",
      .columns = join({history_row_head(),
                       {
                           text_col("authorname", "TEXT NOT NULL DEFAULT ''"),
                           int64_col("nid", "INTEGER NOT NULL"),
                           int64_col("bid", "INTEGER NOT NULL"),
                           text_col("title", "TEXT"),
                           text_col("text", "TEXT").under("atext"),
                           text_col("attribs", "TEXT").under("atext"),
                           text_col("pool", "TEXT").any_text().parsed(empty_object, empty_object),
                           bool_col("pinned", "Boolean DEFAULT 0"),
                           bool_col("starred", "Boolean DEFAULT 0"),
                           bool_col("trash", "Boolean DEFAULT 0"),
                           text_col("tags", "TEXT").any_text().parsed("", json::array()),
                       },
                       shared_snapshot_tail()}),
      .index_columns = {"rev", "nid"},
      .ids = IdTable::NoteRevision,
      .strict_rows = true,
  };
  return desc;
}

Status create_note_revision_table(Db& db) { return create_table(db, note_revision_table()); }

Result<std::vector<json>> select_notes(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, note_table(), filter, p_num, p_size);
}

// A failed read returns its status, not an empty list, so a caller can tell it from a note without
// tags.
Result<std::vector<int64_t>> linked_tag_ids(Db& db, const json& filter) {
  auto links = select_records(db, note_tag_table(), dump_json(filter), -1, -1);
  if (!links) return links.status();
  std::vector<int64_t> out;
  out.reserve(links->size());
  for (const auto& l : *links) out.push_back(l.at("tid").get<int64_t>());
  return out;
}

// The ids {7,9} give "[7,9]"; with no ids the loop adds nothing and "[]" remains.
std::string tags_text(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// front() is valid because notes_to_json returns one form for each record, even when the tags
// cannot be read.
json note_to_json(Db& db, const json& note) { return notes_to_json(db, {note}).front(); }

namespace {

// Notes per statement: well inside the engine's limit of bound values.
constexpr size_t kTagChunk = 500;

// The tids linked to each of `nids`, newest link first (links of one
// millisecond newest id first), in one statement.
Status read_links(Db& db, const std::vector<int64_t>& nids, std::unordered_map<int64_t, std::vector<int64_t>>& out) {
  std::string sql = "SELECT nid,tid FROM note_tag WHERE nid IN (";
  std::vector<SqlValue> values;
  values.reserve(nids.size());
  for (size_t i = 0; i < nids.size(); ++i) {
    // Placeholders count from 1 while i counts from 0: two ids give "IN (?1,?2", and the values
    // are pushed in the same order.
    sql += fmt::format("{}?{}", i ? "," : "", i + 1);
    values.push_back(SqlValue::integer(nids[i]));
  }
  // The rows are appended as they arrive, so this ORDER BY alone decides the order inside each
  // note's list.
  sql += ") ORDER BY nid, created_at DESC, id DESC";
  auto stmt = Stmt::prepare(db, sql);
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(values); !st) return st;
  for (;;) {
    // Three outcomes: a failed step, a false value at the end of the rows, and true when a row is
    // ready to read.
    auto row = stmt->step();
    if (!row) return row.status();
    if (!*row) return Status::ok();
    out[stmt->col_int64(0)].push_back(stmt->col_int64(1));
  }
}

}  // namespace

std::vector<json> notes_to_json(Db& db, std::vector<json> notes) {
  std::vector<int64_t> nids;
  nids.reserve(notes.size());
  // The ids are collected first because the loop below moves the records away one by one.
  for (const json& n : notes) nids.push_back(n.at("id").get<int64_t>());
  auto tags = tags_of_notes(db, std::move(nids));

  std::vector<json> out;
  out.reserve(notes.size());
  for (json& n : notes) {
    json added = json::object();
    // The id has to be read before to_json takes the record by move. A note without an entry,
    // having no links or an unreadable chunk, shows [].
    auto it = tags.find(n.at("id").get<int64_t>());
    added["tags"] = it == tags.end() ? json::array() : json(it->second);
    // The note table shows every stored note.
    out.push_back(*note_table().to_json(std::move(n), added));
  }
  return out;
}

std::unordered_map<int64_t, std::vector<int64_t>> tags_of_notes(Db& db, std::vector<int64_t> nids) {
  // Sorting brings duplicates together for unique: {3,1,3} becomes {1,3}. Each note then falls
  // into exactly one chunk and binds one value.
  std::sort(nids.begin(), nids.end());
  nids.erase(std::unique(nids.begin(), nids.end()), nids.end());

  std::unordered_map<int64_t, std::vector<int64_t>> tags;
  tags.reserve(nids.size());
  // With 1200 distinct ids the chunks hold 500, 500 and 200. With no ids the loop does not run, so
  // read_links never builds an empty IN list.
  for (size_t at = 0; at < nids.size(); at += kTagChunk) {
    std::vector<int64_t> chunk(nids.begin() + at, nids.begin() + std::min(nids.size(), at + kTagChunk));
    // A map of its own for each chunk: if a step fails midway, the links already read are dropped
    // with it, and no note ends up with part of its tags.
    std::unordered_map<int64_t, std::vector<int64_t>> got;
    if (auto st = read_links(db, chunk, got); !st) {
      diag::print("the tags of {} notes cannot be read: {}\n", chunk.size(), st.message());
      continue;
    }
    for (auto& [nid, tids] : got) tags[nid] = std::move(tids);
  }
  return tags;
}

std::string note_tag_nid_index_sql() { return "CREATE INDEX IF NOT EXISTS idx_note_tag_nid ON note_tag (nid);"; }

// With tid leading, a tag's links lie together; uid and nid follow, so listing one user's notes of
// a tag needs no table row.
std::string note_tag_tid_index_sql() {
  return "CREATE INDEX IF NOT EXISTS idx_note_tag_tid_uid_nid ON note_tag (tid, uid, nid);";
}

std::string note_scope_index_sql() {
  return "CREATE INDEX IF NOT EXISTS idx_note_uid_trash_bid_starred_title ON note (uid, trash, bid, starred, title);";
}

// The column order matters: with uid and trash fixed, the entries are already sorted by pinned and
// then updated_at. The columns after those are there to be read from the index, not to sort by.
std::string note_list_index_sql() {
  return "CREATE INDEX IF NOT EXISTS idx_note_uid_trash_pinned_updated_at_bid_starred_created_at_title ON note (uid, "
         "trash, pinned, updated_at, bid, starred, created_at, title);";
}

// The record is read as it stands, so the caller must have set the new revhead and times before
// calling. at() throws when a column is missing, so a whole note record is needed.
json note_revision_of(const json& note, const std::string& cli, const std::string& author,
                      const std::string& authorname, int64_t timestamp, bool with_content) {
  json r = note_revision_table().fresh(true);
  r["uid"] = note.at("uid");
  r["rev"] = note.at("revhead");
  r["cli"] = cli;
  r["author"] = author;
  r["timestamp"] = timestamp;
  r["authorname"] = authorname;
  // The revision's nid is the note's id, not the note's own nid column.
  r["nid"] = note.at("id");
  r["bid"] = note.at("bid");
  // Without content these four keep what fresh() gave them; tags is left that way in both cases.
  if (with_content)
    for (const char* k : {"title", "text", "attribs", "pool"}) r[k] = note.at(k);
  for (const char* k : {"pinned", "starred", "trash", "sl_type", "srcuid", "srcid", "readonly"}) r[k] = note.at(k);
  r["updated"] = note.at("updated_at");
  r["created"] = note.at("created_at");
  return r;
}

json note_revision_to_json(const json& revision) {
  // Every parsed column of the revision table has a form for unreadable text.
  return *note_revision_table().to_json(revision);
}

}  // namespace bv

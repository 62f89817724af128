/*
 * Maps a note revision between a struct, a database row and JSON. One field table drives the table
 * description, the column list, the bound values and the row reader, so these agree on order by
 * construction. A row is read by position, so its SELECT must list the columns as
 * note_revision_columns() gives them. The reader is strict and gives up at the first column of the
 * wrong kind, while the JSON form is lenient about stored JSON text it cannot parse.
 */
#include "models/note_revision_record.h"

#include <variant>

#include <fmt/format.h>

#include "models/snowflake.h"

namespace bv {

namespace {

using Member = std::variant<int64_t NoteRevision::*, std::string NoteRevision::*, bool NoteRevision::*>;

// The type and the member must agree: the type decides which storage class the reader accepts, and
// the member's C++ type decides how the value is bound and read. A Text entry pointing at an
// int64_t member would pass the check for TEXT and then be read as an integer.
struct Field {
  const char* name;
  ColType type;
  const char* ddl;
  Member member;
};

// The row format, once: name, how it is read and written, its declaration.
const Field kFields[] = {
    {"id", ColType::Int64, "INTEGER PRIMARY KEY", &NoteRevision::id},
    {"uid", ColType::Text, "TEXT NOT NULL DEFAULT ''", &NoteRevision::uid},
    {"rev", ColType::Int64, "INTEGER NOT NULL DEFAULT -1", &NoteRevision::rev},
    {"cli", ColType::Text, "TEXT NOT NULL DEFAULT ''", &NoteRevision::cli},
    {"author", ColType::Text, "TEXT NOT NULL DEFAULT ''", &NoteRevision::author},
    {"timestamp", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", &NoteRevision::timestamp},
    {"authorname", ColType::Text, "TEXT NOT NULL DEFAULT ''", &NoteRevision::authorname},
    {"nid", ColType::Int64, "INTEGER NOT NULL", &NoteRevision::nid},
    {"bid", ColType::Int64, "INTEGER NOT NULL", &NoteRevision::bid},
    {"title", ColType::Text, "TEXT", &NoteRevision::title},
    {"text", ColType::Text, "TEXT", &NoteRevision::text},
    {"attribs", ColType::Text, "TEXT", &NoteRevision::attribs},
    {"pool", ColType::Text, "TEXT", &NoteRevision::pool},
    {"pinned", ColType::Bool, "Boolean DEFAULT 0", &NoteRevision::pinned},
    {"starred", ColType::Bool, "Boolean DEFAULT 0", &NoteRevision::starred},
    {"trash", ColType::Bool, "Boolean DEFAULT 0", &NoteRevision::trash},
    {"tags", ColType::Text, "TEXT", &NoteRevision::tags},
    {"sl_type", ColType::Text, "TEXT", &NoteRevision::sl_type},
    {"srcuid", ColType::Text, "TEXT", &NoteRevision::srcuid},
    {"srcid", ColType::Text, "TEXT", &NoteRevision::srcid},
    {"readonly", ColType::Bool, "Boolean DEFAULT 0", &NoteRevision::readonly},
    {"updated", ColType::Int64, "INTEGER DEFAULT 0", &NoteRevision::updated},
    {"created", ColType::Int64, "INTEGER DEFAULT 0", &NoteRevision::created},
};

// Used for error messages only; SQLITE_NULL falls to the default.
const char* storage_class(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

const TableDesc& note_revision_table() {
  // The lambda runs once, on the first call. Columns are added in field order, so a field inserted
  // in the middle of kFields moves every later position in the INSERT and in the reader.
  static const TableDesc desc = [] {
    TableDesc d;
    d.table = "note_revision";
    d.record_name = "NoteRevision";
    for (const auto& f : kFields) d.columns.push_back({f.name, f.type, f.ddl});
    d.index_columns = {"rev", "nid"};
    return d;
  }();
  return desc;
}

Status create_note_revision_table(Db& db) { return create_table(db, note_revision_table()); }

NoteRevision new_note_revision(bool with_id) {
  NoteRevision r;
  // Without an id the record keeps 0, and insert_note_revision binds that value as it stands.
  if (with_id) r.id = next_id(IdTable::NoteRevision);
  return r;
}

std::vector<std::string> note_revision_columns() {
  std::vector<std::string> out;
  for (const auto& f : kFields) out.emplace_back(f.name);
  return out;
}

std::vector<SqlValue> note_revision_values(const NoteRevision& r) {
  std::vector<SqlValue> out;
  out.reserve(std::size(kFields));
  for (const auto& f : kFields) {
    // The lambda is compiled once for each member type, so the choice must be made with if
    // constexpr: a plain if would also have to compile SqlValue::text for an integer.
    std::visit(
        [&](auto m) {
          using T = std::decay_t<decltype(r.*m)>;
          if constexpr (std::is_same_v<T, std::string>) out.push_back(SqlValue::text(r.*m));
          else if constexpr (std::is_same_v<T, bool>) out.push_back(SqlValue::integer(r.*m ? 1 : 0));
          else out.push_back(SqlValue::integer(r.*m));
        },
        f.member);
  }
  return out;
}

Status insert_note_revision(Db& db, const NoteRevision& r) {
  // Built once and reused; its placeholders follow the same field order as the values bound below.
  static const std::string sql = note_revision_table().insert_sql();
  return exec_bound(db, sql, note_revision_values(r));
}

Result<NoteRevision> note_revision_from_row(const Stmt& stmt) {
  NoteRevision r;
  int pos = 0;
  for (const auto& f : kFields) {
    // The class is checked before the value is fetched because SQLite converts on request: the
    // text "12" read as an integer would quietly give 12. Several columns may hold NULL by their
    // declaration, and such a row fails here too.
    const int type = stmt.col_type(pos);
    const bool want_text = f.type == ColType::Text;
    if (type != (want_text ? SQLITE_TEXT : SQLITE_INTEGER)) {
      return Status::error(fmt::format("column {} ({}) holds {}, expected {}", pos, f.name, storage_class(type),
                                       want_text ? "TEXT" : "INTEGER"));
    }
    // Starts out as success. A return inside the lambda would leave only the lambda, so a failure
    // is carried out through this variable.
    Status bad;
    std::visit(
        [&](auto m) {
          using T = std::decay_t<decltype(r.*m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            r.*m = stmt.col_text(pos);
            // SQLite does not check the bytes of a TEXT value, so text that is not UTF-8 is caught
            // here, before it can reach the JSON form.
            if (!is_valid_utf8(r.*m))
              bad = Status::error(fmt::format("column {} ({}) is not valid UTF-8", pos, f.name));
          } else if constexpr (std::is_same_v<T, bool>) {
            // Stored integers other than 0 and 1 are accepted: 2 reads as true.
            r.*m = stmt.col_int64(pos) != 0;
          } else {
            r.*m = stmt.col_int64(pos);
          }
        },
        f.member);
    if (!bad) return bad;
    ++pos;
  }
  return r;
}

// The keys are written out by hand, not taken from kFields, so a new column has to be added here
// as well.
json note_revision_to_json(const NoteRevision& r) {
  json out = json::object();
  out["id"] = r.id;
  out["uid"] = r.uid;
  out["rev"] = r.rev;
  // The single fallback covers both empty and unreadable text.
  out["cli"] = parse_stored_json(r.cli, json::object());
  out["author"] = r.author;
  out["timestamp"] = r.timestamp;
  out["authorname"] = r.authorname;
  out["nid"] = r.nid;
  out["bid"] = r.bid;
  out["title"] = r.title;
  json atext = json::object();
  atext["text"] = r.text;
  atext["attribs"] = r.attribs;
  out["atext"] = std::move(atext);
  out["pool"] = parse_stored_json(r.pool, json::object());
  out["pinned"] = r.pinned;
  out["starred"] = r.starred;
  out["trash"] = r.trash;
  // Two fallbacks here: the text "[1,2]" becomes an array, empty text stays "", and unreadable
  // text becomes [].
  out["tags"] = parse_stored_json(r.tags, "", json::array());
  out["sl_type"] = r.sl_type;
  out["srcuid"] = r.srcuid;
  out["srcid"] = r.srcid;
  out["readonly"] = r.readonly;
  out["updated"] = r.updated;
  out["created"] = r.created;
  return out;
}

}  // namespace bv

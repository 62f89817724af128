#include "models/note_revisions.h"

#include <fmt/format.h>

#include "models/diag.h"
#include "models/snowflake.h"
#include "models/table.h"

namespace bv {

namespace {

// The row format, as the notes store writes it.
const TableDesc& note_revision_table() {
  static const TableDesc desc{
      "note_revision",
      "NoteRevision",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"rev", ColType::Int64, "INTEGER NOT NULL DEFAULT -1"},
          {"cli", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"author", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"timestamp", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"authorname", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"nid", ColType::Int64, "INTEGER NOT NULL"},
          {"bid", ColType::Int64, "INTEGER NOT NULL"},
          {"title", ColType::Text, "TEXT"},
          {"text", ColType::Text, "TEXT"},
          {"attribs", ColType::Text, "TEXT"},
          {"pool", ColType::Text, "TEXT"},
          {"pinned", ColType::Bool, "Boolean DEFAULT 0"},
          {"starred", ColType::Bool, "Boolean DEFAULT 0"},
          {"trash", ColType::Bool, "Boolean DEFAULT 0"},
          {"tags", ColType::Text, "TEXT"},
          {"sl_type", ColType::Text, "TEXT"},
          {"srcuid", ColType::Text, "TEXT"},
          {"srcid", ColType::Text, "TEXT"},
          {"readonly", ColType::Bool, "Boolean DEFAULT 0"},
          {"updated", ColType::Int64, "INTEGER DEFAULT 0"},
          {"created", ColType::Int64, "INTEGER DEFAULT 0"},
      },
      {},
      {"rev", "nid"},
  };
  return desc;
}

Slot& slot() {
  static Slot s("note_revisions");
  return s;
}

const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// A stored JSON text. One that does not parse reads as the value its readers
// can take (`if_unreadable`) rather than failing the whole list.
json stored_json(const std::string& text, const json& if_empty, const json& if_unreadable) {
  if (text.empty()) return if_empty;
  auto v = parse_json(text);
  if (!v) {
    diag::print("Error: a stored text is not JSON: {}\n", text.substr(0, 80));
    return if_unreadable;
  }
  return *v;
}

bool fits_int64(const json& v) {
  return v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX);
}

enum class In { Int, Text, Bool, AnyAsText };

// Fills `rec` from one element of revisionsJson; every key but id is required.
Status fill_from_element(const json& el, json& rec) {
  if (!el.is_object()) return Status::error("an element must be an object");
  static const std::pair<const char*, In> kKeys[] = {
      {"uid", In::Text},        {"rev", In::Int},         {"cli", In::Text},        {"author", In::Text},
      {"timestamp", In::Int},   {"authorname", In::Text}, {"nid", In::Int},         {"bid", In::Int},
      {"title", In::Text},      {"text", In::Text},       {"attribs", In::Text},    {"pool", In::AnyAsText},
      {"pinned", In::Bool},     {"starred", In::Bool},    {"trash", In::Bool},      {"tags", In::AnyAsText},
      {"sl_type", In::Text},    {"srcuid", In::Text},     {"srcid", In::Text},      {"readonly", In::Bool},
      {"updated", In::Int},     {"created", In::Int},
  };
  if (auto it = el.find("id"); it != el.end()) {
    if (!fits_int64(*it)) return Status::error("id must be an integer");
    if (it->get<int64_t>() > 0) rec["id"] = it->get<int64_t>();
  }
  for (const auto& [key, kind] : kKeys) {
    auto it = el.find(key);
    if (it == el.end()) return Status::error(fmt::format("missing key {}", key));
    const json& v = *it;
    switch (kind) {
      case In::Int:
        if (!fits_int64(v)) return Status::error(fmt::format("{} must be an integer", key));
        rec[key] = v.get<int64_t>();
        break;
      case In::Text:
        if (!v.is_string()) return Status::error(fmt::format("{} must be a text", key));
        rec[key] = v;
        break;
      case In::Bool:
        if (!v.is_boolean()) return Status::error(fmt::format("{} must be a boolean", key));
        rec[key] = v;
        break;
      case In::AnyAsText:
        rec[key] = v.is_string() ? v.get<std::string>() : dump_json(v);
        break;
    }
  }
  return Status::ok();
}

json new_note_revision(bool with_id) {
  json rec = json::object();
  for (const auto& c : note_revision_table().columns) {
    switch (c.type) {
      case ColType::Int64: rec[c.name] = int64_t{0}; break;
      case ColType::Bool: rec[c.name] = false; break;
      case ColType::Real: rec[c.name] = 0.0; break;
      case ColType::Text: rec[c.name] = ""; break;
    }
  }
  rec["id"] = with_id ? next_id(IdTable::NoteRevision) : int64_t{0};
  rec["rev"] = int64_t{-1};
  rec["sl_type"] = "src";
  return rec;
}

Result<json> note_revision_from_row(const Stmt& stmt) {
  const auto& cols = note_revision_table().columns;
  json rec = json::object();
  for (size_t i = 0; i < cols.size(); ++i) {
    const int pos = static_cast<int>(i);
    const int type = stmt.col_type(pos);
    const bool text = cols[i].type == ColType::Text;
    if (type != (text ? SQLITE_TEXT : SQLITE_INTEGER))
      return Status::error(fmt::format("column {} ({}) holds {}, not {}", pos, cols[i].name, class_name(type),
                                       text ? "TEXT" : "INTEGER"));
    switch (cols[i].type) {
      case ColType::Text: {
        std::string v = stmt.col_text(pos);
        if (!is_valid_utf8(v)) return Status::error(fmt::format("column {} ({}) is not UTF-8", pos, cols[i].name));
        rec[cols[i].name] = std::move(v);
        break;
      }
      case ColType::Bool: rec[cols[i].name] = stmt.col_int64(pos) != 0; break;
      default: rec[cols[i].name] = stmt.col_int64(pos); break;
    }
  }
  return rec;
}

json note_revision_to_json(const json& rec) {
  json out = json::object();
  for (const char* k : {"id", "uid", "rev"}) out[k] = rec.at(k);
  out["cli"] = stored_json(rec.at("cli").get<std::string>(), json::object(), json::object());
  for (const char* k : {"author", "timestamp", "authorname", "nid", "bid", "title"}) out[k] = rec.at(k);
  out["atext"] = json{{"text", rec.at("text")}, {"attribs", rec.at("attribs")}};
  out["pool"] = stored_json(rec.at("pool").get<std::string>(), json::object(), json::object());
  for (const char* k : {"pinned", "starred", "trash"}) out[k] = rec.at(k);
  out["tags"] = stored_json(rec.at("tags").get<std::string>(), "", json::array());
  for (const char* k : {"sl_type", "srcuid", "srcid", "readonly", "updated", "created"}) out[k] = rec.at(k);
  return out;
}

Status insert_note_revision(Db& db, const json& rec) { return insert_record(db, note_revision_table(), rec); }

}  // namespace

std::string init_table_note_revision(const std::string& db_dir, const std::string& is_pro) {
  Reply r;
  auto db = slot().get_for_init(db_dir, is_pro);
  Status st = db ? create_table(**db, note_revision_table())
                 : Status::error("Create NoteRevision Table/Index Error: " + db.error());
  if (!st) {
    r.code = 1;
    r.msg = st.message();
  }
  return reply_to_json(r);
}

std::string insert_note_revisions(const std::string& revisions_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(revisions_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? std::string("revisionsJson is not an array") : err);
    r.code = 1;
    return reply_to_json(r);
  }
  size_t ok = 0, failed = 0;
  auto db = slot().get();
  for (const auto& el : *parsed) {
    json rec = new_note_revision(true);
    Status st = db ? fill_from_element(el, rec) : Status::error(db.error());
    if (st) st = insert_note_revision(**db, rec);
    if (!st) {
      diag::print("Error: {}\n", st.message());
      ++failed;
      r.code = 2;
      continue;
    }
    ++ok;
    r.data.push_back(note_revision_to_json(rec));
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), ok, failed);
  return reply_to_json(r);
}

std::string find_note_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  auto fail = [](const std::string& why) {
    diag::print("Error: {}\n", why);
    Reply r;
    r.msg = "Error: " + why;
    return reply_to_json(r);
  };
  auto db = slot().get();
  if (!db) return fail(db.error());
  auto clause = filter_to_sql(filter, p_num, p_size, false);
  if (!clause) return fail("the filter was refused: " + clause.error());
  auto stmt = Stmt::prepare(**db, note_revision_table().select_sql() + clause->sql);
  if (!stmt) return fail(stmt.error());
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) return fail(st.message());
  Reply r;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto rec = note_revision_from_row(*stmt);
    if (!rec) return fail(rec.error());
    r.data.push_back(note_revision_to_json(*rec));
  }
  return reply_to_json(r);
}

std::string delete_note_revisions(const std::string& filter) {
  Reply r;
  int32_t n = -1;
  if (auto db = slot().get(); db) n = delete_rows(**db, "note_revision", filter);
  else diag::print("Delete Error: {}\n", db.error());
  r.data = n;
  if (n < 0) r.msg = "No note revision deleted, please check log";
  return reply_to_json(r);
}

std::string new_note_revision_id() {
  Reply r;
  r.data = next_id(IdTable::NoteRevision);
  return reply_to_json(r);
}

}  // namespace bv

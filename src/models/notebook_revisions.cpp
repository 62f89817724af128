#include "models/notebook_revisions.h"

#include "models/diag.h"
#include "models/input.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("notebook_revisions");
  return s;
}

}  // namespace

const TableDesc& notebook_revision_desc() {
  static const TableDesc d{
      "notebook_revision",
      "NotebookRevision",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"rev", ColType::Int64, "INTEGER NOT NULL DEFAULT -1"},
          {"cli", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"author", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"timestamp", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"bid", ColType::Int64, "INTEGER NOT NULL"},
          {"pid", ColType::Int64, "INTEGER NOT NULL"},
          {"rank", ColType::Int64, "INTEGER"},
          {"title", ColType::Text, "TEXT"},
          {"sl_type", ColType::Text, "TEXT"},
          {"srcuid", ColType::Text, "TEXT"},
          {"srcid", ColType::Text, "TEXT"},
          {"readonly", ColType::Bool, "Boolean DEFAULT 0"},
          {"updated", ColType::Int64, "INTEGER DEFAULT 0"},
          {"created", ColType::Int64, "INTEGER DEFAULT 0"},
      },
      {},
      {"rev", "bid"},
  };
  return d;
}

json new_notebook_revision(bool with_id) {
  json r = json::object();
  r["id"] = with_id ? next_id(IdTable::NotebookRevision) : int64_t{0};
  r["uid"] = "";
  r["rev"] = -1;
  r["cli"] = "";
  r["author"] = "";
  r["timestamp"] = 0;
  r["bid"] = 0;
  r["pid"] = 0;
  r["rank"] = 0;
  r["title"] = "";
  r["sl_type"] = "src";
  r["srcuid"] = "";
  r["srcid"] = "";
  r["readonly"] = false;
  r["updated"] = 0;
  r["created"] = 0;
  return r;
}

Status insert_notebook_revision(Db& db, const json& revision) {
  return insert_record(db, notebook_revision_desc(), revision);
}

json notebook_revision_to_json(const json& revision) {
  json out = revision;
  out["cli"] = parse_stored_json(revision.value("cli", std::string()), json::object());
  return out;
}

std::string init_table_notebook_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), notebook_revision_desc());
}

std::string insert_notebook_revisions(const std::string& revisions_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(revisions_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? "the revisions are not a JSON array" : err);
    r.code = 1;
    return reply_to_json(r);
  }
  auto db = slot().get();
  if (!db) {
    r.code = 1;
    r.msg = db.error();
    return reply_to_json(r);
  }
  int written = 0, errors = 0;
  for (const auto& el : *parsed) {
    json rev = new_notebook_revision(true);
    Status st = input::read_revision(notebook_revision_desc(), el, rev);
    if (st) st = insert_notebook_revision(**db, rev);
    if (!st) {
      diag::print("Error: {}\n", st.message());
      ++errors;
      r.code = 2;
      continue;
    }
    ++written;
    r.data.push_back(notebook_revision_to_json(rev));
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), written, errors);
  return reply_to_json(r);
}

std::string find_notebook_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  if (!db) {
    r.msg = db.error();
    return reply_to_json(r);
  }
  auto rows = select_records(**db, notebook_revision_desc(), filter, p_num, p_size);
  if (!rows) {
    r.msg = rows.error();
    return reply_to_json(r);
  }
  for (const auto& row : *rows) r.data.push_back(notebook_revision_to_json(row));
  return reply_to_json(r);
}

std::string delete_notebook_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "notebook_revision", filter, "No notebook revision deleted, please check log");
}

std::string new_notebook_revision_id() {
  Reply r;
  r.data = next_id(IdTable::NotebookRevision);
  return reply_to_json(r);
}

}  // namespace bv

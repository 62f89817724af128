#include "models/tag_revisions.h"

#include "models/diag.h"
#include "models/input.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("tag_revisions");
  return s;
}

}  // namespace

const TableDesc& tag_revision_desc() {
  static const TableDesc d{
      "tag_revision",
      "TagRevision",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"rev", ColType::Int64, "INTEGER NOT NULL DEFAULT -1"},
          {"cli", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"author", ColType::Text, "TEXT NOT NULL DEFAULT ''"},
          {"timestamp", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"tid", ColType::Int64, "INTEGER NOT NULL"},
          {"rank", ColType::Int64, "INTEGER DEFAULT -1"},
          {"tag", ColType::Text, "TEXT"},
          {"updated", ColType::Int64, "INTEGER DEFAULT 0"},
          {"created", ColType::Int64, "INTEGER DEFAULT 0"},
      },
      {},
      {"rev", "tid"},
  };
  return d;
}

json new_tag_revision() {
  json r = json::object();
  r["id"] = next_id(IdTable::TagRevision);
  r["uid"] = "";
  r["rev"] = -1;
  r["cli"] = "";
  r["author"] = "";
  r["timestamp"] = 0;
  r["tid"] = 0;
  r["rank"] = 0;
  r["tag"] = "";
  r["updated"] = 0;
  r["created"] = 0;
  return r;
}

Status insert_tag_revision(Db& db, const json& revision) { return insert_record(db, tag_revision_desc(), revision); }

json tag_revision_to_json(const json& revision) {
  json out = revision;
  out["cli"] = parse_stored_json(revision.value("cli", std::string()), json::object());
  return out;
}

std::string init_table_tag_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), tag_revision_desc());
}

std::string insert_tag_revisions(const std::string& revisions_json) {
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
    json rev = new_tag_revision();
    Status st = input::read_revision(tag_revision_desc(), el, rev);
    if (st) st = insert_tag_revision(**db, rev);
    if (!st) {
      diag::print("Error: {}\n", st.message());
      ++errors;
      r.code = 2;
      continue;
    }
    ++written;
    r.data.push_back(tag_revision_to_json(rev));
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), written, errors);
  return reply_to_json(r);
}

std::string find_tag_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  if (!db) {
    r.msg = db.error();
    return reply_to_json(r);
  }
  auto rows = select_records(**db, tag_revision_desc(), filter, p_num, p_size);
  if (!rows) {
    r.msg = rows.error();
    return reply_to_json(r);
  }
  for (const auto& row : *rows) r.data.push_back(tag_revision_to_json(row));
  return reply_to_json(r);
}

std::string delete_tag_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "tag_revision", filter, "No tag revision deleted, please check log");
}

std::string new_tag_revision_id() {
  Reply r;
  r.data = next_id(IdTable::TagRevision);
  return reply_to_json(r);
}

}  // namespace bv

#include "models/tag_revisions.h"

#include "models/revision_rows.h"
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

Reply init_table_tag_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), tag_revision_desc());
}

Reply insert_tag_revisions(const std::string& revisions_json) {
  return insert_revision_rows(slot(), tag_revision_desc(), new_tag_revision, revisions_json);
}

Reply find_tag_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_revision_rows(slot(), tag_revision_desc(), filter, p_num, p_size);
}

Reply delete_tag_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "tag_revision", filter, "No tag revision deleted, please check log");
}

Reply new_tag_revision_id() {
  Reply r;
  r.data = next_id(IdTable::TagRevision);
  return r;
}

}  // namespace bv

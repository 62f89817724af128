#include "models/notebook_revisions.h"

#include "models/revision_rows.h"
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

Reply init_table_notebook_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), notebook_revision_desc());
}

Reply insert_notebook_revisions(const std::string& revisions_json) {
  auto fresh = [] { return new_notebook_revision(true); };
  return insert_revision_rows(slot(), notebook_revision_desc(), fresh, revisions_json);
}

Reply find_notebook_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_revision_rows(slot(), notebook_revision_desc(), filter, p_num, p_size);
}

Reply delete_notebook_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "notebook_revision", filter, "No notebook revision deleted, please check log");
}

Reply new_notebook_revision_id() {
  Reply r;
  r.data = next_id(IdTable::NotebookRevision);
  return r;
}

}  // namespace bv

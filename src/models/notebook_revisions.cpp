/*
 * Describes the notebook history table once and hands that description to shared helpers that
 * create, fill, read and delete its rows. The commands run on this module's own slot, while
 * insert_notebook_revision takes the caller's connection, so a notebook writer can add a snapshot
 * inside its own transaction. Commands other than the init and the id draw reach the slot without
 * a directory.
 */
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

// Built on first use and returned by reference, so callers may keep the address. The history
// columns shared with other tables surround the four that belong to notebooks.
const TableDesc& notebook_revision_desc() {
  static const TableDesc d{
      .table = "notebook_revision",
      .record_name = "NotebookRevision",
      .columns = join({history_row_head(),
                       {
                           int64_col("bid", "INTEGER NOT NULL"),
                           int64_col("pid", "INTEGER NOT NULL"),
                           int64_col("rank", "INTEGER").low32(),
                           text_col("title", "TEXT"),
                       },
                       shared_snapshot_tail()}),
      .index_columns = {"rev", "bid"},
      .ids = IdTable::NotebookRevision,
  };
  return d;
}

json new_notebook_revision(bool with_id) { return notebook_revision_desc().fresh(with_id); }

Status insert_notebook_revision(Db& db, const json& revision) {
  return insert_record(db, notebook_revision_desc(), revision);
}

Reply init_table_notebook_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), notebook_revision_desc());
}

Reply insert_notebook_revisions(const std::string& revisions_json) {
  return insert_revision_rows(slot(), notebook_revision_desc(), revisions_json);
}

Reply find_notebook_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_revision_rows(slot(), notebook_revision_desc(), filter, p_num, p_size);
}

Reply delete_notebook_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "notebook_revision", filter, "No notebook revision deleted, please check log");
}

// Draws an id without touching the database, so it works before the table is set up; the drawn id
// isn't stored here.
Reply new_notebook_revision_id() {
  Reply r;
  r.data = next_id(IdTable::NotebookRevision);
  return r;
}

}  // namespace bv

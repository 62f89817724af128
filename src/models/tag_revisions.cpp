/*
 * Keeps tag revisions by handing one table description and one connection slot to the shared
 * revision and table commands. Initialisation alone passes the slot a directory; the other
 * commands that use the slot ask it for its connection.
 */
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

// INSERT names every column, so the ddl defaults do not fill a field missing from a record. When
// an element is read by these rules, a rank of 4294967295 becomes -1.
const TableDesc& tag_revision_desc() {
  static const TableDesc d{
      .table = "tag_revision",
      .record_name = "TagRevision",
      .columns = join({history_row_head(),
                       {
                           int64_col("tid", "INTEGER NOT NULL"),
                           int64_col("rank", "INTEGER DEFAULT -1").low32(),
                           text_col("tag", "TEXT"),
                           int64_col("updated", "INTEGER DEFAULT 0"),
                           int64_col("created", "INTEGER DEFAULT 0"),
                       }}),
      .index_columns = {"rev", "tid"},
      .ids = IdTable::TagRevision,
  };
  return d;
}

// Writes on the caller's connection instead of the slot's, so the row belongs to any transaction
// open there.
Status insert_tag_revision(Db& db, const json& revision) { return insert_record(db, tag_revision_desc(), revision); }

Reply init_table_tag_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), tag_revision_desc());
}

Reply insert_tag_revisions(const std::string& revisions_json) {
  return insert_revision_rows(slot(), tag_revision_desc(), revisions_json);
}

Reply find_tag_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_revision_rows(slot(), tag_revision_desc(), filter, p_num, p_size);
}

// Deleting 0 rows leaves msg empty; the text appears only for -1.
Reply delete_tag_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "tag_revision", filter, "No tag revision deleted, please check log");
}

// Draws from the generator the description names for its id column, without using the slot.
Reply new_tag_revision_id() {
  Reply r;
  r.data = next_id(IdTable::TagRevision);
  return r;
}

}  // namespace bv

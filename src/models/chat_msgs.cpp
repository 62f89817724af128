/*
 * Stores and queries chat messages by handing one table description and one connection slot to
 * shared command helpers. init_table_chat_msg has to run first, because it fills the slot that the
 * other commands work through. Inserting adds two callbacks, start and finish, which build a
 * record from an input element.
 */
#include "models/chat_msgs.h"

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("chat_msgs");
  return s;
}

}  // namespace

const TableDesc& chat_msg_table() {
  // In SQLite an INTEGER PRIMARY KEY is the rowid itself, so two messages cannot share an id. uid,
  // cid and msg have no NOT NULL, so the schema accepts nulls in them.
  static const TableDesc desc{
      .table = "chat_msg",
      .record_name = "ChatMsg",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY"),
              int64_col("uid", "INTEGER"),
              int64_col("cid", "INTEGER"),
              text_col("msg", "TEXT"),
              int64_col("updated_at", "INTEGER NOT NULL").now().ignored(),
              int64_col("created_at", "INTEGER NOT NULL").now().ignored(),
          },
      .index_columns = {"updated_at"},
  };
  return desc;
}

Reply init_table_chat_msg(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), chat_msg_table());
}

Reply insert_chat_msgs(const std::string& chat_msgs_json) {
  NewRecords how{.desc = chat_msg_table(), .what = "the chat messages", .exists_label = "ChatMsgs"};
  // start names just the id column when it reads the element; finish reads the element again
  // without a column list. A failed read returns its status in place of the record.
  how.start = [](const json& el) -> Result<json> {
    json m = chat_msg_table().fresh(false);
    if (auto st = chat_msg_table().read_input(el, m, {"id"}); !st) return st;
    return m;
  };
  how.finish = [](const json& el, json& m) { return chat_msg_table().read_input(el, m); };
  return insert_new_records(slot(), how, chat_msgs_json);
}

Reply find_chat_msgs(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), chat_msg_table(), filter, p_num, p_size);
}

Reply update_chat_msgs(const std::string& filter_with_set) {
  return update_reply(slot().get(), "chat_msg", filter_with_set, false, "No chat_msg updated, please check log");
}

Reply delete_chat_msgs(const std::string& filter) {
  return delete_reply(slot().get(), "chat_msg", filter, "No chat_msgs deleted, please check log");
}

Reply count_chat_msgs(const std::string& filter) {
  return count_reply(slot().get(), "chat_msg", filter, "Count chat_msgs error, please check log");
}

}  // namespace bv

/*
 * Keeps the list of chats by describing its table once and leaving the SQL work to shared command
 * helpers. All commands go through one slot, which stays without a connection until
 * init_table_chat has run. An insert builds its record in two callbacks, and the remaining
 * commands pass a filter on to their helper.
 */
#include "models/chats.h"

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("chats");
  return s;
}

}  // namespace

const TableDesc& chat_table() {
  // The -1 default for rank applies when an INSERT leaves the column out; an explicit null is
  // refused by NOT NULL. id is the SQLite rowid, so it is unique in the table.
  static const TableDesc desc{
      .table = "chat",
      .record_name = "Chat",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY"),
              int64_col("uid", "INTEGER"),
              int64_col("rank", "INTEGER NOT NULL DEFAULT -1").low32(),
              text_col("label", "TEXT").from("navType"),
              int64_col("updated_at", "INTEGER NOT NULL").now().ignored(),
              int64_col("created_at", "INTEGER NOT NULL").now().ignored(),
          },
      .index_columns = {"updated_at"},
  };
  return desc;
}

Reply init_table_chat(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), chat_table());
}

Reply insert_chats(const std::string& chats_json) {
  NewRecords how{.desc = chat_table(), .what = "the chats", .exists_label = "States"};
  how.start = [](const json& el) -> Result<json> {
    json chat = chat_table().fresh(false);
    if (auto st = chat_table().read_input(el, chat, {"id"}); !st) return st;
    return chat;
  };
  how.finish = [](const json& el, json& chat) { return chat_table().read_input(el, chat); };
  return insert_new_records(slot(), how, chats_json);
}

Reply find_chats(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), chat_table(), filter, p_num, p_size);
}

Reply update_chats(const std::string& filter_with_set) {
  return update_reply(slot().get(), "chat", filter_with_set, false, "No chat updated, please check log");
}

// This names the chat table alone, and the schema has no cascade: messages whose cid points to a
// deleted chat stay until delete_chat_msgs removes them.
Reply delete_chats(const std::string& filter) {
  return delete_reply(slot().get(), "chat", filter, "No chats deleted, please check log");
}

Reply count_chats(const std::string& filter) {
  return count_reply(slot().get(), "chat", filter, "Count chats error, please check log");
}

}  // namespace bv

#include "models/chats.h"

#include "base/diag.h"
#include "models/input.h"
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
  static const TableDesc desc{
      "chat",
      "Chat",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Int64, "INTEGER"},
          {"rank", ColType::Int64, "INTEGER NOT NULL DEFAULT -1"},
          {"label", ColType::Text, "TEXT"},
          {"updated_at", ColType::Int64, "INTEGER NOT NULL"},
          {"created_at", ColType::Int64, "INTEGER NOT NULL"},
      },
      {},
      {"updated_at"},
  };
  return desc;
}

Result<std::vector<json>> select_chats(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, chat_table(), filter, p_num, p_size);
}

Reply init_table_chat(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), chat_table());
}

Reply insert_chats(const std::string& chats_json) {
  NewRecords how{.desc = chat_table(), .what = "the chats", .exists_label = "States"};
  how.start = [](const json& el) -> Result<json> {
    auto id = el.is_object() ? input::int_at(el, "id") : std::nullopt;
    if (!id) return Status::error("a chat must be a JSON object with a 64-bit integer id");
    json chat = json::object();
    chat["id"] = *id;
    return chat;
  };
  how.finish = [](const json& el, json& chat) {
    auto uid = input::int_at(el, "uid");
    auto rank = input::int_at(el, "rank");
    auto label = el.find("navType");
    if (!uid || !rank || label == el.end() || !label->is_string())
      return Status::error("a new chat needs the integers uid and rank and the text navType");
    const int64_t now = now_ms();
    chat["uid"] = *uid;
    chat["rank"] = input::low32(*rank);
    chat["label"] = *label;
    chat["updated_at"] = now;
    chat["created_at"] = now;
    return Status::ok();
  };
  return insert_new_records(slot(), how, chats_json);
}

Reply find_chats(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), chat_table(), filter, p_num, p_size);
}

Reply update_chats(const std::string& filter_with_set) {
  return update_reply(slot().get(), "chat", filter_with_set, false, "No chat updated, please check log");
}

Reply delete_chats(const std::string& filter) {
  return delete_reply(slot().get(), "chat", filter, "No chats deleted, please check log");
}

Reply count_chats(const std::string& filter) {
  return count_reply(slot().get(), "chat", filter, "Count chats error, please check log");
}

}  // namespace bv

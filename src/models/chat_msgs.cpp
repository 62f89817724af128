#include "models/chat_msgs.h"

#include "base/diag.h"
#include "models/input.h"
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
  static const TableDesc desc{
      "chat_msg",
      "ChatMsg",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Int64, "INTEGER"},
          {"cid", ColType::Int64, "INTEGER"},
          {"msg", ColType::Text, "TEXT"},
          {"updated_at", ColType::Int64, "INTEGER NOT NULL"},
          {"created_at", ColType::Int64, "INTEGER NOT NULL"},
      },
      {},
      {"updated_at"},
  };
  return desc;
}

Result<std::vector<json>> select_chat_msgs(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, chat_msg_table(), filter, p_num, p_size);
}

Reply init_table_chat_msg(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), chat_msg_table());
}

Reply insert_chat_msgs(const std::string& chat_msgs_json) {
  NewRecords how{.desc = chat_msg_table(), .what = "the chat messages", .exists_label = "ChatMsgs"};
  how.start = [](const json& el) -> Result<json> {
    auto id = el.is_object() ? input::int_at(el, "id") : std::nullopt;
    if (!id) return Status::error("a chat message must be a JSON object with a 64-bit integer id");
    json m = json::object();
    m["id"] = *id;
    return m;
  };
  how.finish = [](const json& el, json& m) {
    auto uid = input::int_at(el, "uid");
    auto cid = input::int_at(el, "cid");
    auto text = el.find("msg");
    if (!uid || !cid || text == el.end() || !text->is_string())
      return Status::error("a new chat message needs the integers uid and cid and the text msg");
    const int64_t now = now_ms();
    m["uid"] = *uid;
    m["cid"] = *cid;
    m["msg"] = *text;
    m["updated_at"] = now;
    m["created_at"] = now;
    return Status::ok();
  };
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

#include "models/chats.h"

#include "models/diag.h"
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

// A JSON integer of the 64-bit signed range (a decimal text is not one).
std::optional<int64_t> int_field(const json& el, const char* key) {
  auto it = el.find(key);
  return it == el.end() ? std::nullopt : json_to_int64(*it);
}

std::string find_failed(const std::string& why) {
  diag::print("Error: {}\n", why);
  Reply r;
  r.msg = why;
  return reply_to_json(r);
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

std::string init_table_chat(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), chat_table());
}

std::string insert_chats(const std::string& chats_json) {
  NewRecords how{.desc = chat_table(), .what = "the chats", .exists_label = "States"};
  how.start = [](const json& el) -> Result<json> {
    auto id = el.is_object() ? int_field(el, "id") : std::nullopt;
    if (!id) return Status::error("a chat must be a JSON object with a 64-bit integer id");
    json chat = json::object();
    chat["id"] = *id;
    return chat;
  };
  how.finish = [](const json& el, json& chat) {
    auto uid = int_field(el, "uid");
    auto rank = int_field(el, "rank");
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

std::string find_chats(const std::string& filter, int32_t p_num, int32_t p_size) {
  auto db = slot().get();
  if (!db) return find_failed(db.error());
  auto rows = select_chats(**db, filter, p_num, p_size);
  if (!rows) return find_failed(rows.error());
  Reply r;
  for (auto& row : *rows) r.data.push_back(std::move(row));
  return reply_to_json(r);
}

std::string update_chats(const std::string& filter_with_set) {
  return update_reply(slot().get(), "chat", filter_with_set, false, "No chat updated, please check log");
}

std::string delete_chats(const std::string& filter) {
  return delete_reply(slot().get(), "chat", filter, "No chats deleted, please check log");
}

std::string count_chats(const std::string& filter) {
  return count_reply(slot().get(), "chat", filter, "Count chats error, please check log");
}

}  // namespace bv

#include "models/chats.h"

#include "models/diag.h"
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
  Reply r;
  std::string err;
  auto parsed = parse_json(chats_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? "the chats are not a JSON array" : err);
    r.code = 1;
    return reply_to_json(r);
  }
  auto db = slot().get();
  if (!db) {
    diag::print("Error: {}\n", db.error());
    r.code = 1;
    r.msg = db.error();
    return reply_to_json(r);
  }

  size_t written = 0, errors = 0, found = 0;
  std::string found_list;
  auto refuse = [&](const std::string& why) {
    diag::print("Error: {}\n", why);
    ++errors;
    r.code = 2;
  };
  for (const json& el : *parsed) {
    auto id = el.is_object() ? int_field(el, "id") : std::nullopt;
    if (!id) {
      refuse("a chat must be a JSON object with a 64-bit integer id");
      continue;
    }
    json lookup = json::object();
    lookup["$or"]["id"]["$eq"] = *id;
    auto rows = select_chats(**db, dump_json(lookup), -1, -1);
    if (!rows) {
      refuse(rows.error());
      continue;
    }
    if (!rows->empty()) {
      for (const json& row : *rows) {
        ++found;
        found_list += fmt::format("{},", row["id"].get<int64_t>());
      }
      continue;
    }
    auto uid = int_field(el, "uid");
    auto rank = int_field(el, "rank");
    auto label = el.find("navType");
    if (!uid || !rank || label == el.end() || !label->is_string()) {
      refuse("a new chat needs the integers uid and rank and the text navType");
      continue;
    }
    const int64_t now = now_ms();
    json chat = json::object();
    chat["id"] = *id;
    chat["uid"] = *uid;
    // The rank keeps its low 32 bits, read as a signed value.
    chat["rank"] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*rank)));
    chat["label"] = *label;
    chat["updated_at"] = now;
    chat["created_at"] = now;
    if (auto st = insert_record(**db, chat_table(), chat); !st) {
      refuse(st.message());
      continue;
    }
    ++written;
    r.data.push_back(std::move(chat));
  }
  if (!found_list.empty()) found_list.pop_back();
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}, Exists Num: {}, Exists States: {}", parsed->size(),
                      written, errors, found, found_list);
  return reply_to_json(r);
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

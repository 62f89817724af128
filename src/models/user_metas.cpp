#include "models/user_metas.h"

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("user_metas");
  return s;
}

// Fills `profile` from one element of the insert; the complaint on failure.
Status read_profile(const json& el, json& profile) {
  for (const char* key : {"uid", "fullname", "mobile", "alipay_username", "alipay_userid", "wechat_username",
                          "wechat_userid"}) {
    auto it = el.find(key);
    if (it == el.end() || !it->is_string()) return Status::error(fmt::format("a profile needs the text {}", key));
    profile[key] = *it;
  }
  if (auto it = el.find("avatar"); it != el.end() && !it->is_null()) {
    if (!it->is_string()) return Status::error("avatar must be a text");
    profile["avatar"] = *it;
  }
  for (const char* key : {"revhead", "rev_offline"}) {
    auto it = el.find(key);
    if (it == el.end() || it->is_null()) continue;
    auto v = json_to_int64(*it);
    if (!v) return Status::error(fmt::format("{} must be a 64-bit integer", key));
    profile[key] = *v;
  }
  return Status::ok();
}

}  // namespace

const TableDesc& user_meta_table() {
  static const TableDesc desc{
      "user_meta",
      "UserMeta",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"uid", ColType::Text, "TEXT NOT NULL"},
          {"avatar", ColType::Text, "TEXT"},
          {"fullname", ColType::Text, "TEXT"},
          {"mobile", ColType::Text, "TEXT"},
          {"alipay_username", ColType::Text, "TEXT"},
          {"alipay_userid", ColType::Text, "TEXT"},
          {"wechat_username", ColType::Text, "TEXT"},
          {"wechat_userid", ColType::Text, "TEXT"},
          {"revhead", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"rev_offline", ColType::Int64, "INTEGER NOT NULL DEFAULT -1"},
          {"updated_at", ColType::Int64, "INTEGER NOT NULL"},
          {"created_at", ColType::Int64, "INTEGER NOT NULL"},
      },
      {"UNIQUE (uid)"},
      {"updated_at"},
  };
  return desc;
}

json new_user_meta(bool with_id) {
  const int64_t id = with_id ? next_id(IdTable::UserMeta) : 0;
  const int64_t now = now_ms();
  json m = json::object();
  m["id"] = id;
  for (const char* key : {"uid", "avatar", "fullname", "mobile", "alipay_username", "alipay_userid",
                          "wechat_username", "wechat_userid"})
    m[key] = "";
  m["revhead"] = 0;
  m["rev_offline"] = -1;
  m["updated_at"] = now;
  m["created_at"] = now;
  return m;
}

Result<std::vector<json>> select_user_metas(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, user_meta_table(), filter, p_num, p_size);
}

Reply init_table_user_meta(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), user_meta_table());
}

Reply insert_user_metas(const std::string& user_metas_json) {
  NewRecords how{.desc = user_meta_table(), .what = "the profiles", .exists_label = "UserMetas"};
  how.start = [](const json& el) -> Result<json> {
    if (!el.is_object()) return Status::error("a profile must be a JSON object");
    json profile = new_user_meta(true);
    if (auto it = el.find("id"); it != el.end() && !it->is_null()) {
      auto id = json_to_id(*it);
      if (!id) return Status::error("id must be a 64-bit integer");
      if (*id > 0) profile["id"] = *id;
    }
    return profile;
  };
  how.finish = read_profile;
  return insert_new_records(slot(), how, user_metas_json);
}

Reply find_user_metas(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), user_meta_table(), filter, p_num, p_size);
}

Reply update_user_metas(const std::string& filter_with_set) {
  Reply r;
  std::string err;
  if (!parse_json(filter_with_set, &err)) {
    r.code = 1;
    r.msg = "Error " + err;
    return r;
  }
  return update_reply(slot().get(), "user_meta", filter_with_set, true, "No user_meta updated, please check log", 1);
}

Reply delete_user_metas(const std::string& filter) {
  return delete_reply(slot().get(), "user_meta", filter, "No user_meta deleted, please check log");
}

}  // namespace bv

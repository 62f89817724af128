#include "models/users.h"

#include <uuid/uuid.h>

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("users");
  return s;
}

// The account's own text, or nullptr when the key is absent or not a text.
const std::string* text_field(const json& el, const char* key) {
  auto it = el.find(key);
  return it != el.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string new_local_identity() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

}  // namespace

const TableDesc& user_table() {
  static const TableDesc desc{
      "user",
      "User",
      {
          {"id", ColType::Int64, "INTEGER PRIMARY KEY"},
          {"identity", ColType::Text, "TEXT NOT NULL UNIQUE"},
          {"identity_type", ColType::Text, "TEXT"},
          {"login_t", ColType::Text, "TEXT"},
          {"activate_t", ColType::Text, "TEXT"},
          {"last_login_at", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"login_try_cnt", ColType::Int64, "INTEGER NOT NULL DEFAULT 0"},
          {"revhead", ColType::Int64, "INTEGER NOT NULL"},
          {"updated_at", ColType::Int64, "INTEGER NOT NULL"},
          {"created_at", ColType::Int64, "INTEGER NOT NULL"},
          {"active", ColType::Bool, "Boolean NOT NULL DEFAULT 1"},
      },
      {"UNIQUE (identity)"},
      {"identity_type", "identity", "active"},
  };
  return desc;
}

json new_user() {
  const int64_t id = next_id(IdTable::User);
  const int64_t now = now_ms();
  json u = json::object();
  u["id"] = id;
  u["identity"] = "";
  u["identity_type"] = "";
  u["login_t"] = "";
  u["activate_t"] = "";
  u["last_login_at"] = now;
  u["login_try_cnt"] = 0;
  u["revhead"] = 0;
  u["updated_at"] = now;
  u["created_at"] = now;
  u["active"] = true;
  return u;
}

Status insert_user(Db& db, const json& user) { return insert_record(db, user_table(), user); }

Result<std::vector<json>> select_users(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, user_table(), filter, p_num, p_size);
}

Reply init_table_user(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), user_table(), json::object());
}

Reply insert_users(const std::string& users_json) {
  NewRecords how{
      .desc = user_table(), .what = "the users", .exists_label = "Usernames", .key = {"identity", "identity_type"}};
  how.start = [](const json& el) -> Result<json> {
    if (!el.is_object()) return Status::error("a user must be a JSON object");
    const std::string* identity = text_field(el, "identity");
    const std::string* identity_type = text_field(el, "identity_type");
    if (!identity || !identity_type) return Status::error("a user needs the texts identity and identity_type");
    json key = json::object();
    key["identity"] = *identity;
    key["identity_type"] = *identity_type;
    return key;
  };
  how.finish = [](const json& el, json& rec) {
    auto active = el.find("active");
    if (active == el.end() || !active->is_boolean()) return Status::error("a new user needs the boolean active");
    auto login_t = el.find("login_t");
    const bool has_login_t = login_t != el.end() && !login_t->is_null();
    if (has_login_t && !login_t->is_string()) return Status::error("login_t must be a text");
    json user = new_user();
    user["identity"] = rec["identity"];
    user["identity_type"] = rec["identity_type"];
    if (has_login_t) user["login_t"] = *login_t;
    user["last_login_at"] = now_ms();
    user["active"] = active->get<bool>();
    rec = std::move(user);
    return Status::ok();
  };
  return insert_new_records(slot(), how, users_json);
}

Reply find_users(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), user_table(), filter, p_num, p_size);
}

Reply update_users(const std::string& filter_with_set) {
  return update_reply(slot().get(), "user", filter_with_set, true, "No user updated, please check log");
}

Reply delete_users(const std::string& filter) {
  return delete_reply(slot().get(), "user", filter, "No user deleted, please check log");
}

Reply count_users(const std::string& filter) {
  return count_reply(slot().get(), "user", filter, "Count users error, please check log");
}

Reply login_local_anon_on(Db& db, const UserRowUpdater& update) {
  Reply r;
  const char* not_updated = "No user updated, please check log";

  // Signing the local account in while another stays active would leave two
  // signed-in accounts, so a failed sign-out of the others stops here.
  if (update(db, R"({"$set":{"active":false}})", RowScope::EveryRow) < 0) {
    r.code = 3;
    r.msg = not_updated;
    return r;
  }

  auto rows = select_users(db, R"({"$or":{"identity_type":{"$eq":"local"}}})", -1, -1);
  if (!rows) {
    // Creating another local account here could duplicate the one that
    // could not be read.
    diag::print("Error: {}\n", rows.error());
    r.code = 4;
    r.msg = "No user found, please check log";
    return r;
  }

  if (!rows->empty()) {
    json ids = json::array();
    for (json& row : *rows) {
      if (!row["active"].get<bool>()) ids.push_back(row["id"]);
      r.data.push_back(std::move(row));
    }
    if (!ids.empty()) {
      json reactivate = json::object();
      reactivate["$and"]["id"]["$in"] = ids;
      reactivate["$set"]["active"] = true;
      if (update(db, dump_json(reactivate), RowScope::Filtered) < 0) {
        r.code = 2;
        r.msg = not_updated;
      }
    }
    return r;
  }

  json user = new_user();
  user["identity"] = new_local_identity();
  user["identity_type"] = "local";
  user["last_login_at"] = now_ms();
  if (auto st = insert_user(db, user); !st) {
    diag::print("Error: {}\n", st.message());
    r.code = 1;
    r.msg = "No user inserted, please check log";
    return r;
  }
  r.data.push_back(std::move(user));
  return r;
}

Reply login_local_anon() {
  auto db = slot().get();
  if (!db) {
    diag::print("Update Error: {}\n", db.error());
    Reply r;
    r.code = 3;
    r.msg = "No user updated, please check log";
    return r;
  }
  Reply r;
  write_together(
      **db, r,
      [&](Transaction&) {
        r = login_local_anon_on(**db, [](Db& d, std::string_view f, RowScope s) { return update_rows(d, "user", f, s); });
      },
      [](Reply& lost) {
        lost = Reply{};
        lost.code = 3;
        lost.msg = "No user updated, please check log";
      });
  return r;
}

}  // namespace bv

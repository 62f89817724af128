/*
 * Stores the accounts of this machine in user and signs the local anonymous account in. The plain
 * commands hand the connection from slot() to shared helpers. Sign-in has two layers:
 * login_local_anon obtains the connection and decides whether to write, and login_local_anon_on
 * does the steps with the updater it is given. Those steps must keep their order: sign everyone
 * out, read the local accounts, then reactivate them or create one.
 */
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

// A random UUID in lower case: 36 characters, plus the terminating zero that uuid_unparse_lower
// writes, hence the 37 bytes.
std::string new_local_identity() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

}  // namespace

// identity is unique on its own, so the same text cannot be stored twice under two different
// values of identity_type.
const TableDesc& user_table() {
  static const TableDesc desc{
      .table = "user",
      .record_name = "User",
      .columns =
          {
              int64_col("id", "INTEGER PRIMARY KEY").new_id().ignored(),
              text_col("identity", "TEXT NOT NULL UNIQUE"),
              text_col("identity_type", "TEXT"),
              text_col("login_t", "TEXT").optional().null_absent(),
              text_col("activate_t", "TEXT").ignored(),
              int64_col("last_login_at", "INTEGER NOT NULL DEFAULT 0").now().ignored(),
              int64_col("login_try_cnt", "INTEGER NOT NULL DEFAULT 0").ignored(),
              int64_col("revhead", "INTEGER NOT NULL").ignored(),
              int64_col("updated_at", "INTEGER NOT NULL").now().ignored(),
              int64_col("created_at", "INTEGER NOT NULL").now().ignored(),
              bool_col("active", "Boolean NOT NULL DEFAULT 1").starts(true),
          },
      .constraints = {"UNIQUE (identity)"},
      .index_columns = {"identity_type", "identity", "active"},
      .ids = IdTable::User,
  };
  return desc;
}

json new_user() { return user_table().fresh(true); }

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
    // Holds just the two key columns and draws no id; finish draws one when it builds the full
    // record.
    json key = user_table().fresh(false);
    if (auto st = user_table().read_input(el, key, {"identity", "identity_type"}); !st) return st;
    return key;
  };
  // Starts again from a new account, copies the key and takes only login_t and active from the
  // element, so counters, revhead and times in the input have no effect. rec is replaced last,
  // after the reading has succeeded.
  how.finish = [](const json& el, json& rec) {
    json user = new_user();
    user["identity"] = rec["identity"];
    user["identity_type"] = rec["identity_type"];
    if (auto st = user_table().read_input(el, user, {"login_t", "active"}); !st) return st;
    user["last_login_at"] = now_ms();
    rec = std::move(user);
    return Status::ok();
  };
  return insert_new_records(slot(), how, users_json);
}

Reply find_users(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), user_table(), filter, p_num, p_size);
}

Reply update_users(const std::string& filter_with_set) {
  // The page signs out by marking every user row inactive: a filter without
  // any condition group reaches every row here.
  return update_reply(slot().get(), "user", filter_with_set, true, "No user updated, please check log", 0,
                      RowScope::EveryRow);
}

Reply delete_users(const std::string& filter) {
  return delete_reply(slot().get(), "user", filter, "No user deleted, please check log");
}

Reply count_users(const std::string& filter) {
  return count_reply(slot().get(), "user", filter, "Count users error, please check log");
}

// Failures have their own codes: 3 when signing out fails, 4 when the local accounts cannot be
// read, 2 when reactivating fails, 1 when the new account cannot be inserted.
Reply login_local_anon_on(Db& db, const UserRowUpdater& update) {
  Reply r;
  const char* not_updated = "No user updated, please check log";

  // Signing the local account in while another stays active would leave two
  // signed-in accounts, so a failed sign-out of the others stops here.
  if (update(db, R"({"$set":{"active":false}})", RowScope::EveryRow) < 0) {
    // Only a negative number is a failure: 0 is normal for a table that has no account yet.
    r.code = 3;
    r.msg = not_updated;
    return r;
  }

  // An $or with a single column reads the same as an $and: WHERE ( identity_type = ?1 ).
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
      // After a real sign-out the rows read here are inactive and need reactivating; with an
      // updater that writes nothing, some may still be active. The id has to be taken before the
      // row is moved into the reply, and the reply shows the row as it was read.
      if (!row["active"].get<bool>()) ids.push_back(row["id"]);
      r.data.push_back(std::move(row));
    }
    if (!ids.empty()) {
      json reactivate = json::object();
      // For one account with id 4 update_rows makes this SET active = ?1, revhead = revhead + 1,
      // updated_at = <now> WHERE ( id IN (?2) ).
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
  // Reached only when no local account exists, so a second sign-in finds this one instead of
  // adding another.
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
  // Having no connection answers with the same code and text as a failed sign-out; the cause is
  // only in the log.
  if (!db) {
    diag::print("Update Error: {}\n", db.error());
    Reply r;
    r.code = 3;
    r.msg = "No user updated, please check log";
    return r;
  }
  Reply r;
  // A library that cannot be written is signed in to as it is: its local
  // account is read, nothing is marked.
  if (is_read_only(**db)) return login_local_anon_on(**db, [](Db&, std::string_view, RowScope) { return 0; });
  // Sign-out, reactivation and insert share one transaction. If it is lost, the reply built inside
  // could show an account that was not stored, so it is replaced by code 3.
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

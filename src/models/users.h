// The `user` table: one row per account signed in on this machine (the
// local anonymous account has `identity_type` "local" and a UUID identity;
// the page also stores e-mail, WeChat and Alipay accounts). The row whose
// `active` is true is the signed-in account, and its `identity` is the `uid`
// of every other table.
//
// Columns: id, identity (unique), identity_type, login_t, activate_t,
// last_login_at, login_try_cnt, revhead, updated_at, created_at, active.
// A record is the row as a JSON object keyed by column, in column order,
// which is also its reply form (`active` a JSON boolean).
//
// Replies: init answers data {}; insert answers the rows written and
// "Total Num/Ok Num/Err Num/Exists Num/Exists Usernames"; find the rows;
// update, delete and count a number, -1 on failure with a message.
// `login_local_anon` deactivates every account and signs the local one in,
// creating it on first use.
//
// Threading: main thread only; the module's connection slot takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& user_table();

// A fresh account record: a drawn id, empty texts, counters 0, the three
// times one reading of now, active.
json new_user();

// INSERT of one record.
Status insert_user(Db& db, const json& user);

// The accounts the filter selects; a refused filter is a failure.
Result<std::vector<json>> select_users(Db& db, std::string_view filter, int32_t p_num, int32_t p_size);

Reply init_table_user(const std::string& db_dir, const std::string& is_pro);
Reply insert_users(const std::string& users_json);
Reply find_users(const std::string& filter, int32_t p_num, int32_t p_size);
Reply update_users(const std::string& filter_with_set);
Reply delete_users(const std::string& filter);
Reply count_users(const std::string& filter);
Reply login_local_anon();

// The `$set` updates the sign-in runs (update_rows in the program); tests
// pass a wrapper that fails on purpose.
using UserRowUpdater = std::function<int32_t(Db& db, std::string_view filter_with_set, RowScope scope)>;

// The sign-in on a given connection.
Reply login_local_anon_on(Db& db, const UserRowUpdater& update);

}  // namespace bv

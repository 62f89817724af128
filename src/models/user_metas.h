// The `user_meta` table: the profile of each account (avatar, display name,
// mobile number, the linked Alipay and WeChat accounts), one row per account
// identity (`uid` is unique), with the revision pair that the profile
// reconciliation compares with the server's copy.
//
// Columns: id, uid, avatar, fullname, mobile, alipay_username, alipay_userid,
// wechat_username, wechat_userid, revhead, rev_offline, updated_at,
// created_at. A record is the row as a JSON object keyed by column, in
// column order, which is also its reply form.
//
// Replies: init answers data []; insert answers the rows written and
// "Total Num/Ok Num/Err Num/Exists Num/Exists UserMetas"; find the rows;
// update and delete a number, -1 on failure with a message.
//
// Threading: main thread only; the module's connection slot takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& user_meta_table();

// A fresh profile: a drawn id when with_id (else 0), empty texts, revhead 0,
// rev_offline -1, both times one reading of now.
json new_user_meta(bool with_id);

Reply init_table_user_meta(const std::string& db_dir, const std::string& is_pro);
Reply insert_user_metas(const std::string& user_metas_json);
Reply find_user_metas(const std::string& filter, int32_t p_num, int32_t p_size);
Reply update_user_metas(const std::string& filter_with_set);
Reply delete_user_metas(const std::string& filter);

}  // namespace bv

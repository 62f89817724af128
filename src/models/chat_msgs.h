// The `chat_msg` table: the messages of the assistant's chats, one row per
// message, pointing to its chat by `cid` (no database constraint). Message
// ids come from the caller; there is no generator.
//
// Columns: id, uid (an integer), cid, msg, updated_at, created_at. A record
// is the row as a JSON object keyed by column, in column order, which is
// also its reply form.
//
// Replies: init answers data []; insert answers the rows written and
// "Total Num/Ok Num/Err Num/Exists Num/Exists ChatMsgs"; find the rows;
// update, delete and count a number, -1 on failure with a message.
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

const TableDesc& chat_msg_table();

Reply init_table_chat_msg(const std::string& db_dir, const std::string& is_pro);
Reply insert_chat_msgs(const std::string& chat_msgs_json);
Reply find_chat_msgs(const std::string& filter, int32_t p_num, int32_t p_size);
Reply update_chat_msgs(const std::string& filter_with_set);
Reply delete_chat_msgs(const std::string& filter);
Reply count_chat_msgs(const std::string& filter);

}  // namespace bv

// The `chat` table: the assistant's chats, one row per chat with its owner,
// a rank and a label. Chat ids come from the caller; there is no generator.
//
// Columns: id, uid (an integer here, not an identity text), rank, label,
// updated_at, created_at. A record is the row as a JSON object keyed by
// column, in column order, which is also its reply form.
//
// Replies: init answers data []; insert answers the rows written and
// "Total Num/Ok Num/Err Num/Exists Num/Exists States"; find the rows; update,
// delete and count a number, -1 on failure with a message.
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

const TableDesc& chat_table();

Reply init_table_chat(const std::string& db_dir, const std::string& is_pro);
Reply insert_chats(const std::string& chats_json);
Reply find_chats(const std::string& filter, int32_t p_num, int32_t p_size);
Reply update_chats(const std::string& filter_with_set);
Reply delete_chats(const std::string& filter);
Reply count_chats(const std::string& filter);

}  // namespace bv

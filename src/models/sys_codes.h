// Per-user key/value settings.
//
// Table sys_code: id, uid, key, value, updated_at, created_at, with
// UNIQUE (uid, key) and the index idx_sys_code_key on (key). Values are opaque
// text; the page keeps the default content of a new note here
// ("default_title", "default_text", "default_pool", "default_attribs"), its
// operation log high-water marks and a transient sign-in state.
//
// Replies: inserts list the inserted rows' JSON forms with the summary
// "Total Num: {}, Ok Num: {}, Err Num: {}" (code 1 for an unreadable list, 2
// when a row failed); finds list rows; updates and deletes answer the number
// of rows, or -1. A row's JSON form is {"id","uid","key","value",
// "updated_at","created_at"} with the value unparsed.
//
// Threading: main thread only. The module keeps one connection slot; the
// notes store reads rows of the table on its own connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& sys_code_table();

// Commands.
Reply init_table_sys_code(const std::string& db_dir, const std::string& is_pro);
Reply insert_sys_codes(const std::string& codes_json);
Reply find_sys_codes(const std::string& filter, int32_t p_num, int32_t p_size);
Reply update_sys_codes(const std::string& filter_with_set);
Reply delete_sys_codes(const std::string& filter);

}  // namespace bv

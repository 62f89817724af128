// The local operation log, table `cli` of the main database: every operation
// that changed local data is appended here, and its ids are the local
// high-water marks of synchronisation. The page only appends and reads.
//
// Columns: id (snowflake, worker 16, or the caller's positive id), uid (the
// account), cli (the operation as compact JSON text, or empty), updated_at,
// created_at (both the time of insertion, ms).
//
// Replies: insert_clis answers the inserted rows as {id, uid, cli (parsed;
// empty text gives {}), updated_at, created_at}; find_clis the matching rows in
// that form; delete_clis the number of rows deleted, or -1.
//
// Ids come from this module's own generator, seeded from the table so that a
// new id is above every stored one, even when the clock went back since the
// last run. Nothing else draws log ids.
//
// Threading: main thread only (the slot and its cached INSERT take no lock);
// the id generator has its own lock. append_cli writes on the caller's
// connection, so that another store's command can log its operation inside
// its own transaction.
#pragma once

#include <cstdint>
#include <string>

#include "models/reply.h"

#include "models/table.h"

namespace bv {

// The table, described once.
const TableDesc& cli_table();

// The JSON form of a stored row; fails when its `cli` text is neither empty
// nor JSON.
Result<json> cli_to_json(const json& row);

// Draws one log id.
int64_t new_cli_id();

// Appends the row insert_clis stores for the element {uid, cli} (a `cli`
// text holding a JSON object is stored as that object) on `db`, in the
// caller's transaction; answers the row's reply form.
Result<json> append_cli(Db& db, const std::string& uid, const std::string& cli);

Reply init_table_cli(const std::string& db_dir, const std::string& is_pro);
Reply insert_clis(const std::string& clis_json);
Reply find_clis(const std::string& filter, int32_t p_num, int32_t p_size);
Reply delete_clis(const std::string& filter);

}  // namespace bv

// The command bodies that every table store shares: creating the table,
// counting, updating and deleting rows by filter. Each takes the result of the
// module's slot (so that a connection that could not be opened is answered
// like any other failure) and returns the reply envelope's JSON text.
//
// Threading: main thread only, on the caller's connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

// Creates the table and its index. {0, "", data}; on failure code 1 and
// "Create <record_name> Table/Index Error: <why>".
std::string init_table_reply(const Result<Db*>& db, const TableDesc& desc, json data = json::array());

// {0, "", count}; -1 and `failed` when the count cannot be made ("Count row
// Error: <why>" is printed when there is no connection).
std::string count_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                        std::string_view failed);

// {0, "", rows changed}, with the revision bump when `bump`; `failed` goes to
// msg when fewer than `least` rows changed (-1: the update failed).
std::string update_reply(const Result<Db*>& db, std::string_view table, std::string_view filter_with_set, bool bump,
                         std::string_view failed, int32_t least = 0);

// {0, "", rows deleted}; -1 and `failed` when nothing could be deleted.
std::string delete_reply(const Result<Db*>& db, std::string_view table, std::string_view filter,
                         std::string_view failed);

}  // namespace bv

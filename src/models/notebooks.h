// The notebook tree: table `notebook`, one row per notebook of a user, hung
// under its parent by `pid` (0 at the top) and ordered among its siblings by
// `rank`. The page keeps `id` equal to `bid`.
//
// Columns: id (INTEGER PRIMARY KEY), uid, bid, pid, rank, title, sl_type,
// srcuid, srcid, readonly, revhead, rev_offline, updated_at, created_at;
// UNIQUE (uid, bid); index idx_notebook_pid_rank_updated_at.
//
// A notebook's JSON form is its columns in that order (readonly a Boolean).
// Every write adds one `notebook_revision` row per notebook it really changed,
// on this module's connection, and most writes answer with those revisions.
// Replies: finds {0, "", [notebooks]}; counts {0, "", n} or data -1; inserts
// and syncs "Total Num: .., Ok Num: .., Err Num: .."; updates, moves and
// deletes carry their step texts and codes in msg and code. The note counts
// read the `note` table on this module's connection.
//
// Threading: main thread only; the connection slot takes no lock, the id
// generators have their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& notebook_desc();

// A record with the defaults and one clock reading in both times; with_id
// draws from the notebook generator (worker 3) into `id` and `bid`.
json new_notebook(bool with_id);

Status insert_notebook(Db& db, const json& notebook);

// The notebooks a filter selects, in the engine's (or the filter's) order. A
// refused filter or an engine failure is a failure, never every row.
Result<std::vector<json>> select_notebooks(Db& db, std::string_view filter, int32_t p_num, int32_t p_size);

json notebook_to_json(const json& notebook);

Reply init_table_notebook(const std::string& db_dir, const std::string& is_pro);
Reply insert_notebooks(const std::string& notebooks_json, const std::string& key, const std::string& cli,
                             const std::string& author, const std::string& authorname);
Reply find_notebooks(const std::string& filter, int32_t p_num, int32_t p_size);
Reply count_notebooks(const std::string& filter);
Reply new_notebook_id();
Reply find_notebooks_with_note_cnt(const std::string& filter, const std::string& filter_note, int32_t p_num,
                                         int32_t p_size);
Reply get_notebook_path_by_id(const std::string& id);
Reply update_notebooks(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                             const std::string& cli, const std::string& author, const std::string& authorname);
Reply update_notebooks_move(const std::string& bid, const std::string& pid, const std::string& siblings,
                                  const std::string& key, const std::string& cli, const std::string& author,
                                  const std::string& authorname, int64_t timestamp);
Reply delete_notebooks(const std::string& filter, const std::string& uid, const std::string& key,
                             const std::string& cli, const std::string& author, const std::string& authorname);
Reply sync_notebooks(const std::string& notebooks_json, const std::string& del_ids, const std::string& key,
                           const std::string& cli, const std::string& author, const std::string& authorname);

}  // namespace bv

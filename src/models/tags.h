// The user's tags: table `tag`, a flat list of short texts per user, placed by
// `rank` and known to the page and to `note_tag` links by `tid`. The page
// keeps `id` equal to `tid`.
//
// Columns: id (INTEGER PRIMARY KEY), uid, tid, rank, tag, revhead,
// rev_offline, updated_at, created_at; UNIQUE (uid, tid); index
// idx_tag_tag_rank_uid_tid.
//
// A tag's JSON form is its columns in that order. Every write adds one
// `tag_revision` row per tag it really changed, on this module's connection,
// and most writes answer with those revisions. Replies: finds {0, "", [tags]};
// inserts and syncs "Total Num: .., Ok Num: .., Err Num: .."; updates, moves
// and deletes carry their step texts and codes in msg and code. The link
// counts read the `note_tag` table on this module's connection.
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

const TableDesc& tag_desc();

// A record with the defaults and one clock reading in both times; with_id
// draws from the tag generator (worker 7) into `id` only.
json new_tag(bool with_id);

Status insert_tag(Db& db, const json& tag);

// The tags a filter selects. A refused filter or an engine failure is a
// failure, never every row.
Result<std::vector<json>> select_tags(Db& db, std::string_view filter, int32_t p_num, int32_t p_size);

json tag_to_json(const json& tag);

Reply init_table_tag(const std::string& db_dir, const std::string& is_pro);
Reply insert_tags(const std::string& tags_json, const std::string& key, const std::string& cli,
                        const std::string& author, const std::string& authorname);
Reply find_tags(const std::string& filter, int32_t p_num, int32_t p_size);
Reply new_tag_id();
Reply find_tags_with_note_cnt(const std::string& filter, const std::string& filter_note, int32_t p_num,
                                    int32_t p_size);
Reply update_tags(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                        const std::string& cli, const std::string& author, const std::string& authorname);
Reply update_tags_move(const std::string& uid, const std::string& siblings, const std::string& key,
                             const std::string& cli, const std::string& author, const std::string& authorname,
                             int64_t timestamp);
Reply delete_tags(const std::string& filter, const std::string& uid, const std::string& key,
                        const std::string& cli, const std::string& author, const std::string& authorname);
Reply sync_tags(const std::string& tags_json, const std::string& del_ids, const std::string& key,
                      const std::string& cli, const std::string& author, const std::string& authorname);

}  // namespace bv

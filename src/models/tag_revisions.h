// The tag history: table `tag_revision`, one snapshot row per change of one
// tag, only ever added to by the tag writers.
//
// Columns: id (INTEGER PRIMARY KEY), uid, rev (the tag's revhead), cli (the
// operation's JSON text, stored as given), author, timestamp, tid, rank, tag,
// updated, created. Index idx_tag_revision_rev_tid (rev,tid).
//
// JSON form: the columns in that order, cli parsed ({} when it is empty or not
// JSON). Commands answer the usual envelope: inserts {code 0|1|2, "Total Num:
// .., Ok Num: .., Err Num: ..", [revisions]}, finds {0, "", [revisions]},
// deletes {0, "", count} or data -1.
//
// Threading: main thread only; the slot takes no lock, the id generator has
// its own.
#pragma once

#include <cstdint>
#include <string>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

const TableDesc& tag_revision_desc();

// Writes one revision on the caller's connection; nothing is printed.
Status insert_tag_revision(Db& db, const json& revision);

Reply init_table_tag_revision(const std::string& db_dir, const std::string& is_pro);
Reply insert_tag_revisions(const std::string& revisions_json);
Reply find_tag_revisions(const std::string& filter, int32_t p_num, int32_t p_size);
Reply delete_tag_revisions(const std::string& filter);
Reply new_tag_revision_id();

}  // namespace bv

// The notebook history: table `notebook_revision`, one snapshot row per change
// of one notebook, only ever added to by the notebook writers.
//
// Columns: id (INTEGER PRIMARY KEY), uid, rev (the notebook's revhead), cli
// (the operation's JSON text, stored as given), author, timestamp, bid (the
// notebook's id), pid, rank, title, sl_type, srcuid, srcid, readonly, updated,
// created. Index idx_notebook_revision_rev_bid (rev,bid).
//
// JSON form: the columns in that order, readonly as a Boolean, cli parsed
// ({} when it is empty or not JSON). Commands answer the usual envelope:
// inserts {code 0|1|2, "Total Num: .., Ok Num: .., Err Num: ..", [revisions]},
// finds {0, "", [revisions]}, deletes {0, "", count} or data -1.
//
// Threading: main thread only; the slot takes no lock, the id generator has
// its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

// ---- The notebook revision record ----------------------------------------

const TableDesc& notebook_revision_desc();

// A record with the defaults; with_id draws from the notebook revision
// generator (worker 10). No clock is read.
json new_notebook_revision(bool with_id);

// Writes one revision on the caller's connection; nothing is printed.
Status insert_notebook_revision(Db& db, const json& revision);

// ---- Commands -------------------------------------------------------------

Reply init_table_notebook_revision(const std::string& db_dir, const std::string& is_pro);
Reply insert_notebook_revisions(const std::string& revisions_json);
Reply find_notebook_revisions(const std::string& filter, int32_t p_num, int32_t p_size);
Reply delete_notebook_revisions(const std::string& filter);
Reply new_notebook_revision_id();

}  // namespace bv

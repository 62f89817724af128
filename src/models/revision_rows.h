// The history tables kept as JSON records, `notebook_revision` and
// `tag_revision`: one snapshot row per change of a notebook or a tag, with the
// operation that caused it. Their modules describe the columns and draw the
// ids; the JSON form and the insert and find commands are the same for both.
//
// Replies: inserts {0|1|2, "Total Num: .., Ok Num: .., Err Num: ..",
// [revisions]}; finds {0, "", [revisions]}, or no rows and the reason in msg.
//
// Threading: main thread only, on the calling module's slot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

// A history row's JSON form: the columns in order, cli parsed ({} for an
// empty or unreadable text).
json revision_row_to_json(const TableDesc& desc, const json& revision);

// Each element of revisions_json read onto a fresh record of the table by its
// input rules (every column but id required) and inserted, all in one
// transaction; a failing element is printed and counted, code 2. Code 1 when
// the text is not a JSON array or there is no connection.
Reply insert_revision_rows(Slot& slot, const TableDesc& desc, const std::string& revisions_json);

// The rows the filter selects, in their JSON form.
Reply find_revision_rows(Slot& slot, const TableDesc& desc, std::string_view filter, int32_t p_num, int32_t p_size);

}  // namespace bv

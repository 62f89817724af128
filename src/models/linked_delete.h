// The deletion that the notebook and tag stores share: of the rows a filter
// selects, only the acting user's rows that nothing links to any more are
// deleted (a notebook that still holds notes, a tag that still has links
// stays), and every row the DELETE really removed gets a history row made
// from its snapshot.
//
// The reply's msg is one step text per selected row, in their order (empty
// for another user's row), then `none` or `done`; data the history rows
// written. Code 1 when nothing was deleted, 2 when a history row failed.
//
// Threading: main thread only, on the calling module's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "models/db.h"
#include "models/reply.h"
#include "models/table.h"

namespace bv {

struct LinkedDelete {
  const TableDesc& desc;           // the table deleted from
  const char* key;                 // the column the DELETE selects the marked rows by
  const TableDesc& history;        // where the history rows go
  // What links to a row; -1 when it cannot be counted.
  std::function<int32_t(Db& db, const json& row)> links;
  // The history row of a deleted row's snapshot.
  std::function<json(const json& row)> history_of;
  // The step texts: a row whose links could not be counted, one without links
  // (marked), one whose history row failed, one still linked, and the closing
  // texts when nothing or something was deleted.
  const char* count_error;
  const char* zero;
  const char* history_failed;
  const char* non_zero;
  const char* none;
  const char* done;
};

// What a synchronisation's trailing deletion needs besides the reply: whether
// the engine failed somewhere (a refusal is no failure).
struct LinkedDeleteOutcome {
  Reply reply;
  bool engine_failed = false;
};

// A filter that does not parse or holds no condition deletes nothing.
LinkedDeleteOutcome delete_unlinked(const Result<Db*>& db, const LinkedDelete& how, const std::string& filter,
                                    const std::string& uid);

}  // namespace bv

/*
 * Deletes in three passes: it selects the filter's rows and counts their links, removes the
 * unlinked ones with a single DELETE, then writes history for the ids that DELETE returned. The
 * selected rows stay in memory throughout, because they are the snapshots the history is made
 * from. A failure in one step is noted in the reply and the outcome, while the remaining rows are
 * still handled.
 */
#include "models/linked_delete.h"

#include <set>
#include <vector>

#include "models/diag.h"
#include "models/revision_rows.h"
#include "models/utils.h"

namespace bv {

LinkedDeleteOutcome delete_unlinked(const Result<Db*>& db, const LinkedDelete& how, const std::string& filter,
                                    const std::string& uid) {
  LinkedDeleteOutcome out;
  Reply& r = out.reply;
  auto nothing = [&](bool engine) {
    r.code = 1;
    r.msg = how.none;
    out.engine_failed = engine;
    return out;
  };
  if (!db) return nothing(true);
  auto parsed = parse_json(filter);
  if (!parsed || !has_condition(*parsed)) {
    diag::print("Delete Error: {}\n", "the filter is unreadable or holds no condition, nothing deleted");
    return nothing(false);
  }
  auto targets = select_records(**db, how.desc, filter, -1, -1);
  if (!targets) {
    diag::print("Delete Error: {}\n", targets.error());
    return nothing(true);
  }

  // Per target: its step text, and a snapshot when it is marked.
  std::vector<std::string> texts;
  // Indexes into texts, which are also indexes into *targets, since the loop adds one text for
  // each row.
  std::vector<size_t> marked;
  std::vector<int64_t> marked_keys;
  for (const auto& row : *targets) {
    // Must come before the uid check: skipping the entry for another user's row would shift later
    // texts against their rows.
    texts.emplace_back();
    if (row.at("uid") != uid) continue;
    int32_t n = how.links(**db, row);
    if (n < 0) {
      texts.back() = how.count_error;
      out.engine_failed = true;
    } else if (n > 0) {
      texts.back() = how.non_zero;
    } else {
      texts.back() = how.zero;
      marked.push_back(texts.size() - 1);
      marked_keys.push_back(row.at(how.key).get<int64_t>());
    }
  }

  std::set<int64_t> deleted;
  bool delete_failed = false;
  if (!marked.empty()) {
    json f = json::object();
    f["$and"] = json::object();
    f["$and"]["uid"] = json{{"$eq", uid}};
    f["$and"][how.key] = json{{"$in", marked_keys}};
    // The ids come back from the column "id", which need not be how.key, so the history pass
    // compares by "id".
    auto gone = change_returning(**db, "DELETE FROM " + how.desc.table, dump_json(f), false, "Delete", true, "id");
    if (gone)
      deleted.insert(gone->begin(), gone->end());
    else
      delete_failed = true;
  }

  // History rows only for what the DELETE really removed, from the snapshot.
  bool history_failed = false;
  for (size_t i : marked) {
    const json& row = (*targets)[i];
    // After a failed DELETE the set is empty, so no marked row gets a history row.
    if (!deleted.count(row.at("id").get<int64_t>())) continue;
    json rev = how.history_of(row);
    if (auto st = insert_record(**db, how.history, rev); !st) {
      diag::print("Error: {}\n", st.message());
      texts[i] += how.history_failed;
      history_failed = true;
      continue;
    }
    r.data.push_back(revision_row_to_json(rev));
  }

  for (const auto& t : texts) r.msg += t;
  if (deleted.empty()) {
    r.msg += how.none;
    r.code = 1;
  } else {
    r.msg += how.done;
    if (history_failed) r.code = 2;
  }
  out.engine_failed = out.engine_failed || delete_failed || history_failed;
  return out;
}

}  // namespace bv

/*
 * Keeps notebooks as a tree of rows linked by pid, and pairs changes to them with snapshots in the
 * notebook history. Each writing command passes history(), which joins the two tables and the
 * snapshot maker revision_of, to a shared helper; the move command does its own updates and then
 * calls write_history itself. walk_up serves both the path lookup and the check that keeps a move
 * from closing a loop. A notebook has two keys, id and bid: the tree walk follows id, while moves
 * and synchronisation address a notebook by bid.
 */
#include "models/notebooks.h"

#include <set>
#include <unordered_set>

#include "base/diag.h"
#include "models/history_writes.h"
#include "models/notebook_revisions.h"
#include "models/revision_rows.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

constexpr const char* kNoUpdate = "No notebook updated, please check log";
// The texts below are the outcomes of a delete, handed to delete_unlinked through LinkedDelete.
// Their leading blanks and numbers are part of the reply text.
constexpr const char* kDelCountError = " 1.Count notes by notebook error, please check log ";
constexpr const char* kDelZero = " 2.Count zero notes by notebook ";
constexpr const char* kDelRevFailed = " 3.NotebookRev for notebook insert failure ";
constexpr const char* kDelNonZero = " 4.Count non-zero notes by notebook, not allowed delete ";
constexpr const char* kDelNone = " 5.No notebook deleted, please check log ";
constexpr const char* kDelDone = " 6.Notebook deleted ";

Slot& slot() {
  static Slot s("notebooks");
  return s;
}

// The history row of a notebook as it stands: rev is its revhead, bid its id.
json revision_of(const json& nb, const std::string& cli, const std::string& author) {
  // Draws a new id for the history row itself; the notebook's own id goes into bid. The fields are
  // copied by name with at(), which throws if the notebook record lacks one, so a column renamed
  // in notebook_desc has to be renamed here too.
  json rev = new_notebook_revision(true);
  rev["uid"] = nb.at("uid");
  rev["rev"] = nb.at("revhead");
  rev["cli"] = cli;
  rev["author"] = author;
  // The time of the snapshot, as distinct from the notebook's own updated_at and created_at copied
  // below.
  rev["timestamp"] = now_ms();
  rev["bid"] = nb.at("id");
  for (const char* k : {"pid", "rank", "title", "sl_type", "srcuid", "srcid", "readonly"}) rev[k] = nb.at(k);
  rev["updated"] = nb.at("updated_at");
  rev["created"] = nb.at("created_at");
  return rev;
}

// The notebook table with its history, for a write of `cli` by `author`.
HistoryTable history(const std::string& cli, const std::string& author) {
  // The lambda holds copies of cli and author, so the returned value may outlive the arguments.
  return {notebook_desc(), notebook_revision_desc(),
          [cli, author](const json& nb) { return revision_of(nb, cli, author); }};
}

// The walk up the tree from `start` through `pid`, each parent looked up by
// its id. `nodes` holds every id looked up, in order; `pids` the parent of
// each row found. `complete` when it reached a pid of 0 or less; a missing
// row, a pid that is not an integer or a row seen before ends it incomplete.
struct Walk {
  // For notebook 5 under 3, with 3 at the top (pid 0), nodes is {5, 3} and pids is {3, 0}. When
  // the row of 3 is missing, nodes is still {5, 3} but pids is just {3}.
  std::vector<int64_t> nodes;
  std::vector<int64_t> pids;
  bool complete = false;
};

// A failed Result means the database couldn't be read; a broken tree comes back as a Walk with
// `complete` false. Callers must tell the two apart. A start of 0 or less gives an empty, complete
// walk.
Result<Walk> walk_up(Db& db, int64_t start) {
  Walk w;
  std::unordered_set<int64_t> seen;
  int64_t x = start;
  while (x > 0) {
    // Ends a loop in stored data: with 5 under 3 and 3 under 5, the third step meets 5 again and
    // returns. Without it the walk would never stop.
    if (!seen.insert(x).second) return w;
    w.nodes.push_back(x);
    auto stmt = Stmt::prepare(db, "select id,pid from notebook where id = ?1");
    if (!stmt) return stmt.status();
    if (auto st = stmt->bind({SqlValue::integer(x)}); !st) return st;
    auto row = stmt->step();
    if (!row) return row.status();
    // The type is tested before the value is read because SQLite reads a NULL as 0, which would
    // pass for the top of the tree.
    if (!*row || stmt->col_type(1) != SQLITE_INTEGER) return w;
    x = stmt->col_int64(1);
    w.pids.push_back(x);
  }
  w.complete = true;
  return w;
}

// Notebooks go only while none of their owner's notes outside the trash is
// filed in them.
LinkedDeleteOutcome delete_impl(Transaction& tx, const std::string& filter, const std::string& uid,
                                const std::string& cli, const std::string& author) {
  // The link counter tells delete_unlinked how many notes still hold a notebook back. It counts by
  // uid, trash and bid on the connection it is given, comparing the note's bid with the notebook's
  // id. It refers to `uid` by reference, which holds because `how` is used within this call.
  const LinkedDelete how{
      .table = history(cli, author),
      .links =
          [&](Db& db, const json& nb) {
            json f = json::object();
            f["$and"] = json::object();
            f["$and"]["uid"] = filter_cond("$eq", uid);
            f["$and"]["trash"] = filter_cond("$eq", false);
            f["$and"]["bid"] = filter_cond("$eq", nb.at("id"));
            return count_rows(db, "note", dump_json(f));
          },
      .count_error = kDelCountError,
      .zero = kDelZero,
      .history_failed = kDelRevFailed,
      .non_zero = kDelNonZero,
      .none = kDelNone,
      .done = kDelDone,
  };
  return delete_unlinked(tx, how, filter, uid);
}

// One notebook as the server sent it; its key is bid, else id, else 0.
Result<SyncedRecord> read_synced(const json& el) { return read_synced_record(notebook_desc(), "bid", el); }

}  // namespace

const TableDesc& notebook_desc() {
  // Both id and bid are marked new_id, and the constraint makes bid unique for one uid, so two
  // users may hold the same bid. Code that looks a notebook up by bid therefore needs the uid as
  // well.
  static const TableDesc d{
      .table = "notebook",
      .record_name = "Notebook",
      .columns = join({{
                           int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().positive(),
                           text_col("uid", "TEXT NOT NULL DEFAULT \"\""),
                           int64_col("bid", "INTEGER").new_id(),
                           int64_col("pid", "INTEGER"),
                           int64_col("rank", "INTEGER NOT NULL DEFAULT -1").starts(-1).low32(),
                           text_col("title", "TEXT NOT NULL"),
                           text_col("sl_type", "TEXT NOT NULL DEFAULT \"src\"").starts("src"),
                           text_col("srcuid", "TEXT NOT NULL DEFAULT \"\""),
                           text_col("srcid", "TEXT NOT NULL DEFAULT \"\""),
                           bool_col("readonly", "Boolean NOT NULL DEFAULT 0"),
                       },
                       synced_record_tail()}),
      .constraints = {"UNIQUE (uid, bid)"},
      .index_columns = {"pid", "rank", "updated_at"},
      .ids = IdTable::Notebook,
  };
  return d;
}

json new_notebook(bool with_id) { return notebook_desc().fresh(with_id); }

Status insert_notebook(Db& db, const json& notebook) { return insert_record(db, notebook_desc(), notebook); }

Result<std::vector<json>> select_notebooks(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, notebook_desc(), filter, p_num, p_size);
}

json notebook_to_json(const json& notebook) { return notebook; }

Reply init_table_notebook(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), notebook_desc(), json::object());
}

Reply insert_notebooks(const std::string& notebooks_json, [[maybe_unused]] const std::string& key,
                       const std::string& cli, const std::string& author,
                       [[maybe_unused]] const std::string& authorname) {
  // The two lambdas split the work for each element: the first makes a record with defaults and a
  // new id, the second reads the input over it, so fields the input omits can keep their defaults.
  return insert_with_history(
      slot(), history(cli, author), "notebook", [] { return new_notebook(true); },
      [](const json& el, json& nb) { return notebook_desc().read_input(el, nb); }, notebooks_json);
}

Reply find_notebooks(const std::string& filter, int32_t p_num, int32_t p_size) {
  // Failures set just the message here; the code keeps its default, so a caller has to look at the
  // message to tell a failure from an empty list.
  Reply r;
  auto db = slot().get();
  if (!db) {
    r.msg = db.error();
    return r;
  }
  auto rows = select_notebooks(**db, filter, p_num, p_size);
  if (!rows) {
    r.msg = rows.error();
    return r;
  }
  for (const auto& nb : *rows) r.data.push_back(notebook_to_json(nb));
  return r;
}

Reply count_notebooks(const std::string& filter) {
  return count_reply(slot().get(), "notebook", filter, "Count notebooks error, please check log");
}

Reply new_notebook_id() {
  Reply r;
  r.data = next_id(IdTable::Notebook);
  return r;
}

Reply find_notebooks_with_note_cnt(const std::string& filter, const std::string& filter_note, int32_t p_num,
                                         int32_t p_size) {
  auto db = slot().get();
  if (!db) {
    Reply r;
    r.msg = db.error();
    return r;
  }
  // The two filters are separate: `filter` goes with the notebooks and `filter_note` with the
  // notes counted for them, joined through the note column "bid".
  return count_links(**db, "notebook", "note", "bid", filter, filter_note, p_num, p_size);
}

// Gives the ancestors of a notebook from the top down, each followed by '-', without the notebook
// itself. For 5 under 3 under the top, the pids {3, 0} are read backwards and give "0-3-".
Reply get_notebook_path_by_id(const std::string& id) {
  Reply r;
  if (id.empty()) {
    r.code = 1;
    r.msg = "param id @get_notebook_path_by_id is null";
    return r;
  }
  auto v = decimal_id(id, true);
  if (!v) {
    r.code = 1;
    r.msg = "param id @get_notebook_path_by_id is not a decimal id";
    return r;
  }
  // An id of 0 or less stands for no notebook, so the answer is an empty path and the database
  // isn't needed.
  if (*v <= 0) {
    r.data = "";
    return r;
  }
  auto db = slot().get();
  auto walk = db ? walk_up(**db, *v) : Result<Walk>(db.status());
  if (!walk) {
    r.code = 1;
    r.msg = walk.error();
    return r;
  }
  // A missing ancestor or a cycle makes the whole path empty.
  std::string path;
  // An incomplete walk isn't an error: the code stays at its default and the data is an empty
  // string, the same answer as for an id of 0.
  if (walk->complete)
    for (auto it = walk->pids.rbegin(); it != walk->pids.rend(); ++it) path += fmt::format("{}-", *it);
  r.data = path;
  return r;
}

Reply update_notebooks(const std::string& filter_with_set, const std::string& ids,
                       [[maybe_unused]] const std::string& key, const std::string& cli, const std::string& author,
                       [[maybe_unused]] const std::string& authorname) {
  // The author is passed twice, inside history() for the snapshots and as the last argument for
  // the update itself.
  return update_with_history(slot(), history(cli, author), "Notebook", kNoUpdate, filter_with_set, ids, author);
}

// Puts notebook `bid` under `pid` and renumbers `siblings` in the order given. Each sibling gets
// the new parent as well, so the list should hold the notebooks meant to stand under `pid`. The
// moved notebook gets a rank only if it is in that list too. Updates are limited to notebooks of
// `author`.
Reply update_notebooks_move(const std::string& bid, const std::string& pid, const std::string& siblings,
                            [[maybe_unused]] const std::string& key, const std::string& cli, const std::string& author,
                            [[maybe_unused]] const std::string& authorname, int64_t timestamp) {
  Reply r;
  auto fail = [&] {
    r.code = 1;
    r.msg = kNoUpdate;
    return r;
  };
  // Every argument is checked before the first write.
  auto bid_v = decimal_id(bid, true);
  if (!bid_v) {
    diag::print("id转换失败: {}\n", bid_v.error());
    return fail();
  }
  auto pid_v = decimal_id(pid, true);
  if (!pid_v) {
    diag::print("pid转换失败: {}\n", pid_v.error());
    return fail();
  }
  std::string err;
  auto sib = parse_json(siblings, &err);
  if (!sib || !sib->is_array()) {
    diag::print("Error {}\n", sib ? "the siblings are not a JSON array" : err);
    return fail();
  }
  std::vector<int64_t> sib_ids;
  for (const auto& el : *sib) {
    // One bad id refuses the whole move, since skipping it would shift the ranks of those after
    // it. The printed number is its position, counted from 0.
    auto v = json_to_int64(el);
    if (!v) {
      diag::print("sibling_id {}转换失败: {}\n", sib_ids.size(), "not a JSON integer id");
      return fail();
    }
    sib_ids.push_back(*v);
  }
  auto db = slot().get();
  if (!db) return fail();

  // No notebook may end up under itself: the new parent must not be, or hang
  // below, the moved notebook or any renumbered sibling.
  if (*pid_v > 0) {
    // The siblings are included because they too are put under `pid` and could close a loop just
    // like the moved notebook.
    std::vector<int64_t> bids = sib_ids;
    bids.push_back(*bid_v);
    json f = json::object();
    f["$and"] = json::object();
    f["$and"]["bid"] = filter_cond("$in", json(bids));
    f["$and"]["uid"] = filter_cond("$eq", author);
    auto rows = select_notebooks(**db, dump_json(f), -1, -1);
    auto walk = walk_up(**db, *pid_v);
    if (!rows || !walk) {
      diag::print("Update Error: {}\n", !rows ? rows.error() : walk.error());
      return fail();
    }
    // The ids sent are bids, while the walk collects row ids, so both kinds go into the set. If
    // bid 7 belongs to the row with id 70, a walk that meets 70 is caught through the rows read
    // above.
    std::unordered_set<int64_t> moving(bids.begin(), bids.end());
    for (const auto& nb : *rows) moving.insert(nb.at("id").get<int64_t>());
    // The walk starts at the new parent, so a notebook moved under itself is caught at the first
    // node. An incomplete walk isn't refused; the nodes it did reach are still checked.
    for (int64_t node : walk->nodes) {
      if (moving.count(node)) {
        diag::print("Update Error: {}\n",
                    fmt::format("notebook {} can't go under {}: it would be its own ancestor", node, *pid_v));
        return fail();
      }
    }
  }

  // One builder serves both kinds of update. Without a rank the stored rank stays as it is, and
  // with a timestamp of 0 updated_at is left out of the $set.
  auto set_filter = [&](int64_t target, std::optional<int32_t> rank) {
    json f = json::object();
    f["$and"] = json::object();
    f["$and"]["bid"] = filter_cond("$eq", target);
    f["$and"]["uid"] = filter_cond("$eq", author);
    f["$set"] = json::object();
    f["$set"]["pid"] = *pid_v;
    if (rank) f["$set"]["rank"] = *rank;
    if (timestamp != 0) f["$set"]["updated_at"] = timestamp;
    return dump_json(f);
  };
  auto no_update = [](Reply& out) {
    // Clears the messages gathered so far, since the sibling texts may already report success. It
    // serves the failed first update and, as the last argument of write_together, a lost
    // transaction.
    out = Reply{};
    out.msg = kNoUpdate;
    out.code = 1;
  };
  write_together(**db, r, [&](Transaction&) {
    // Gives the row ids that changed, which the history needs, rather than the bid asked for. An
    // update that matches no row isn't a failure: the count is 0 and the siblings are still
    // renumbered.
    auto moved = change_returning(**db, "UPDATE notebook", set_filter(*bid_v, std::nullopt), true, "Update", "id");
    if (!moved) return no_update(r);
    r.msg = fmt::format("Notebook updated count {}", moved->size());
    std::vector<int64_t> changed = *moved;
    int32_t i = 0;
    for (int64_t id : sib_ids) {
      auto n = change_returning(**db, "UPDATE notebook", set_filter(id, i), true, "Update", "id");
      if (n) {
        r.msg += fmt::format("Notebook {} {} updated success", i, id);
        changed.insert(changed.end(), n->begin(), n->end());
      } else {
        r.msg += fmt::format("Notebook {} {} updated failure, please check log", i, id);
      }
      // Counts failed siblings too, so a rank is the position in the list: for [30, 10, 20] the
      // ranks are 0, 1 and 2, and if 10 fails, 20 still gets 2.
      ++i;
    }
    // Comes after the last update, so the snapshots can show the final parent and rank. A failed
    // sibling shows only in the message; failed history rows set code 4.
    if (!changed.empty() && write_history(**db, history(cli, author), changed, author, r) > 0) r.code = 4;
  }, no_update);
  return r;
}

Reply delete_notebooks(const std::string& filter, const std::string& uid, [[maybe_unused]] const std::string& key,
                       const std::string& cli, const std::string& author,
                       [[maybe_unused]] const std::string& authorname) {
  // The no-notebook text is passed here as well as inside delete_impl, for use outside the
  // callback's own outcome.
  return delete_linked(slot(), kDelNone, [&](Transaction& tx) { return delete_impl(tx, filter, uid, cli, author); });
}

Reply sync_notebooks(const std::string& notebooks_json, const std::string& del_ids,
                     [[maybe_unused]] const std::string& key, const std::string& cli, const std::string& author,
                     [[maybe_unused]] const std::string& authorname) {
  // The key "bid" pairs a received notebook with a stored one, and the `updated` list leaves out
  // id, uid and bid, which identify the row. Removals go through the same delete_impl as the
  // delete command, with the author as owner, so a notebook that still holds notes outside the
  // trash is kept here too.
  const SyncedRecords how{
      .table = history(cli, author),
      .key = "bid",
      .what = "notebook",
      .updated = {"pid", "rank", "title", "sl_type", "srcuid", "srcid", "readonly", "revhead", "rev_offline",
                  "updated_at", "created_at"},
      .read = read_synced,
      .fresh = [] { return new_notebook(true); },
      .not_written = "没找到更新的笔记本",
      .not_read_back = "更新完的笔记本不存在",
      .remove = [&](Transaction& tx, const std::string& filter) { return delete_impl(tx, filter, author, cli, author); },
  };
  return sync_records(slot(), how, notebooks_json, del_ids, author);
}

}  // namespace bv

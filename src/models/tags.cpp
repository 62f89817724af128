/*
 * Carries out the tag commands: input JSON goes through shared table helpers as statements on tag
 * and comes back as a Reply. The commands use the one connection behind slot(), and init_table_tag
 * is where that slot is given its directory. Writers pair the tag table with its history through
 * history(), whose callback turns a changed tag into a tag_revision row. Deleting and
 * synchronising meet in delete_impl, so both apply the same link check before a tag goes.
 */
#include "models/tags.h"

#include <set>

#include "base/diag.h"
#include "models/input.h"
#include "models/history_writes.h"
#include "models/revision_rows.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/tag_revisions.h"
#include "models/utils.h"

namespace bv {

namespace {

constexpr const char* kNoUpdate = "No tag updated, please check log";
constexpr const char* kDelCountError = " 1.Count notes by tag ";
constexpr const char* kDelZero = " 2.Count zero notes by tag ";
constexpr const char* kDelRevFailed = " 3.TagRev for tag insert failure ";
constexpr const char* kDelNonZero = " 4.Count non-zero notes by tag ";
// delete_tags also hands this text to delete_linked, apart from its place among the step texts of
// delete_impl.
constexpr const char* kDelNone = " 5.No tag deleted ";
constexpr const char* kDelDone = " 6.Tag deleted ";

// Built on the first call and shared by the commands below, so tags, their revisions and the link
// counts go through one connection.
Slot& slot() {
  static Slot s("tags");
  return s;
}

// Which of the tag's ids its history row carries in `tid`: the inserts and
// the synchronisation record the row id, the other writers the tag id.
enum class TidFrom { Id, Tid };

// Builds the history row from a tag's row. The at() lookups throw on a missing column, so the tag
// must be a complete record, not a partial update.
json revision_of(const json& tag, const std::string& cli, const std::string& author, TidFrom from) {
  json rev = tag_revision_desc().fresh(true);
  rev["uid"] = tag.at("uid");
  rev["rev"] = tag.at("revhead");
  rev["cli"] = cli;
  rev["author"] = author;
  // This is the moment the history row is built; the tag's own times are copied separately into
  // updated and created.
  rev["timestamp"] = now_ms();
  // For a tag with id 5 and tid 9, Id records 5 and Tid records 9.
  rev["tid"] = tag.at(from == TidFrom::Id ? "id" : "tid");
  rev["rank"] = tag.at("rank");
  rev["tag"] = tag.at("tag");
  rev["updated"] = tag.at("updated_at");
  rev["created"] = tag.at("created_at");
  return rev;
}

// The tag table with its history, for a write of `cli` by `author`.
HistoryTable history(const std::string& cli, const std::string& author, TidFrom from) {
  // The callback keeps copies of cli and author, because it is called after this function has
  // returned and must not depend on the references passed in.
  return {tag_desc(), tag_revision_desc(),
          [cli, author, from](const json& tag) { return revision_of(tag, cli, author, from); }};
}

// Tags go only while no note is linked to them.
LinkedDeleteOutcome delete_impl(Transaction& tx, const std::string& filter, const std::string& uid,
                                const std::string& cli, const std::string& author) {
  const LinkedDelete how{
      .table = history(cli, author, TidFrom::Tid),
      .links =
          [](Db& db, const json& tag) {
            // Every link counts, whoever owns it and wherever its note lies.
            json f = json::object();
            f["$and"] = json::object();
            // For tid 9 the filter reads {"$and": {"tid": {"$eq": 9}}}, which counts with WHERE (
            // tid = ?1 ).
            f["$and"]["tid"] = filter_cond("$eq", tag.at("tid"));
            // A failed count comes back as -1, which keeps it apart from 0, a tag without links.
            return count_rows(db, "note_tag", dump_json(f));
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

// One tag as the server sent it; its key is tid, else id, else 0.
Result<SyncedRecord> read_synced(const json& el) { return read_synced_record(tag_desc(), "tid", el); }

}  // namespace

// One description, built once, serves creating, reading, inserting and selecting. UNIQUE (uid,
// tid) lets two users hold the same tid but not one user twice; SQLite treats nulls as distinct,
// so rows with a null tid do not collide.
const TableDesc& tag_desc() {
  static const TableDesc d{
      .table = "tag",
      .record_name = "Tag",
      .columns = join({{
                           int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().positive(),
                           text_col("uid", "TEXT NOT NULL DEFAULT \"\""),
                           int64_col("tid", "INTEGER"),
                           int64_col("rank", "INTEGER NOT NULL DEFAULT -1").low32(),
                           text_col("tag", "TEXT"),
                       },
                       synced_record_tail()}),
      .constraints = {"UNIQUE (uid, tid)"},
      .index_columns = {"tag", "rank", "uid", "tid"},
      .ids = IdTable::Tag,
  };
  return d;
}

json new_tag(bool with_id) { return tag_desc().fresh(with_id); }

Status insert_tag(Db& db, const json& tag) { return insert_record(db, tag_desc(), tag); }

Result<std::vector<json>> select_tags(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, tag_desc(), filter, p_num, p_size);
}

// A record already has the shape of the reply, so it is returned as it is.
json tag_to_json(const json& tag) { return tag; }

Reply init_table_tag(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), tag_desc());
}

// Each new record starts from new_tag(true), with a drawn id and defaults, and read_input then
// lays the element's values over it.
Reply insert_tags(const std::string& tags_json, [[maybe_unused]] const std::string& key, const std::string& cli,
                  const std::string& author, [[maybe_unused]] const std::string& authorname) {
  return insert_with_history(
      slot(), history(cli, author, TidFrom::Id), "tag", [] { return new_tag(true); },
      [](const json& el, json& tag) { return tag_desc().read_input(el, tag); }, tags_json);
}

// On failure the cause goes into msg and the code is left as a new Reply has it, so a caller has
// to look at msg as well.
Reply find_tags(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  if (!db) {
    r.msg = db.error();
    return r;
  }
  auto rows = select_tags(**db, filter, p_num, p_size);
  if (!rows) {
    r.msg = rows.error();
    return r;
  }
  for (const auto& t : *rows) r.data.push_back(tag_to_json(t));
  return r;
}

// Only draws from the generator; no connection is opened and no row is reserved.
Reply new_tag_id() {
  Reply r;
  r.data = next_id(IdTable::Tag);
  return r;
}

Reply find_tags_with_note_cnt(const std::string& filter, const std::string& filter_note, int32_t p_num,
                                    int32_t p_size) {
  auto db = slot().get();
  if (!db) {
    Reply r;
    r.msg = db.error();
    return r;
  }
  // filter picks the tags and filter_note the links that are counted. Links are matched by tag.id
  // = note_tag.tid, so the counts rely on id and tid being equal, whereas delete_impl looks links
  // up by the tag's tid.
  return count_links(**db, "tag", "note_tag", "tid", filter, filter_note, p_num, p_size);
}

Reply update_tags(const std::string& filter_with_set, const std::string& ids, [[maybe_unused]] const std::string& key,
                  const std::string& cli, const std::string& author, [[maybe_unused]] const std::string& authorname) {
  return update_with_history(slot(), history(cli, author, TidFrom::Tid), "Tag", kNoUpdate, filter_with_set, ids,
                             author);
}

// Ranks the siblings by their place in the array: [30,10,20] gives tag 30 rank 0, tag 10 rank 1
// and tag 20 rank 2. Each id gets its own UPDATE, all inside one transaction together with their
// history.
Reply update_tags_move(const std::string& uid, const std::string& siblings, [[maybe_unused]] const std::string& key,
                       const std::string& cli, const std::string& author,
                       [[maybe_unused]] const std::string& authorname, int64_t timestamp) {
  Reply r;
  std::string why;
  auto sib_ids = input::int_array(siblings, &why);
  if (!sib_ids) {
    // The reason goes to the log only; the reply carries code 1.
    diag::print("Error {}\n", why);
    r.code = 1;
    return r;
  }
  auto db = slot().get();
  if (!db) {
    r.code = 1;
    r.msg = db.error();
    return r;
  }
  write_together(**db, r, [&](Transaction&) {
    std::vector<int64_t> changed;
    int32_t i = 0;
    for (int64_t id : *sib_ids) {
      json f = json::object();
      f["$and"] = json::object();
      f["$and"]["id"] = filter_cond("$eq", id);
      // Without the uid condition an id from another user's list would be re-ranked too.
      f["$and"]["uid"] = filter_cond("$eq", uid);
      f["$set"] = json::object();
      f["$set"]["rank"] = i;
      // With timestamp 0 the column is left out, and set_to_sql then stamps the current time
      // itself.
      if (timestamp != 0) f["$set"]["updated_at"] = timestamp;
      // The true raises revhead by one. A statement that matches no row still yields a value, an
      // empty list, so it adds nothing to changed and leads to no history row.
      auto n = change_returning(**db, "UPDATE tag", dump_json(f), true, "Update", "id");
      if (n) {
        r.msg += fmt::format("Tag {} {} updated success", i, id);
        changed.insert(changed.end(), n->begin(), n->end());
      } else {
        r.msg += fmt::format("Tag {} {} updated failure, please check log", i, id);
      }
      // The position advances after a failure too, so later siblings keep the rank that matches
      // their place in the list.
      ++i;
    }
    // One call covers the changed rows of all siblings, after the last rank is set; a positive
    // result turns the code to 2.
    if (!changed.empty() && write_history(**db, history(cli, author, TidFrom::Tid), changed, uid, r) > 0) r.code = 2;
  }, [&](Reply& lost) {
    // No sibling moved.
    lost = Reply{};
    lost.code = 1;
    // Success texts gathered so far would describe updates that did not last, so the reply is
    // rebuilt with one failure text per sibling, numbered from 0 as above.
    for (int32_t k = 0; k < static_cast<int32_t>(sib_ids->size()); ++k)
      lost.msg += fmt::format("Tag {} {} updated failure, please check log", k, (*sib_ids)[static_cast<size_t>(k)]);
  });
  return r;
}

Reply delete_tags(const std::string& filter, const std::string& uid, [[maybe_unused]] const std::string& key,
                  const std::string& cli, const std::string& author, [[maybe_unused]] const std::string& authorname) {
  return delete_linked(slot(), kDelNone, [&](Transaction& tx) { return delete_impl(tx, filter, uid, cli, author); });
}

Reply sync_tags(const std::string& tags_json, const std::string& del_ids, [[maybe_unused]] const std::string& key,
                const std::string& cli, const std::string& author, [[maybe_unused]] const std::string& authorname) {
  // Rows are matched by tid. The columns that identify a tag (id, uid, tid) are absent from the
  // updated list, so a newer copy from the server changes its content and not its identity.
  const SyncedRecords how{
      .table = history(cli, author, TidFrom::Id),
      .key = "tid",
      .what = "tag",
      .updated = {"rank", "tag", "revhead", "rev_offline", "updated_at", "created_at"},
      .read = read_synced,
      .fresh = [] { return new_tag(true); },
      .not_written = "没找到更新的标签",
      .not_read_back = "更新完的标签不存在",
      .remove =
          [&](Transaction& tx, const std::string& filter) {
            // The author stands in for the uid here, so removals are limited to the author's own
            // tags. Capturing by reference works because how is used only within this call.
            auto out = delete_impl(tx, filter, author, cli, author);
            diag::print("delete tags 结果 {}\n", reply_to_json(out.reply));
            return out;
          },
  };
  return sync_records(slot(), how, tags_json, del_ids, author);
}

}  // namespace bv

/*
 * Stores links between notes and tags and keeps the note history in step with them. The commands
 * share one connection through slot(): init_table_note_tag gets it for a database directory and
 * makes the table, and the others pick it up with get(). An update runs as one write_together
 * call: removals first, then additions, then a revision for each touched note that belongs to the
 * author. A link that fails is recorded in the reply and the run goes on; if the transaction
 * itself is lost, a second callback replaces the reply with one that reports nothing stored.
 */
#include "models/note_tags.h"

#include <optional>

#include <fmt/format.h>

#include "base/diag.h"
#include "models/note_records.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

// A function static, so the slot is built on first use and the same one serves each command.
Slot& slot() {
  static Slot s("note_tags");
  return s;
}

// One element of newNoteTagsJson/delNoteTagsJson: {"nid": int, "tid": int}.
Result<std::pair<int64_t, int64_t>> read_link(const json& el) {
  json link = note_tag_table().fresh(false);
  if (auto st = note_tag_table().read_input(el, link); !st) return st;
  return std::pair{link.at("nid").get<int64_t>(), link.at("tid").get<int64_t>()};
}

// {"$and": {"uid": {"$eq": A}, "nid": {"$eq": N}, "tid": {"$eq": T}}}
std::string link_filter(const std::string& uid, int64_t nid, int64_t tid) {
  json f = json::object();
  f["$and"]["uid"] = filter_cond("$eq", uid);
  f["$and"]["nid"] = filter_cond("$eq", nid);
  f["$and"]["tid"] = filter_cond("$eq", tid);
  return dump_json(f);
}

}  // namespace

Reply init_table_note_tag(const std::string& db_dir, const std::string& is_pro) {
  Reply r;
  auto fail = [&](const std::string& why) {
    r.code = 1;
    r.msg = "Create NoteTag Table/Index Error: " + why;
    return r;
  };
  auto db = slot().get_for_init(db_dir, is_pro);
  if (!db) return fail(db.error());
  // This table's block closes on 8 blanks, unlike the others' 12.
  std::string table_sql = note_tag_table().create_table_sql();
  // Replaces everything from the last line break on, so the generated statement must contain a
  // line break and have nothing but its closing bracket after it. Without a line break, rfind
  // gives npos and replace throws.
  table_sql.replace(table_sql.rfind('\n'), std::string::npos, "\n" + std::string(8, ' ') + ")");
  if (auto st = exec_sql(**db, table_sql); !st) return fail(st.message());
  if (auto st = exec_sql(**db, note_tag_table().create_index_sql()); !st) return fail(st.message());
  // Only speeds up reads: a file that cannot take it (read-only) still opens.
  for (const std::string& sql : {note_tag_nid_index_sql(), note_tag_tid_index_sql()})
    if (auto st = exec_sql(**db, sql); !st) diag::print("an index of note links was not made: {}\n", st.message());
  return r;
}

Reply find_note_tags(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  // A missing connection is turned into a failed result of the same type, so both failures share
  // one branch below. That branch sets the message and leaves the code at its default.
  auto rows = db ? select_records(**db, note_tag_table(), filter, p_num, p_size)
                 : Result<std::vector<json>>(db.status());
  if (!rows) {
    r.msg = "Error: " + rows.error();
    return r;
  }
  for (auto& t : *rows) r.data.push_back(std::move(t));
  return r;
}

Reply count_note_tags(const std::string& filter) {
  return count_reply(slot().get(), "note_tag", filter, "Count note_tags error, please check log");
}

// The links are those of `author`, whatever user the input names, because read_link passes on just
// nid and tid. A later step's code overwrites an earlier one: an unreadable removal list sets 2,
// and an unreadable list of additions then makes it 3. Neither stops the steps after it.
Reply update_note_tags(const std::string& new_note_tags_json, const std::string& del_note_tags_json,
                             const std::string& key, const std::string& cli, const std::string& author,
                             const std::string& authorname, int64_t timestamp) {
  Reply r;
  auto dbr = slot().get();
  if (!dbr) {
    r.code = 1;
    r.msg = "Error: " + dbr.error();
    return r;
  }
  Db& db = **dbr;
  // deleted and inserted hold tag ids, touched holds note ids. A note may be in touched several
  // times; it serves as an $in list, which matches a note once however often its id is repeated.
  std::vector<int64_t> deleted, inserted, touched;
  // For a reply that says nothing was stored: the links asked to be removed
  // and the number asked to be added.
  std::vector<std::pair<int64_t, int64_t>> removals;
  std::optional<size_t> additions;

  write_together(db, r, [&](Transaction& tx) {
    std::string err;
    auto dels = parse_json(del_note_tags_json, &err);
    if (!dels || !dels->is_array()) {
      diag::print("Error {}\n", dels ? "the links to remove must be a JSON array" : err);
      r.code = 2;
    } else {
      for (const auto& el : *dels) {
        auto link = read_link(el);
        if (!link) {
          // An unreadable element is reported like an unreadable list.
          diag::print("Error {}\n", link.error());
          r.code = 2;
          continue;
        }
        auto [nid, tid] = *link;
        removals.emplace_back(nid, tid);
        // A negative result alone means failure. A count of 0 still marks the note as touched, so
        // it gets a revision even when there was no such link.
        if (delete_rows(db, "note_tag", link_filter(author, nid, tid)) < 0) {
          r.code = 1;
          r.msg += fmt::format("Note_tag {} {} {} deleted failure, please check log", author, nid, tid);
        } else {
          deleted.push_back(tid);
          touched.push_back(nid);
        }
      }
    }

    // Additions come after removals, so a link present in both lists is taken out and made anew.
    // In the other order the duplicate check would refuse it and the removal would then delete it.
    auto news = parse_json(new_note_tags_json, &err);
    if (!news || !news->is_array()) {
      diag::print("Error {}\n", news ? "the links to add must be a JSON array" : err);
      r.code = 3;
    } else {
      int32_t ok = 0, failed = 0;
      additions = news->size();
      for (const auto& el : *news) {
        // Once the transaction is lost, further inserts would no longer belong to it. The reply
        // built here doesn't matter then, since the second callback writes its own.
        if (tx.lost()) break;
        json t = note_tag_table().fresh(true);
        auto link = read_link(el);
        if (!link) {
          diag::print("Error: {}\n", link.error());
          ++failed;
          continue;
        }
        const auto [nid, tid] = *link;
        t["uid"] = author;
        t["nid"] = nid;
        t["tid"] = tid;
        // A timestamp of 0 or less keeps the creation time that the fresh record came with.
        if (timestamp > 0) t["created_at"] = timestamp;
        // The lookup runs on the connection that does the inserts, so it also sees links added
        // earlier in this loop. The same new pair given twice ends as Num: 2, Ok Num: 1, Err Num:
        // 1.
        auto existing = select_records(db, note_tag_table(), link_filter(author, nid, tid), -1, -1);
        if (!existing) {
          diag::print("Error: {}\n", existing.error());
          ++failed;
          continue;
        }
        if (!existing->empty()) {
          diag::print("Error: 已经存在 {} - {} - {}\n", author, nid, tid);
          ++failed;
          continue;
        }
        if (auto st = insert_record(db, note_tag_table(), t); !st) {
          diag::print("Error: {}\n", st.message());
          ++failed;
          continue;
        }
        inserted.push_back(tid);
        touched.push_back(nid);
        ++ok;
      }
      r.msg += fmt::format("Total new insert: Num: {}, Ok Num: {}, Err Num: {}", news->size(), ok, failed);
    }

    if ((deleted.empty() && inserted.empty()) || touched.empty()) return;

    // Read once, so the revisions of one call carry the same time.
    const int64_t now = now_ms();
    json f = json::object();
    f["$and"]["uid"] = filter_cond("$eq", author);
    // Together with the uid condition this leaves out touched notes of other users: their links
    // change, but no revision is written for them.
    f["$and"]["nid"] = json{{"$in", touched}};
    auto notes = select_notes(db, dump_json(f), -1, -1);
    if (!notes) {
      diag::print("Error: {}\n", notes.error());
      r.code = 4;
      return;
    }
    for (const json& n : *notes) {
      json rev = note_revision_of(n, cli, author, authorname, now, false);
      // Newest link first; links of one millisecond newest id first.
      json tf = json::object();
      tf["$and"]["uid"] = filter_cond("$eq", n.at("uid"));
      tf["$and"]["nid"] = filter_cond("$eq", n.at("id"));
      tf["$sort"] = json::array({json{{"created_at", "$desc"}}, json{{"id", "$desc"}}});
      // Read after the removals and additions, so the revision records the tags the note ends up
      // with.
      auto tids = linked_tag_ids(db, tf);
      Status st = tids ? Status::ok() : tids.status();
      if (st) {
        rev["tags"] = tags_text(*tids);
        st = insert_record(db, note_revision_table(), rev);
      }
      if (!st) {
        diag::print("Error: {}\n", st.message());
        r.code = 4;
        // One note's failed revision doesn't hold back the others; code 4 tells that at least one
        // is missing from the data.
        continue;
      }
      r.data.push_back(note_revision_to_json(rev));
    }
  }, [&](Reply& lost) {
    // Starts from an empty reply, so no revision or success text of the lost run survives.
    // `additions` is unset when the list of additions wasn't read as an array, and the total is
    // then left out. For 2 removals and 3 additions the message has two failure texts and "Num: 3,
    // Ok Num: 0, Err Num: 3".
    lost = Reply{};
    lost.code = 1;
    for (auto [nid, tid] : removals)
      lost.msg += fmt::format("Note_tag {} {} {} deleted failure, please check log", author, nid, tid);
    if (additions)
      lost.msg += fmt::format("Total new insert: Num: {}, Ok Num: {}, Err Num: {}", *additions, 0, *additions);
  });
  (void)key;
  return r;
}

}  // namespace bv

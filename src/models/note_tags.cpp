#include "models/note_tags.h"

#include <optional>

#include <fmt/format.h>

#include "base/diag.h"
#include "models/input.h"
#include "models/note_revision_record.h"
#include "models/notes.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("note_tags");
  return s;
}

// One element of newNoteTagsJson/delNoteTagsJson: {"nid": int, "tid": int}.
Result<std::pair<int64_t, int64_t>> read_link(const json& el) {
  if (!el.is_object()) return Status::error("a note tag link must be an object");
  int64_t nid = 0, tid = 0;
  if (auto st = input::read_int(el, "nid", true, &nid); !st) return st;
  if (auto st = input::read_int(el, "tid", true, &tid); !st) return st;
  return std::pair{nid, tid};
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

const TableDesc& note_tag_table() {
  static const TableDesc desc{
      "note_tag",
      "NoteTag",
      {{"id", ColType::Int64, "INTEGER PRIMARY KEY"},
       {"uid", ColType::Text, "TEXT NOT NULL DEFAULT \"\""},
       {"nid", ColType::Int64, "INTEGER NOT NULL"},
       {"tid", ColType::Int64, "INTEGER NOT NULL"},
       {"created_at", ColType::Int64, "INTEGER NOT NULL"}},
      {"UNIQUE (uid, nid, tid)"},
      {"uid", "nid", "tid", "created_at"},
  };
  return desc;
}

NoteTag new_note_tag(bool with_id) {
  NoteTag t;
  if (with_id) t.id = next_id(IdTable::NoteTag);
  t.created_at = now_ms();
  return t;
}

Status insert_note_tag(Db& db, const NoteTag& t) {
  static const std::string sql = note_tag_table().insert_sql();
  return exec_bound(db, sql,
                    {SqlValue::integer(t.id), SqlValue::text(t.uid), SqlValue::integer(t.nid),
                     SqlValue::integer(t.tid), SqlValue::integer(t.created_at)});
}

Result<std::vector<NoteTag>> select_note_tags(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  auto clause = filter_to_sql(filter, p_num, p_size, false);
  if (!clause) return Status::error("the filter was refused: " + clause.error());
  auto stmt = Stmt::prepare(db, note_tag_table().select_sql() + clause->sql);
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) return st;
  std::vector<NoteTag> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.status();
    if (!*row) break;
    out.push_back({stmt->col_int64(0), stmt->col_text(1), stmt->col_int64(2), stmt->col_int64(3),
                   stmt->col_int64(4)});
  }
  return out;
}

json note_tag_to_json(const NoteTag& t) {
  json out = json::object();
  out["id"] = t.id;
  out["uid"] = t.uid;
  out["nid"] = t.nid;
  out["tid"] = t.tid;
  out["created_at"] = t.created_at;
  return out;
}

Result<std::vector<int64_t>> linked_tag_ids(Db& db, const json& filter) {
  auto links = select_note_tags(db, dump_json(filter), -1, -1);
  if (!links) return links.status();
  std::vector<int64_t> out;
  out.reserve(links->size());
  for (const auto& l : *links) out.push_back(l.tid);
  return out;
}

std::string tags_text(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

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
  table_sql.replace(table_sql.rfind('\n'), std::string::npos, "\n" + std::string(8, ' ') + ")");
  if (auto st = exec_sql(**db, table_sql); !st) return fail(st.message());
  if (auto st = exec_sql(**db, note_tag_table().create_index_sql()); !st) return fail(st.message());
  return r;
}

Reply find_note_tags(const std::string& filter, int32_t p_num, int32_t p_size) {
  Reply r;
  auto db = slot().get();
  auto rows = db ? select_note_tags(**db, filter, p_num, p_size) : Result<std::vector<NoteTag>>(db.status());
  if (!rows) {
    r.msg = "Error: " + rows.error();
    return r;
  }
  for (const auto& t : *rows) r.data.push_back(note_tag_to_json(t));
  return r;
}

Reply count_note_tags(const std::string& filter) {
  return count_reply(slot().get(), "note_tag", filter, "Count note_tags error, please check log");
}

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
        if (delete_rows(db, "note_tag", link_filter(author, nid, tid)) < 0) {
          r.code = 1;
          r.msg += fmt::format("Note_tag {} {} {} deleted failure, please check log", author, nid, tid);
        } else {
          deleted.push_back(tid);
          touched.push_back(nid);
        }
      }
    }

    auto news = parse_json(new_note_tags_json, &err);
    if (!news || !news->is_array()) {
      diag::print("Error {}\n", news ? "the links to add must be a JSON array" : err);
      r.code = 3;
    } else {
      int32_t ok = 0, failed = 0;
      additions = news->size();
      for (const auto& el : *news) {
        if (tx.lost()) break;
        NoteTag t = new_note_tag(true);
        auto link = read_link(el);
        if (!link) {
          diag::print("Error: {}\n", link.error());
          ++failed;
          continue;
        }
        t.uid = author;
        t.nid = link->first;
        t.tid = link->second;
        if (timestamp > 0) t.created_at = timestamp;
        auto existing = select_note_tags(db, link_filter(t.uid, t.nid, t.tid), -1, -1);
        if (!existing) {
          diag::print("Error: {}\n", existing.error());
          ++failed;
          continue;
        }
        if (!existing->empty()) {
          diag::print("Error: 已经存在 {} - {} - {}\n", author, t.nid, t.tid);
          ++failed;
          continue;
        }
        if (auto st = insert_note_tag(db, t); !st) {
          diag::print("Error: {}\n", st.message());
          ++failed;
          continue;
        }
        inserted.push_back(t.tid);
        touched.push_back(t.nid);
        ++ok;
      }
      r.msg += fmt::format("Total new insert: Num: {}, Ok Num: {}, Err Num: {}", news->size(), ok, failed);
    }

    if ((deleted.empty() && inserted.empty()) || touched.empty()) return;

    const int64_t now = now_ms();
    json f = json::object();
    f["$and"]["uid"] = filter_cond("$eq", author);
    f["$and"]["nid"] = json{{"$in", touched}};
    auto notes = select_notes(db, dump_json(f), -1, -1);
    if (!notes) {
      diag::print("Error: {}\n", notes.error());
      r.code = 4;
      return;
    }
    for (const Note& n : *notes) {
      NoteRevision rev = note_revision_of(n, cli, author, authorname, now, false);
      // Newest link first; links of one millisecond newest id first.
      json tf = json::object();
      tf["$and"]["uid"] = filter_cond("$eq", n.uid);
      tf["$and"]["nid"] = filter_cond("$eq", n.id);
      tf["$sort"] = json::array({json{{"created_at", "$desc"}}, json{{"id", "$desc"}}});
      auto tids = linked_tag_ids(db, tf);
      Status st = tids ? Status::ok() : tids.status();
      if (st) {
        rev.tags = tags_text(*tids);
        st = insert_note_revision(db, rev);
      }
      if (!st) {
        diag::print("Error: {}\n", st.message());
        r.code = 4;
        continue;
      }
      r.data.push_back(note_revision_to_json(rev));
    }
  }, [&](Reply& lost) {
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

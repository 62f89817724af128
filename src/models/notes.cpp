#include "models/notes.h"

#include <functional>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/diag.h"
#include "models/cli.h"
#include "models/input.h"
#include "models/note_records.h"
#include "models/note_search.h"
#include "models/note_summary.h"
#include "models/snowflake.h"
#include "models/sys_codes.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("notes");
  return s;
}

int64_t id_of(const json& record, const char* key = "id") { return record.at(key).get<int64_t>(); }

// A note as the server sent it, and the tags to link to it.
struct SyncedNote {
  json note;
  std::vector<int64_t> tags;
};

// The synchronisation's form of a note input object: "nid" is optional (it
// falls back on "id", then 0), "id" is never the row id, absent times are 0,
// and "tags" is a required array of integers.
Result<SyncedNote> read_synced_note(const json& el) {
  if (!el.is_object()) return Status::error("a note must be a JSON object");
  SyncedNote in;
  in.note = note_table().fresh(true);
  in.note["updated_at"] = in.note["created_at"] = 0;
  json named = el;
  if (auto it = el.find("id"); it != el.end()) {
    if (!json_to_int64(*it)) return Status::error("id must be an integer");
    if (!el.contains("nid")) named["nid"] = *it;
  } else if (!el.contains("nid")) {
    named["nid"] = 0;
  }
  named.erase("id");
  if (auto st = note_table().read_input(named, in.note); !st) return st;
  auto tags = el.find("tags");
  if (tags == el.end()) return Status::error("missing key tags");
  if (!tags->is_array()) return Status::error("tags must be an array");
  for (const auto& t : *tags) {
    auto id = json_to_int64(t);
    if (!id) return Status::error(fmt::format("tag id {} is not an integer", in.tags.size()));
    in.tags.push_back(*id);
  }
  return in;
}

// The revision of a note as read back after a write: the arguments' cli,
// author and authorname, the time now, and the ids of every link of the
// note (any uid). Content only when asked for.
Result<json> stored_note_revision(Db& db, const json& n, const std::string& cli, const std::string& author,
                                  const std::string& authorname, bool with_content) {
  json r = note_revision_of(n, cli, author, authorname, now_ms(), with_content);
  json f = json::object();
  f["$and"]["nid"] = filter_cond("$eq", n.at("id"));
  auto tids = linked_tag_ids(db, f);
  if (!tids) return Status::error("the note's tags cannot be read: " + tids.error());
  r["tags"] = tags_text(*tids);
  return r;
}

// Writes the revision of a note as read back after a write and adds its JSON
// to the reply's data.
Status add_stored_revision(Db& db, const json& n, const std::string& cli, const std::string& author,
                           const std::string& authorname, bool with_content, Reply& r) {
  auto rev = stored_note_revision(db, n, cli, author, authorname, with_content);
  Status st = rev ? insert_record(db, note_revision_table(), *rev) : rev.status();
  if (st) r.data.push_back(note_revision_to_json(*rev));
  return st;
}

// The record of a pull as its revision rows name it: the record's keys in
// their order, its id lists ("nids", "delNids") left empty; nothing when the
// text is not a JSON object.
std::optional<json> pull_record(const std::string& cli) {
  auto parsed = parse_json(cli);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json shell = json::object();
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    const bool list = it.key() == "nids" || it.key() == "delNids";
    shell[it.key()] = list ? json::array() : std::move(it.value());
  }
  if (!shell.contains("nids")) shell["nids"] = json::array();
  if (!shell.contains("delNids")) shell["delNids"] = json::array();
  return shell;
}

// The cli of one revision row of a pull: the pull's record naming only the
// row's own note, in "nids" for a stored note and in "delNids" for a deleted
// one. The whole lists are kept once, in the operation log; copying them
// into every row would write N ids N times. A cli that is not a JSON object
// is kept as it is.
std::string pull_row_cli(const std::optional<json>& pull, const std::string& cli, int64_t nid, bool deleted) {
  if (!pull) return cli;
  json row = *pull;
  row[deleted ? "delNids" : "nids"] = json::array({nid});
  return dump_json(row);
}

// The cli of each revision row a deletion writes, from the deleted note.
using RowCli = std::function<std::string(const json& note)>;

// The selected notes of delete_notes, removed inside the caller's
// transaction, each with its revision and links as one element: a note that
// stays leaves its links and gets no revision. `engine_failed` tells a
// statement that failed from a note that was not the author's; `tried` lists
// the notes it selected.
Reply delete_notes_on(Transaction& tx, const std::string& filter, const RowCli& cli_of, const std::string& author,
                      const std::string& authorname, bool* engine_failed, std::vector<int64_t>* tried) {
  Reply r;
  Db& db = tx.db();
  auto notes = select_notes(db, filter, -1, -1);
  if (!notes) {
    *engine_failed = true;
    return r;
  }
  for (const json& n : *notes) {
    if (tx.lost()) break;
    const int64_t id = id_of(n);
    tried->push_back(id);
    // Only the author's own notes are touched: another user's note keeps its
    // links and gets no revision.
    if (n.at("uid") != author) {
      r.msg += fmt::format("Note {} deleted failure, please check log", id);
      r.code = 2;
      continue;
    }
    Savepoint element(tx);
    const size_t revisions = r.data.size();
    if (auto st = add_stored_revision(db, n, cli_of(n), author, authorname, true, r); !st) {
      r.msg += fmt::format("NoteRev for note {} insert failure: {}", id, st.message());
      r.code = 1;
      *engine_failed = true;
      continue;
    }
    json links = json::object();
    links["$and"]["nid"] = filter_cond("$eq", id);
    if (delete_rows(db, "note_tag", dump_json(links)) >= 0) {
      r.msg += fmt::format("Delete note_tags by note {} success", id);
    } else {
      r.msg += fmt::format("Delete note_tags by note {} error, please check log", id);
      *engine_failed = true;
    }
    json row = json::object();
    row["$and"]["uid"] = filter_cond("$eq", author);
    row["$and"]["id"] = filter_cond("$eq", id);
    int32_t n_deleted = delete_rows(db, "note", dump_json(row));
    if (n_deleted > 0) {
      r.msg += fmt::format("Note {} deleted success", id);
      element.keep();
    } else {
      r.msg += fmt::format("Note {} deleted failure, please check log", id);
      r.code = 2;
      if (n_deleted < 0) *engine_failed = true;
      r.data.erase(r.data.begin() + static_cast<std::ptrdiff_t>(revisions), r.data.end());
    }
  }
  return r;
}

// The reply of a deletion whose transaction was lost: no note was deleted.
void no_note_deleted(Reply& r, const std::vector<int64_t>& tried) {
  r = Reply{};
  for (int64_t id : tried) r.msg += fmt::format("Note {} deleted failure, please check log", id);
  if (!tried.empty()) r.code = 2;
}

// Reads a filter text for the statements built here; prints and fails like
// the filter builder on a text that does not parse or is refused.
struct Pieces {
  std::string where;
  std::vector<ParamValue> params;
  std::string sort;
};

Result<Pieces> filter_pieces(std::string_view filter) {
  std::string err;
  auto parsed = parse_json(filter, &err);
  auto refuse = [](const std::string& why) {
    diag::print("Error {}\n", why);
    return Status::error(why);
  };
  if (!parsed) return refuse(err);
  auto where = where_to_sql(*parsed, 0);
  if (!where) return refuse(where.error());
  auto sort = sort_to_sql(*parsed);
  if (!sort) return refuse(sort.error());
  return Pieces{std::move(where->sql), std::move(where->params), std::move(*sort)};
}

// " id in (SELECT nid FROM note_tag WHERE tid = ?N) " joined to the WHERE
// piece, the tag id bound after its values.
std::string tag_restriction(Pieces& p, int64_t tid) {
  p.params.emplace_back(tid);
  return (p.where.empty() ? " WHERE " : "AND") +
         fmt::format(" id in (SELECT nid FROM note_tag WHERE tid = ?{}) ", p.params.size());
}

// {"$and": {"uid": {"$eq": "u1"}}, "$sort": [{"updated_at": "$desc"}]} with tag 7:
//   SELECT <columns> FROM note WHERE ( uid = ?1 ) AND id in (SELECT nid FROM
//   note_tag WHERE tid = ?2)  ORDER BY updated_at DESC
Result<std::vector<json>> select_notes_by_tag(Db& db, std::string_view filter, int64_t tid, int32_t p_num,
                                              int32_t p_size) {
  auto p = filter_pieces(filter);
  if (!p) return Status::error("the filter was refused: " + p.error());
  std::string sql = note_table().select_sql() + p->where + tag_restriction(*p, tid) + p->sort +
                    page_to_sql(p_num, p_size);
  return query_records(db, note_table(), sql, to_sql_params(std::move(p->params)));
}

// Shared by both row-number commands; -1 when the note is not in the list or
// anything fails. A filter that cannot be read numbers nothing.
int32_t row_num(std::string_view filter, std::optional<int64_t> tag_id, int64_t id) {
  auto db = slot().get();
  if (!db) return -1;
  auto p = filter_pieces(filter);
  if (!p) return -1;
  std::string sql = "SELECT row_num FROM (SELECT id, ROW_NUMBER() OVER (";
  sql += p->sort.empty() ? "ORDER BY id ASC" : p->sort;
  sql += ") AS row_num FROM note" + p->where;
  if (tag_id) sql += tag_restriction(*p, *tag_id);
  p->params.emplace_back(id);
  sql += fmt::format(") AS subquery WHERE id = ?{}", p->params.size());
  auto stmt = Stmt::prepare(**db, sql);
  if (!stmt || !stmt->bind(to_sql_params(std::move(p->params)))) return -1;
  auto row = stmt->step();
  if (!row || !*row || stmt->col_type(0) != SQLITE_INTEGER) return -1;
  int64_t v = stmt->col_int64(0);
  return v < INT32_MIN || v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

// What a list item shows of a note: at most this many UTF-16 units of its
// readable text (the page shows 66, the batch cover 120), a line cut at the
// second bound; the text is read up to the third (characters).
constexpr size_t kSummaryUnits = 240;
constexpr size_t kSummaryLineUnits = 1024;
constexpr int kSummarySourceChars = 4096;

// The index that holds what the list's places need (note_list_index_sql).
const std::string kListIndex = "idx_note_uid_trash_pinned_updated_at_bid_starred_created_at_title";

// The statement that lists the notes a filter (and a tag, and a search key)
// selects, in the filter's order, with `columns` of note; a page of them
// with p_num and p_size. `hint` (an index, or empty) is the index to read
// the notes by; a statement the engine refuses with it is made without. A
// page of a search decides each note as the list's order reaches it, so it
// stops at the page's end; a whole list decides its matching set first.
Result<Stmt> list_statement(Db& db, std::string_view filter, std::optional<int64_t> tid, const std::string& key,
                            int32_t p_num, int32_t p_size, const std::string& columns, const std::string& hint = "") {
  auto p = filter_pieces(filter);
  if (!p) return Status::error("the filter was refused: " + p.error());
  std::string tail = p->where;
  bool joined = !p->where.empty();
  if (tid) {
    tail += tag_restriction(*p, *tid);
    joined = true;
  }
  // the search through the index, and on the notes' own rows
  std::string searched, plain;
  SearchSource source;
  if (!key.empty()) {
    p->params.emplace_back(like_pattern(key));
    const size_t k = p->params.size();
    const std::string glue = joined ? "AND" : " WHERE ";
    plain = glue + fmt::format(" ( title LIKE ?{0} ESCAPE '!' OR text LIKE ?{0} ESCAPE '!' ) ", k);
    source = note_search_source(db, key, k, k + 1, p_size > 0);
    if (source.indexed) {
      searched = glue + source.where;
      for (const auto& b : source.bounds) p->params.emplace_back(b);
    }
  }
  const std::string rest = p->sort + page_to_sql(p_num, p_size);
  const std::string head = "SELECT " + columns + " FROM note";
  const std::string hinted = hint.empty() ? "" : " INDEXED BY " + hint;
  auto prepared = [&]() -> Result<Stmt> {
    if (source.indexed) {
      if (!hint.empty()) {
        if (auto st = Stmt::prepare(db, head + hinted + tail + searched + rest); st) return st;
      }
      auto st = Stmt::prepare(db, head + tail + searched + rest);
      if (st) return st;
      diag::print("the search index cannot be read, the notes are searched instead: {}\n", st.error());
      p->params.erase(p->params.end() - static_cast<std::ptrdiff_t>(source.bounds.size()), p->params.end());
    } else if (!hint.empty()) {
      if (auto st = Stmt::prepare(db, head + hinted + tail + plain + rest); st) return st;
    }
    return Stmt::prepare(db, head + tail + plain + rest);
  };
  auto stmt = prepared();
  if (!stmt) return stmt.status();
  if (auto st = stmt->bind(to_sql_params(std::move(p->params))); !st) return st;
  return stmt;
}

// The ids of the notes the list shows, in its order.
Result<json> note_ids(Db& db, std::string_view filter, std::optional<int64_t> tid, const std::string& key) {
  auto stmt = list_statement(db, filter, tid, key, -1, -1, "note.id", kListIndex);
  if (!stmt) return stmt.status();
  json out = json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.status();
    if (!*row) break;
    out.push_back(stmt->col_int64(0));
  }
  return out;
}

// The list items of the notes a filter (and a tag, and a search key)
// selects, in the filter's order: the note's JSON form with "summary" in
// place of its content.
Result<json> note_items(Db& db, std::string_view filter, std::optional<int64_t> tid, const std::string& key,
                        int32_t p_num, int32_t p_size) {
  const std::string columns = fmt::format(
      "note.id,uid,nid,bid,title,substr(text,1,{}),attribs,pool,pinned,starred,trash,sl_type,srcuid,srcid,"
      "readonly,revhead,rev_offline,updated_at,created_at",
      kSummarySourceChars);
  // a page of a search walks the list's index in its order
  const bool paged_search = !key.empty() && p_size > 0;
  auto stmt = list_statement(db, filter, tid, key, p_num, p_size, columns, paged_search ? kListIndex : "");
  if (!stmt) return stmt.status();
  std::vector<json> items;
  std::vector<int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.status();
    if (!*row) break;
    json pool = json::object();
    if (auto parsed = parse_json(stmt->col_text(7)); parsed) pool = std::move(*parsed);
    json it = json::object();
    it["id"] = stmt->col_int64(0);
    it["uid"] = stmt->col_text(1);
    it["nid"] = stmt->col_int64(2);
    it["bid"] = stmt->col_int64(3);
    it["title"] = stmt->col_text(4);
    it["summary"] = readable_summary(stmt->col_text(5), stmt->col_text(6), pool, kSummaryUnits, kSummaryLineUnits);
    it["pinned"] = stmt->col_int64(8) != 0;
    it["starred"] = stmt->col_int64(9) != 0;
    it["trash"] = stmt->col_int64(10) != 0;
    it["tags"] = json::array();
    it["sl_type"] = stmt->col_text(11);
    it["srcuid"] = stmt->col_text(12);
    it["srcid"] = stmt->col_text(13);
    it["readonly"] = stmt->col_int64(14) != 0;
    it["revhead"] = stmt->col_int64(15);
    it["rev_offline"] = stmt->col_int64(16);
    it["updated_at"] = stmt->col_int64(17);
    it["created_at"] = stmt->col_int64(18);
    ids.push_back(stmt->col_int64(0));
    items.push_back(std::move(it));
  }
  auto tags = tags_of_notes(db, std::move(ids));
  json out = json::array();
  for (json& it : items) {
    if (auto t = tags.find(it.at("id").get<int64_t>()); t != tags.end()) it["tags"] = t->second;
    out.push_back(std::move(it));
  }
  return out;
}

Reply notes_reply(Db& db, Result<std::vector<json>> notes) {
  Reply r;
  if (!notes) {
    r.msg = "Error: " + notes.error();
    return r;
  }
  r.data = json(notes_to_json(db, std::move(*notes)));
  return r;
}

Reply store_missing(const Result<Db*>& db) {
  Reply r;
  r.msg = "Error: " + db.error();
  return r;
}

// The tag of a list's `tid`: none when empty, 0 (no note) when unreadable.
std::optional<int64_t> list_tag(const std::string& tid) {
  if (tid.empty()) return std::nullopt;
  if (auto t = decimal_id(tid, true); t) return *t;
  else diag::print("tid转换失败: {}\n", t.error());
  return 0;
}

Reply list_reply(Result<json> found) {
  Reply r;
  if (!found) {
    diag::print("Error: {}\n", found.error());
    r.msg = "Error: " + found.error();
    r.data = json::array();
    return r;
  }
  r.data = std::move(*found);
  return r;
}

}  // namespace

Reply init_table_note(const std::string& db_dir, const std::string& is_pro) {
  auto db = slot().get_for_init(db_dir, is_pro);
  Reply r = init_table_reply(db, note_table());
  if (r.code != 0) return r;
  // Only speeds up reads: a file that cannot take it (read-only) still opens.
  if (auto st = exec_sql(**db, note_scope_index_sql()); !st)
    diag::print("the index of notes by user and trash was not made: {}\n", st.message());
  if (auto st = exec_sql(**db, note_list_index_sql()); !st)
    diag::print("the index of the note list was not made: {}\n", st.message());
  ensure_note_search(**db);
  return r;
}

Reply count_notes(const std::string& filter) {
  return count_reply(slot().get(), "note", filter, "Count notes error, please check log");
}

Reply new_note_id() {
  Reply r;
  r.data = next_id(IdTable::Note);
  return r;
}

Reply find_notes(const std::string& filter, int32_t p_num, int32_t p_size) {
  auto db = slot().get();
  if (!db) return store_missing(db);
  return notes_reply(**db, select_notes(**db, filter, p_num, p_size));
}

Reply find_notes_by_tag(const std::string& filter, const std::string& tid, int32_t p_num, int32_t p_size) {
  int64_t tag = 0;
  if (auto t = decimal_id(tid, true); t) tag = *t;
  else diag::print("tid转换失败: {}\n", t.error());
  auto db = slot().get();
  if (!db) return store_missing(db);
  return notes_reply(**db, select_notes_by_tag(**db, filter, tag, p_num, p_size));
}

Reply find_note_items(const std::string& filter, const std::string& tid, const std::string& key, int32_t p_num,
                      int32_t p_size) {
  auto db = slot().get();
  if (!db) return store_missing(db);
  return list_reply(note_items(**db, filter, list_tag(tid), key, p_num, p_size));
}

Reply find_note_ids(const std::string& filter, const std::string& tid, const std::string& key) {
  auto db = slot().get();
  if (!db) return store_missing(db);
  return list_reply(note_ids(**db, filter, list_tag(tid), key));
}

Reply find_note_row_num(const std::string& filter, int64_t id) {
  Reply r;
  r.data = row_num(filter, std::nullopt, id);
  if (r.data == -1) r.msg = "Find row_num error, please check log";
  return r;
}

Reply find_note_row_num_by_tag(const std::string& filter, int64_t tag_id, int64_t id) {
  Reply r;
  r.data = row_num(filter, tag_id, id);
  if (r.data == -1) r.msg = "Find row_num by tag error, please check log";
  return r;
}

Reply new_note_init() {
  Reply r;
  const int64_t id = next_id(IdTable::Note);
  // Oldest first, so that the page's last-one-wins reading takes the newest.
  json f = json::object();
  f["$and"]["key"] = json{{"$in", json::array({"default_title", "default_text", "default_pool", "default_attribs"})}};
  f["$sort"] = json::array({json{{"updated_at", "$asc"}}, json{{"id", "$asc"}}});
  json ctx = json::array();
  auto db = slot().get();
  auto rows = db ? select_records(**db, sys_code_table(), dump_json(f), 0, -1) : Result<std::vector<json>>(db.status());
  if (rows) {
    for (auto& c : *rows) ctx.push_back(std::move(c));
  } else {
    r.msg = "Error: " + rows.error();
  }
  r.data = json::object();
  r.data["id"] = id;
  r.data["ctx"] = std::move(ctx);
  return r;
}

Reply insert_notes(const std::string& notes_json, const std::string& tag_ids, const std::string& key,
                   const std::string& cli, const std::string& author, const std::string& authorname) {
  Reply r;
  // An element that is not an integer fails as one link of every note.
  std::vector<std::optional<int64_t>> tags;
  if (!tag_ids.empty()) {
    std::string err;
    auto parsed = parse_json(tag_ids, &err);
    if (!parsed || !parsed->is_array()) {
      diag::print("Error {}\n", parsed ? "the tag ids must be a JSON array" : err);
    } else {
      for (const auto& t : *parsed) tags.push_back(json_to_int64(t));
    }
  }
  std::string err;
  auto list = parse_json(notes_json, &err);
  if (!list || !list->is_array()) {
    diag::print("Error {}\n", list ? "the notes must be a JSON array" : err);
    r.code = 1;
    return r;
  }
  auto dbr = slot().get();
  if (!dbr) {
    r.code = 1;
    r.msg = "Error: " + dbr.error();
    return r;
  }
  Db& db = **dbr;
  size_t ok = 0, failed = 0;
  write_together(db, r, [&](Transaction& tx) {
    for (const auto& el : *list) {
      if (tx.lost()) break;
      Savepoint element(tx);
      json n = note_table().fresh(true);
      Status st = note_table().read_input(el, n);
      if (st) st = insert_record(db, note_table(), n);
      if (!st) {
        diag::print("5. Error: {}\n", st.message());
        ++failed;
        r.code = 2;
        continue;
      }
      json rev = note_revision_of(n, cli, n.at("uid"), authorname, now_ms(), true);
      std::vector<int64_t> linked;
      for (size_t i = 0; i < tags.size(); ++i) {
        Status link_st = Status::error(fmt::format("tag id {} is not an integer", i));
        if (tags[i]) {
          // The link carries the note's owner, so that the owner's later tag
          // changes and synchronisation can find and replace it.
          json t = note_tag_table().fresh(true);
          t["uid"] = n.at("uid");
          t["nid"] = n.at("id");
          t["tid"] = *tags[i];
          link_st = insert_record(db, note_tag_table(), t);
        }
        if (!link_st) {
          diag::print("3. Error: {}\n", link_st.message());
          ++failed;
          r.code = 8;
          continue;
        }
        linked.push_back(*tags[i]);
      }
      rev["tags"] = tags_text(linked);
      if (auto rst = insert_record(db, note_revision_table(), rev); !rst) {
        diag::print("1. Error: {}\n", rst.message());
        ++failed;
        r.code = 4;
        continue;
      }
      element.keep();
      ++ok;
      r.data.push_back(note_revision_to_json(rev));
    }
  }, [&](Reply& lost) {
    ok = 0;
    failed = list->size();
    lost.code = 2;
    lost.data = json::array();
  });
  r.msg = counts_msg(list->size(), ok, failed);
  (void)key;
  (void)author;
  return r;
}

namespace {

// The failed update's reply: nothing was changed.
void no_note_updated(Reply& out) {
  out = Reply{};
  out.msg = "No note updated, please check log";
  out.code += 1;
}

// The writes of update_notes, inside the caller's transaction: the update
// and one revision per note it changed that is the author's. `revised`, when
// given, gets those notes as stored.
void update_notes_on(Db& db, const std::string& filter_with_set, const std::string& ids, const std::string& cli,
                     bool with_content, const std::string& author, const std::string& authorname, Reply& r,
                     std::vector<json>* revised = nullptr) {
  auto changed = change_returning(db, "UPDATE note", filter_with_set, true, "Update", "id");
  if (!changed) return no_note_updated(r);
  r.msg = fmt::format("Note updated count {}", changed->size());
  std::string err;
  auto listed = parse_json(ids, &err);
  if (!listed) {
    diag::print("ids ({} bytes) 转换失败: {}\n", ids.size(), err);
    return;
  }
  json f = json::object();
  f["$and"]["nid"] = json{{"$in", *listed}};
  auto notes = select_notes(db, dump_json(f), -1, -1);
  if (!notes) {
    diag::print("Error: {}\n", notes.error());
    return;
  }
  // Only notes that this update changed, and that are the author's, get a
  // revision: a listed note the filter left alone has nothing to record.
  const std::set<int64_t> changed_ids(changed->begin(), changed->end());
  for (const json& n : *notes) {
    if (n.at("uid") != author || !changed_ids.count(id_of(n))) continue;
    if (auto st = add_stored_revision(db, n, cli, author, authorname, with_content, r); !st) {
      diag::print("Error: {}\n", st.message());
      r.code += 2;
    } else if (revised) {
      revised->push_back(n);
    }
  }
}

// update_notes with the operation appended to the log after a stored
// change, inside the caller's transaction; the reply's data are the revised
// notes without their content.
void update_notes_logged_on(Db& db, Transaction& tx, const std::string& filter_with_set, const std::string& ids,
                            const std::string& cli, bool with_content, const std::string& author,
                            const std::string& authorname, Reply& r) {
  Savepoint all(tx);
  std::vector<json> revised;
  update_notes_on(db, filter_with_set, ids, cli, with_content, author, authorname, r, &revised);
  // Only a stored change is logged, as the page logs it after update_notes:
  // a reply that does not count as written leaves the log alone.
  if (r.code != 0 || !r.data.is_array() || r.data.empty()) return all.keep();
  if (auto row = append_cli(db, author, cli); !row) {
    diag::print("Error: the operation was not logged, so the note is left unchanged: {}\n", row.error());
    return no_note_updated(r);
  }
  r.data = json::array();
  for (json& n : notes_to_json(db, std::move(revised))) {
    n.erase("atext");
    n.erase("pool");
    r.data.push_back(std::move(n));
  }
  all.keep();
}

// update_notes, and with `log` the operation appended to the log after a
// stored change, in the same transaction.
Reply update_notes_logged_or_not(const std::string& filter_with_set, const std::string& ids, const std::string& cli,
                                 const std::string& key_rev, const std::string& author, const std::string& authorname,
                                 bool log) {
  Reply r;
  auto dbr = slot().get();
  if (!dbr) {
    diag::print("Update Error: {}\n", dbr.error());
    no_note_updated(r);
    return r;
  }
  Db& db = **dbr;
  const bool with_content = key_rev == "true";
  write_together(db, r, [&](Transaction& tx) {
    if (!log) return update_notes_on(db, filter_with_set, ids, cli, with_content, author, authorname, r);
    update_notes_logged_on(db, tx, filter_with_set, ids, cli, with_content, author, authorname, r);
  }, no_note_updated);
  return r;
}

// The byte offset in UTF-8 text `s`, from byte `from`, of the point `units`
// UTF-16 units further; none past the end or inside a character.
std::optional<size_t> utf8_offset(const std::string& s, size_t from, size_t units) {
  size_t at = from;
  while (units > 0) {
    if (at >= s.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[at]);
    const size_t bytes = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    const size_t wide = bytes == 4 ? 2 : 1;
    if (wide > units || at + bytes > s.size()) return std::nullopt;
    units -= wide;
    at += bytes;
  }
  return at;
}

size_t utf16_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) ++n;   // a character's first byte
    if (c >= 0xf0) ++n;            // beyond the basic plane: a pair
  }
  return n;
}

// `stored` with part of it replaced as `cut` says: {"at", "cut", "put"}, the
// first two counted in UTF-16 units (`utf16`) or bytes; none when they do
// not fall inside it.
std::optional<std::string> spliced(const std::string& stored, const json& cut, bool utf16) {
  if (!cut.is_object()) return std::nullopt;
  const json& at = cut.value("at", json());
  const json& len = cut.value("cut", json());
  const json& put = cut.value("put", json());
  if (!at.is_number_unsigned() || !len.is_number_unsigned() || !put.is_string()) return std::nullopt;
  const auto a = at.get<uint64_t>();
  const auto n = len.get<uint64_t>();
  std::optional<size_t> from = utf16 ? utf8_offset(stored, 0, a) : (a <= stored.size() ? std::optional<size_t>(a) : std::nullopt);
  if (!from) return std::nullopt;
  std::optional<size_t> to = utf16 ? utf8_offset(stored, *from, n) : (n <= stored.size() - *from ? std::optional<size_t>(*from + n) : std::nullopt);
  if (!to) return std::nullopt;
  std::string out;
  out.reserve(stored.size() - (*to - *from) + put.get_ref<const std::string&>().size());
  out.append(stored, 0, *from).append(put.get_ref<const std::string&>()).append(stored, *to, std::string::npos);
  return out;
}

// The refused splice's reply: nothing was changed.
Reply splice_refused(std::string why) {
  Reply r;
  r.code = 3;
  r.msg = "No note updated: " + why;
  diag::print("update_note_content_logged: {}\n", why);
  return r;
}

}  // namespace

Reply update_notes(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                   const std::string& cli, const std::string& key_rev, const std::string& author,
                   const std::string& authorname) {
  (void)key;
  return update_notes_logged_or_not(filter_with_set, ids, cli, key_rev, author, authorname, false);
}

Reply update_notes_logged(const std::string& filter_with_set, const std::string& ids, const std::string& key,
                          const std::string& cli, const std::string& key_rev, const std::string& author,
                          const std::string& authorname) {
  (void)key;
  return update_notes_logged_or_not(filter_with_set, ids, cli, key_rev, author, authorname, true);
}

Reply update_note_content_logged(const std::string& splice_json, const std::string& key, const std::string& cli,
                                 const std::string& author, const std::string& authorname) {
  (void)key;
  auto parsed = parse_json(splice_json);
  if (!parsed || !parsed->is_object()) return splice_refused("the splice is not a JSON object");
  const json& s = *parsed;
  const json& nid = s.value("nid", json());
  const json& base = s.value("revhead", json());
  const json& length = s.value("length", json());
  if (!nid.is_number_integer() || !base.is_number_integer() || !length.is_number_unsigned() || !s.contains("pool"))
    return splice_refused("the splice lacks its note, revision, length or pool");
  auto dbr = slot().get();
  if (!dbr) return splice_refused(dbr.error());
  Db& db = **dbr;
  Reply r;
  write_together(db, r, [&](Transaction& tx) {
    json f = json::object();
    f["$and"]["nid"] = filter_cond("$eq", nid);
    f["$and"]["uid"] = filter_cond("$eq", author);
    auto notes = select_notes(db, dump_json(f), 0, 1);
    if (!notes) {
      r = splice_refused("the note cannot be read: " + notes.error());
      return;
    }
    if (notes->empty()) {
      r = splice_refused("no such note of the author");
      return;
    }
    const json& n = notes->front();
    if (n.at("revhead") != base) {
      r = splice_refused(fmt::format("the note is at revision {}, the splice was made on {}", n.at("revhead").dump(), base.dump()));
      return;
    }
    auto text = spliced(n.at("text").get<std::string>(), s.value("text", json()), true);
    auto attribs = spliced(n.value("attribs", std::string()), s.value("attribs", json()), false);
    if (!text || !attribs) {
      r = splice_refused("the splice does not fall inside the stored content");
      return;
    }
    if (utf16_length(*text) != length.get<uint64_t>()) {
      r = splice_refused("the spliced text is not as long as the change made it");
      return;
    }
    json set = json::object();
    set["text"] = std::move(*text);
    set["attribs"] = std::move(*attribs);
    set["pool"] = s.at("pool");
    if (s.contains("updated_at")) set["updated_at"] = s.at("updated_at");
    json update = json::object();
    update["$set"] = std::move(set);
    update["$and"]["uid"] = filter_cond("$eq", author);
    update["$and"]["nid"] = filter_cond("$in", json::array({nid}));
    update_notes_logged_on(db, tx, dump_json(update), dump_json(json::array({nid})), cli, true, author, authorname, r);
  }, no_note_updated);
  return r;
}

Reply update_notes_move(const std::string& nids, const std::string& bid, const std::string& key,
                        const std::string& cli, const std::string& author, const std::string& authorname,
                        int64_t timestamp) {
  Reply r;
  std::vector<int64_t> list;
  if (!nids.empty()) {
    std::string why;
    if (auto ids = input::int_array(nids, &why)) list = std::move(*ids);
    else diag::print("Error {}\n", why);
  }
  if (bid.empty()) return r;
  auto target = decimal_id(bid, true);
  if (!target) {
    diag::print("pid转换失败: {}\n", target.error());
    return r;
  }
  if (*target < 0 || list.empty()) return r;
  auto no_update = [](Reply& out) {
    out = Reply{};
    out.msg = "No note updated, please check log";
    out.code = 1;
  };
  auto dbr = slot().get();
  if (!dbr) {
    diag::print("Update Error: {}\n", dbr.error());
    no_update(r);
    return r;
  }
  Db& db = **dbr;
  write_together(db, r, [&](Transaction&) {
    json reading = json::object();
    reading["$and"]["nid"] = json{{"$in", list}};
    reading["$and"]["uid"] = filter_cond("$eq", author);
    json update = reading;
    update["$set"]["bid"] = *target;
    if (timestamp != 0) update["$set"]["updated_at"] = timestamp;
    int32_t n = update_rows(db, "note", dump_json(update));
    if (n < 0) return no_update(r);
    r.msg = fmt::format("Note updated count {}", n);
    auto notes = select_notes(db, dump_json(reading), -1, -1);
    if (!notes) {
      diag::print("Error: {}\n", notes.error());
      r.code += 2;
      return;
    }
    for (const json& note : *notes) {
      if (auto st = add_stored_revision(db, note, cli, author, authorname, false, r); !st) {
        diag::print("Error: {}\n", st.message());
        r.code += 2;
      }
    }
  }, no_update);
  (void)key;
  return r;
}

Reply delete_notes(const std::string& filter, const std::string& key, const std::string& cli,
                   const std::string& author, const std::string& authorname) {
  auto dbr = slot().get();
  if (!dbr) {
    Reply r;
    r.code = 1;
    r.msg = "Error: " + dbr.error();
    return r;
  }
  bool engine_failed = false;
  std::vector<int64_t> tried;
  Reply r;
  write_together(**dbr, r,
                 [&](Transaction& tx) {
                   r = delete_notes_on(tx, filter, [&](const json&) { return cli; }, author, authorname,
                                       &engine_failed, &tried);
                 },
                 [&](Reply& lost) { no_note_deleted(lost, tried); });
  (void)key;
  return r;
}

Reply sync_notes(const std::string& notes_json, const std::string& del_ids, const std::string& key,
                 const std::string& cli, const std::string& author, const std::string& authorname) {
  Reply r;
  std::string err;
  auto list = parse_json(notes_json, &err);
  if (!list || !list->is_array()) {
    if (list) err = "the notes must be a JSON array";
    diag::print("1. Error: {}\n", err);
    r.code = 1;
    r.msg = fmt::format("1. Error: {}", err);
    list.reset();
  }
  auto dbr = slot().get();
  if (!dbr) {
    r.code = 1;
    r.msg = "Error: " + dbr.error();
    return r;
  }
  Db& db = **dbr;
  const std::optional<json> pull = pull_record(cli);

  write_together(db, r, [&](Transaction& tx) {
    if (list) {
      int32_t ok = 0, failed = 0;
      size_t index = 0;
      for (const auto& el : *list) {
        if (tx.lost()) break;
        const size_t at = index++;
        auto in = read_synced_note(el);
        if (in && in->note.at("uid") != author) in = Status::error("its uid is not the author's");
        if (!in) {
          // Skipped without touching the code: a failing code makes the page
          // pull the same batch again and again.
          diag::print("Error: note {} of the batch skipped: {}\n", at, in.error());
          ++failed;
          continue;
        }
        json& n = in->note;
        const std::string uid = n.at("uid");
        const int64_t number = id_of(n, "nid");
        json key_filter = json::object();
        key_filter["$and"]["uid"] = filter_cond("$eq", uid);
        key_filter["$and"]["nid"] = filter_cond("$eq", number);
        const std::string key_text = dump_json(key_filter);

        Savepoint element(tx);
        auto found = select_notes(db, key_text, -1, -1);
        bool written = false;
        if (!found) {
          diag::print("3. Error: {}\n", found.error());
          ++failed;
          r.code = 3;
        } else if (found->empty()) {
          if (number > 0) n["id"] = number;
          if (auto st = insert_record(db, note_table(), n); st) {
            ++ok;
            written = true;
          } else {
            diag::print("3. Error: {}\n", st.message());
            ++failed;
            r.code = 3;
          }
        } else {
          // Found by (uid, nid) alone: a stored row whose id differs from its
          // nid is still the same note.
          json f = key_filter;
          json& set = f["$set"];
          for (const char* k : {"bid", "title", "text", "attribs", "pool", "pinned", "starred", "trash", "sl_type",
                                "srcuid", "srcid", "readonly", "revhead", "rev_offline", "updated_at", "created_at"})
            set[k] = n.at(k);
          int32_t changed = update_rows(db, "note", dump_json(f));
          if (changed > 0) {
            ok += changed;
            written = true;
          } else {
            diag::print("2. Error: 更新失败\n");
            ++failed;
            r.code = 2;
          }
        }
        if (!written) {
          diag::print("7. Error: 没找到更新的笔记本\n");
          ++failed;
          r.code = 7;
          continue;
        }

        auto stored = select_notes(db, key_text, -1, -1);
        if (!stored || stored->empty()) {
          diag::print("6. Error: 更新完的笔记不存在\n");
          ++failed;
          r.code = 6;
          continue;
        }
        const json& s = stored->front();

        (void)delete_rows(db, "note_tag", key_text);
        std::vector<int64_t> linked;
        for (int64_t tid : in->tags) {
          json t = note_tag_table().fresh(true);
          t["uid"] = uid;
          t["nid"] = number;
          t["tid"] = tid;
          if (auto st = insert_record(db, note_tag_table(), t); !st) {
            diag::print("4. Error: {}\n", st.message());
            ++failed;
            r.code = 4;
            continue;
          }
          linked.push_back(tid);
        }

        json rev = note_revision_of(s, pull_row_cli(pull, cli, number, false), uid, authorname, now_ms(), true);
        rev["tags"] = tags_text(linked);
        if (auto st = insert_record(db, note_revision_table(), rev); !st) {
          diag::print("5. Error: {}\n", st.message());
          ++failed;
          r.code = 5;
          continue;
        }
        element.keep();
        ++ok;
        r.data.push_back(note_to_json(db, s));
      }
      r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", list->size(), ok, failed);
    }

    auto dels = parse_json(del_ids, &err);
    if (dels && !dels->is_array()) err = "the ids to delete must be a JSON array";
    if (dels && dels->is_array()) {
      for (size_t i = 0; i < dels->size(); ++i) {
        if (!json_to_id((*dels)[i])) {
          err = fmt::format("element {} of the ids to delete is not a note id", i);
          dels.reset();
          break;
        }
      }
    }
    if (!dels || !dels->is_array()) {
      diag::print("10. Error: {}\n", err);
      r.code = 10;
      r.msg = fmt::format("10. Error: {}", err);
      return;
    }
    if (!dels->empty()) {
      json f = json::object();
      f["$and"]["uid"] = filter_cond("$eq", author);
      f["$and"]["nid"] = json{{"$in", *dels}};
      bool engine_failed = false;
      std::vector<int64_t> tried;
      Reply gone = delete_notes_on(
          tx, dump_json(f), [&](const json& note) { return pull_row_cli(pull, cli, id_of(note, "nid"), true); },
          author, authorname, &engine_failed, &tried);
      if (engine_failed) {
        diag::print("11. Error: {}\n", gone.msg.empty() ? "the notes to delete cannot be read" : gone.msg);
        r.code = 11;
      }
    }
  }, [&](Reply& lost) {
    lost.data = json::array();
    if (!list) return;
    lost.code = 3;
    lost.msg = fmt::format("Total Num: {}, Ok Num: 0, Err Num: {}", list->size(), list->size());
  });
  (void)key;
  return r;
}

}  // namespace bv

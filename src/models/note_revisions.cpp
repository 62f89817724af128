#include "models/note_revisions.h"

#include <fmt/format.h>

#include "base/diag.h"
#include "models/input.h"
#include "models/note_revision_record.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("note_revisions");
  return s;
}

// Fills `rev` from one element of revisionsJson; every key but id is required.
Status fill_from_element(const json& el, NoteRevision& rev) {
  if (!el.is_object()) return Status::error("an element must be an object");
  int64_t id = 0;
  if (auto st = input::read_int(el, "id", false, &id); !st) return st;
  if (id > 0) rev.id = id;
  using input::read_bool, input::read_int, input::read_text, input::read_text_or_json;
  Status st;
  if (st = read_text(el, "uid", true, &rev.uid); !st) return st;
  if (st = read_int(el, "rev", true, &rev.rev); !st) return st;
  if (st = read_text(el, "cli", true, &rev.cli); !st) return st;
  if (st = read_text(el, "author", true, &rev.author); !st) return st;
  if (st = read_int(el, "timestamp", true, &rev.timestamp); !st) return st;
  if (st = read_text(el, "authorname", true, &rev.authorname); !st) return st;
  if (st = read_int(el, "nid", true, &rev.nid); !st) return st;
  if (st = read_int(el, "bid", true, &rev.bid); !st) return st;
  if (st = read_text(el, "title", true, &rev.title); !st) return st;
  if (st = read_text(el, "text", true, &rev.text); !st) return st;
  if (st = read_text(el, "attribs", true, &rev.attribs); !st) return st;
  if (st = read_text_or_json(el, "pool", true, &rev.pool); !st) return st;
  if (st = read_bool(el, "pinned", true, &rev.pinned); !st) return st;
  if (st = read_bool(el, "starred", true, &rev.starred); !st) return st;
  if (st = read_bool(el, "trash", true, &rev.trash); !st) return st;
  if (st = read_text_or_json(el, "tags", true, &rev.tags); !st) return st;
  if (st = read_text(el, "sl_type", true, &rev.sl_type); !st) return st;
  if (st = read_text(el, "srcuid", true, &rev.srcuid); !st) return st;
  if (st = read_text(el, "srcid", true, &rev.srcid); !st) return st;
  if (st = read_bool(el, "readonly", true, &rev.readonly); !st) return st;
  if (st = read_int(el, "updated", true, &rev.updated); !st) return st;
  return read_int(el, "created", true, &rev.created);
}

}  // namespace

Reply init_table_note_revision(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), note_revision_table());
}

Reply insert_note_revisions(const std::string& revisions_json) {
  Reply r;
  std::string err;
  auto parsed = parse_json(revisions_json, &err);
  if (!parsed || !parsed->is_array()) {
    diag::print("Error {}\n", parsed ? std::string("revisionsJson is not an array") : err);
    r.code = 1;
    return r;
  }
  size_t ok = 0, failed = 0;
  auto element = [&](const json& el, Db* db, const std::string& why) {
    NoteRevision rec = new_note_revision(true);
    Status st = db ? fill_from_element(el, rec) : Status::error(why);
    if (st) st = insert_note_revision(*db, rec);
    if (!st) {
      diag::print("Error: {}\n", st.message());
      ++failed;
      r.code = 2;
      return;
    }
    ++ok;
    r.data.push_back(note_revision_to_json(rec));
  };
  auto db = slot().get();
  if (!db) {
    for (const auto& el : *parsed) element(el, nullptr, db.error());
  } else {
    write_together(**db, r, [&](Transaction& tx) {
      for (const auto& el : *parsed) {
        if (tx.lost()) break;
        element(el, *db, "");
      }
    }, [&](Reply& lost) {
      ok = 0;
      failed = parsed->size();
      lost.code = 2;
      lost.data = json::array();
    });
  }
  r.msg = fmt::format("Total Num: {}, Ok Num: {}, Err Num: {}", parsed->size(), ok, failed);
  return r;
}

Reply find_note_revisions(const std::string& filter, int32_t p_num, int32_t p_size) {
  auto fail = [](const std::string& why) {
    diag::print("Error: {}\n", why);
    Reply r;
    r.msg = "Error: " + why;
    return r;
  };
  auto db = slot().get();
  if (!db) return fail(db.error());
  auto clause = filter_to_sql(filter, p_num, p_size, false);
  if (!clause) return fail("the filter was refused: " + clause.error());
  auto stmt = Stmt::prepare(**db, note_revision_table().select_sql() + clause->sql);
  if (!stmt) return fail(stmt.error());
  if (auto st = stmt->bind(to_sql_params(std::move(clause->params))); !st) return fail(st.message());
  Reply r;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto rec = note_revision_from_row(*stmt);
    if (!rec) return fail(rec.error());
    r.data.push_back(note_revision_to_json(*rec));
  }
  return r;
}

Reply delete_note_revisions(const std::string& filter) {
  return delete_reply(slot().get(), "note_revision", filter, "No note revision deleted, please check log");
}

Reply new_note_revision_id() {
  Reply r;
  r.data = next_id(IdTable::NoteRevision);
  return r;
}

}  // namespace bv

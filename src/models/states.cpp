/*
 * Stores interface states by describing the table once and giving that description to the shared
 * table commands. Inserts lay the input over a fresh record by the column rules, and replies turn
 * the stored form back through state_to_json. Updates do not pass through those rules, so
 * stored_update first converts the values under $set. The commands share one connection slot;
 * init_table_state is the call that hands it the database directory.
 */
#include "models/states.h"

#include "base/diag.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

// Built on the first call, so it does not depend on the order in which static objects of other
// units are constructed.
Slot& slot() {
  static Slot s("states");
  return s;
}

// A new state lists by the time of the last change; stored in the other
// spelling.
const char* const kSortedByUpdate = "updatedAt";

}  // namespace

// Built once and returned by reference. The order of the columns is also the order of the SELECT
// list, the placeholders and the reply, so a new column belongs where the reply should show it. A
// column without optional() or ignored() must be present in an inserted element.
// ai_selected_models takes any JSON value as text: a list ["a"] is stored as the text ["a"], and
// an absent one as the text null.
const TableDesc& state_table() {
  static const TableDesc desc{
      .table = "state",
      .record_name = "State",
      .columns = join(
          {{
              int64_col("id", "INTEGER PRIMARY KEY").new_id().optional().null_absent().id_or_text().positive(),
              text_col("uid", "TEXT NOT NULL"),
              int64_col("width", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("height", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("notebook_width", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("notelist_width", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("chat_width", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("chat_list_width", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("chat_input_height", "INTEGER NOT NULL DEFAULT 0").int32(),
              bool_col("divide_mode", "Boolean NOT NULL DEFAULT 1").starts(true),
              bool_col("chat_show_mode", "Boolean NOT NULL DEFAULT 1").starts(true),
              text_col("nav_type", "TEXT").starts("latest"),
              int64_col("nav_notebook_id", "INTEGER NOT NULL DEFAULT 0").id_or_zero(),
              int64_col("nav_tag_id", "INTEGER NOT NULL DEFAULT 0").id_or_zero(),
              text_col("nav_view_mode", "TEXT").starts("abstr"),
              text_col("nav_sort_by", "TEXT").starts(kSortedByUpdate).sort_key(),
              text_col("nav_sort_order", "TEXT").starts("$desc"),
              text_col("nav_searching_key", "TEXT"),
              int64_col("cur_note_id", "INTEGER NOT NULL DEFAULT 0").id_or_zero(),
              text_col("cur_nav_type", "TEXT").starts("latest"),
              int64_col("cur_notebook_id", "INTEGER NOT NULL DEFAULT 0").id_or_zero(),
              int64_col("cur_tag_id", "INTEGER NOT NULL DEFAULT 0").id_or_zero(),
              text_col("cur_sort_by", "TEXT").starts(kSortedByUpdate).sort_key(),
              text_col("cur_sort_order", "TEXT").starts("$desc"),
              text_col("cur_searching_key", "TEXT"),
              text_col("cur_view_mode", "TEXT").starts("abstr"),
              bool_col("last_is_nav", "Boolean NOT NULL DEFAULT 1").starts(true),
              text_col("theme", "TEXT NOT NULL DEFAULT 'theme-JinSe'").starts("theme-JinSe"),
              int64_col("color_id", "INTEGER NOT NULL DEFAULT 0").int32(),
              int64_col("ai_topic_id", "INTEGER NOT NULL DEFAULT 0").id_or_zero("，赋值为0"),
              bool_col("ai_always_new_topic", "Boolean NOT NULL DEFAULT 0"),
              text_col("ai_selected_models", "TEXT NOT NULL DEFAULT ''").optional("null").any_text().parsed(json::array(), json::array()),
              int64_col("chat_read_head", "INTEGER NOT NULL DEFAULT 0").id_or_zero(),
          },
          account_record_tail()}),
      .constraints = {"UNIQUE (uid)"},
      .index_columns = {"updated_at"},
      .ids = IdTable::State,
  };
  return desc;
}

json new_state(bool with_id) { return state_table().fresh(with_id); }

// Dereferenced unchecked because to_json has a single error return, for a parsed column without a
// fallback, and ai_selected_models, the one parsed column here, has one. Another parsed() column
// without its second argument would break this. A record that lacks a column throws.
json state_to_json(const json& state) {
  // A stored list that does not read back shows as no choice rather than
  // failing the whole find.
  return *state_table().to_json(state);
}

Reply init_table_state(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), state_table());
}

Reply insert_states(const std::string& states_json) {
  NewRecords how{.desc = state_table(), .what = "the states", .exists_label = "States"};
  // The first pass reads the id alone over the defaults. An id that is absent, null, zero or
  // negative leaves the drawn one in place; one of the wrong kind is an error.
  how.start = [](const json& el) -> Result<json> {
    json state = new_state(true);
    if (auto st = state_table().read_input(el, state, {"id"}); !st) return st;
    return state;
  };
  // The second pass reads the whole element, the id included, onto the same record. The rules are
  // the same, so the id comes out as in the first pass.
  how.finish = [](const json& el, json& state) { return state_table().read_input(el, state); };
  how.to_json = state_to_json;
  return insert_new_records(slot(), how, states_json);
}

Reply find_states(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), state_table(), filter, p_num, p_size, state_to_json);
}

namespace {

constexpr const char* kNoStateUpdated = "No state updated, please check log";

// The filter with its written values in their stored form, as on insert: the
// sort keys their other spelling, the id-like columns a number (never a text
// in an integer column); or the JSON reader's reason when it is not JSON.
Result<std::string> stored_update(const std::string& filter_with_set) {
  // Filled by the reader on failure and passed on as the reason.
  std::string err;
  auto parsed = parse_json(filter_with_set, &err);
  if (!parsed) return Status::error(err);
  // JSON of another shape goes on unchanged for the update itself to judge. Conditions outside
  // $set are not converted here, so a sort column compared there needs its stored spelling.
  if (parsed->is_object() && parsed->contains("$set") && (*parsed)["$set"].is_object()) {
    const TableDesc& desc = state_table();
    // The loop variable refers into the parsed document, so the assignment rewrites it in place.
    // With {"$set":{"nav_sort_by":"updated_at","nav_tag_id":"abc"}} the sort key becomes
    // "updatedAt" and the unreadable id becomes 0. Keys that are no column keep their value.
    for (auto& [key, v] : (*parsed)["$set"].items())
      if (int i = desc.column_index(key); i >= 0) v = desc.columns[static_cast<size_t>(i)].stored(v);
  }
  return dump_json(*parsed);
}

// The reply to a filter that is not JSON: nothing is written.
Reply not_json(const std::string& why) {
  Reply r;
  r.code = 1;
  r.msg = "Error " + why;
  return r;
}

// A failed update answers -1 and an idle one no positive count, so both read as unchanged. The
// type is tested before get, which throws on a value that is not a number.
bool changed_rows(const Reply& r) { return r.code == 0 && r.data.is_number_integer() && r.data.get<int64_t>() > 0; }

}  // namespace

Reply update_states(const std::string& filter_with_set) {
  // Converted before the connection is asked for, so a filter that is not JSON is answered without
  // opening one.
  auto filter = stored_update(filter_with_set);
  if (!filter) return not_json(filter.error());
  return update_reply(slot().get(), "state", *filter, true, kNoStateUpdated, 1);
}

Reply update_states_together(const std::string& filter_with_set, const std::string& then_with_set) {
  auto first = stored_update(filter_with_set);
  if (!first) return not_json(first.error());
  // Both filters are read before anything is written; an unreadable second one therefore leaves
  // the first unsent.
  auto second = stored_update(then_with_set);
  if (!second) return not_json(second.error());
  auto db = slot().get();
  // Goes through update_reply so that a missing connection gives the same reply as in
  // update_states.
  if (!db) return update_reply(db, "state", *first, true, kNoStateUpdated, 1);
  Reply r;
  write_together(**db, r, [&](Transaction& tx) {
    // Leaving the block without keep() takes back what was written since this point, so a path
    // whose writes should last has to call it. If the first update changes one row and the second
    // none, r holds the second's reply and the first row is restored.
    Savepoint both(tx);
    r = update_reply(db, "state", *first, true, kNoStateUpdated, 1);
    // A first update that changed no row leaves the second unsent, as the
    // page would; a second that stores nothing takes the first back with it.
    if (!changed_rows(r)) return both.keep();
    r = update_reply(db, "state", *second, true, kNoStateUpdated, 1);
    if (changed_rows(r)) both.keep();
  }, [](Reply& lost) {
    // By now r may report rows that did not last, so the reply is replaced as a whole rather than
    // amended.
    lost = Reply{};
    lost.data = -1;
    lost.msg = kNoStateUpdated;
  });
  return r;
}

Reply delete_states(const std::string& filter) {
  return delete_reply(slot().get(), "state", filter, "No state deleted, please check log");
}

Reply count_states(const std::string& filter) {
  return count_reply(slot().get(), "state", filter, "Count states error, please check log");
}

}  // namespace bv

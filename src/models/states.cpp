#include "models/states.h"

#include <charconv>

#include "base/diag.h"
#include "models/input.h"
#include "models/snowflake.h"
#include "models/table_commands.h"
#include "models/utils.h"

namespace bv {

namespace {

Slot& slot() {
  static Slot s("states");
  return s;
}

// How an insert element gives each column.
enum class Field {
  Own,       // id and the times: never taken from the element
  Text,      // a required text
  SortKey,   // a required text, stored in the other spelling
  Int32,     // a required integer in the 32-bit range
  Bool,      // a required JSON boolean
  IdLike,    // an integer or a decimal text; a text that is not one gives 0
  Models,    // a text as is, anything else as its JSON text
  Counter,   // an optional integer
};

struct StateColumn {
  const char* name;
  ColType type;
  const char* ddl;
  Field field;
};

constexpr StateColumn kColumns[] = {
    {"id", ColType::Int64, "INTEGER PRIMARY KEY", Field::Own},
    {"uid", ColType::Text, "TEXT NOT NULL", Field::Text},
    {"width", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"height", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"notebook_width", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"notelist_width", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"chat_width", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"chat_list_width", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"chat_input_height", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"divide_mode", ColType::Bool, "Boolean NOT NULL DEFAULT 1", Field::Bool},
    {"chat_show_mode", ColType::Bool, "Boolean NOT NULL DEFAULT 1", Field::Bool},
    {"nav_type", ColType::Text, "TEXT", Field::Text},
    {"nav_notebook_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"nav_tag_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"nav_view_mode", ColType::Text, "TEXT", Field::Text},
    {"nav_sort_by", ColType::Text, "TEXT", Field::SortKey},
    {"nav_sort_order", ColType::Text, "TEXT", Field::Text},
    {"nav_searching_key", ColType::Text, "TEXT", Field::Text},
    {"cur_note_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"cur_nav_type", ColType::Text, "TEXT", Field::Text},
    {"cur_notebook_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"cur_tag_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"cur_sort_by", ColType::Text, "TEXT", Field::SortKey},
    {"cur_sort_order", ColType::Text, "TEXT", Field::Text},
    {"cur_searching_key", ColType::Text, "TEXT", Field::Text},
    {"cur_view_mode", ColType::Text, "TEXT", Field::Text},
    {"last_is_nav", ColType::Bool, "Boolean NOT NULL DEFAULT 1", Field::Bool},
    {"theme", ColType::Text, "TEXT NOT NULL DEFAULT 'theme-JinSe'", Field::Text},
    {"color_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Int32},
    {"ai_topic_id", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"ai_always_new_topic", ColType::Bool, "Boolean NOT NULL DEFAULT 0", Field::Bool},
    {"ai_selected_models", ColType::Text, "TEXT NOT NULL DEFAULT ''", Field::Models},
    {"chat_read_head", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::IdLike},
    {"revhead", ColType::Int64, "INTEGER NOT NULL DEFAULT 0", Field::Counter},
    {"rev_offline", ColType::Int64, "INTEGER NOT NULL DEFAULT -1", Field::Counter},
    {"updated_at", ColType::Int64, "INTEGER NOT NULL", Field::Own},
    {"created_at", ColType::Int64, "INTEGER NOT NULL", Field::Own},
};

const StateColumn* find_column(std::string_view name) {
  for (const auto& c : kColumns)
    if (name == c.name) return &c;
  return nullptr;
}

// Reads a decimal text as a 64-bit id, with the reason when it is not one.
Result<int64_t> parse_id_text(const std::string& text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range)
    return Status::error("outside the 64-bit range");
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    return Status::error("not a decimal integer");
  return v;
}

// An id-like value: an integer as is, a decimal text as its number, any
// other text as 0 (printing why). nullopt for every other JSON type.
std::optional<int64_t> read_id_like(const std::string& key, const json& v) {
  if (!v.is_string()) return json_to_int64(v);
  auto id = parse_id_text(v.get_ref<const std::string&>());
  if (id) return *id;
  if (key == "ai_topic_id") diag::print("ai_topic_id转换失败: {}，赋值为0\n", id.error());
  else diag::print("{}转换失败: {}\n", key, id.error());
  return 0;
}

// Fills the stored record from one insert element; the complaint on failure.
Status read_state(const json& el, json& state) {
  for (const auto& c : kColumns) {
    if (c.field == Field::Own) continue;
    auto it = el.find(c.name);
    const bool absent = it == el.end();
    switch (c.field) {
      case Field::Own:
        break;
      case Field::Text:
      case Field::SortKey:
        if (absent || !it->is_string()) return Status::error(fmt::format("a state needs the text {}", c.name));
        state[c.name] = c.field == Field::SortKey ? json(convert_time_key(it->get_ref<const std::string&>())) : *it;
        break;
      case Field::Int32: {
        auto v = absent ? std::nullopt : json_to_int64(*it);
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
          return Status::error(fmt::format("a state needs {} as a 32-bit integer", c.name));
        state[c.name] = *v;
        break;
      }
      case Field::Bool:
        if (absent || !it->is_boolean()) return Status::error(fmt::format("a state needs the boolean {}", c.name));
        state[c.name] = *it;
        break;
      case Field::IdLike: {
        auto v = absent ? std::nullopt : read_id_like(c.name, *it);
        if (!v) return Status::error(fmt::format("a state needs {} as an integer or a decimal text", c.name));
        state[c.name] = *v;
        break;
      }
      case Field::Models:
        state[c.name] = absent ? std::string("null") : input::text_or_json(*it);
        break;
      case Field::Counter:
        if (absent || it->is_null()) break;
        if (auto v = json_to_int64(*it)) state[c.name] = *v;
        else return Status::error(fmt::format("{} must be a 64-bit integer", c.name));
        break;
    }
  }
  return Status::ok();
}

}  // namespace

const TableDesc& state_table() {
  static const TableDesc desc = [] {
    TableDesc d{"state", "State", {}, {"UNIQUE (uid)"}, {"updated_at"}};
    for (const auto& c : kColumns) d.columns.push_back({c.name, c.type, c.ddl});
    return d;
  }();
  return desc;
}

json new_state(bool with_id) {
  const int64_t id = with_id ? next_id(IdTable::State) : 0;
  const int64_t now = now_ms();
  json s = json::object();
  for (const auto& c : kColumns) {
    switch (c.field) {
      case Field::Text: s[c.name] = ""; break;
      case Field::SortKey: s[c.name] = convert_time_key("updated_at"); break;
      case Field::Bool: s[c.name] = true; break;
      case Field::Models: s[c.name] = ""; break;
      default: s[c.name] = 0; break;
    }
  }
  s["id"] = id;
  s["nav_type"] = s["cur_nav_type"] = "latest";
  s["nav_view_mode"] = s["cur_view_mode"] = "abstr";
  s["nav_sort_order"] = s["cur_sort_order"] = "$desc";
  s["theme"] = "theme-JinSe";
  s["ai_always_new_topic"] = false;
  s["rev_offline"] = -1;
  s["updated_at"] = now;
  s["created_at"] = now;
  return s;
}

json state_to_json(const json& state) {
  json out = state;
  for (const char* key : {"nav_sort_by", "cur_sort_by"})
    if (out[key].is_string()) out[key] = convert_time_key(out[key].get_ref<const std::string&>());
  // A stored list that does not read back shows as no choice rather than
  // failing the whole find.
  const json& models = state["ai_selected_models"];
  if (models.is_string())
    out["ai_selected_models"] = parse_stored_json(models.get_ref<const std::string&>(), json::array());
  return out;
}

Result<std::vector<json>> select_states(Db& db, std::string_view filter, int32_t p_num, int32_t p_size) {
  return select_records(db, state_table(), filter, p_num, p_size);
}

Reply init_table_state(const std::string& db_dir, const std::string& is_pro) {
  return init_table_reply(slot().get_for_init(db_dir, is_pro), state_table());
}

Reply insert_states(const std::string& states_json) {
  NewRecords how{.desc = state_table(), .what = "the states", .exists_label = "States"};
  how.start = [](const json& el) -> Result<json> {
    if (!el.is_object()) return Status::error("a state must be a JSON object");
    json state = new_state(true);
    if (auto it = el.find("id"); it != el.end() && !it->is_null()) {
      auto id = json_to_id(*it);
      if (!id) return Status::error("id must be a 64-bit integer");
      if (*id > 0) state["id"] = *id;
    }
    return state;
  };
  how.finish = read_state;
  how.to_json = state_to_json;
  return insert_new_records(slot(), how, states_json);
}

Reply find_states(const std::string& filter, int32_t p_num, int32_t p_size) {
  return find_reply(slot().get(), state_table(), filter, p_num, p_size, state_to_json);
}

Reply update_states(const std::string& filter_with_set) {
  Reply r;
  std::string err;
  auto parsed = parse_json(filter_with_set, &err);
  if (!parsed) {
    r.code = 1;
    r.msg = "Error " + err;
    return r;
  }
  // The written values take their stored form, as on insert: the sort keys
  // their other spelling, the id-like columns a number (never a text in an
  // integer column).
  if (parsed->is_object() && parsed->contains("$set") && (*parsed)["$set"].is_object()) {
    for (auto& [key, v] : (*parsed)["$set"].items()) {
      const StateColumn* c = find_column(key);
      if (!c || !v.is_string()) continue;
      if (c->field == Field::SortKey) v = convert_time_key(v.get_ref<const std::string&>());
      else if (c->field == Field::IdLike) v = *read_id_like(key, v);
    }
  }
  return update_reply(slot().get(), "state", dump_json(*parsed), true, "No state updated, please check log", 1);
}

Reply delete_states(const std::string& filter) {
  return delete_reply(slot().get(), "state", filter, "No state deleted, please check log");
}

Reply count_states(const std::string& filter) {
  return count_reply(slot().get(), "state", filter, "Count states error, please check log");
}

}  // namespace bv

// The interface state store, through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts_harness.h"
#include "models/db.h"
#include "models/states.h"

using accounts_test::Call;
using accounts_test::find;
using accounts_test::init;
using accounts_test::masked;
using accounts_test::run_calls;
using accounts_test::text_call;
using bv::json;
using bvtest::ScratchDir;

namespace {

// The state the page stores for a new local account.
json page_state(const std::string& uid) {
  // The uid is pasted into the JSON text unescaped, so it must hold no quote or backslash. The
  // object has 32 keys; id, revhead, rev_offline, updated_at and created_at are left for the store
  // to fill.
  return json::parse(R"({"uid":")" + uid + R"(","width":0,"height":0,"notebook_width":0,"notelist_width":0,
    "chat_width":0,"chat_list_width":0,"chat_input_height":0,"divide_mode":true,"chat_show_mode":false,
    "nav_type":"latest","nav_notebook_id":0,"nav_tag_id":0,"nav_view_mode":"abstr","nav_sort_by":"updated_at",
    "nav_sort_order":"$desc","nav_searching_key":"","cur_note_id":0,"cur_nav_type":"latest","cur_notebook_id":0,
    "cur_tag_id":0,"cur_sort_by":"updated_at","cur_sort_order":"$desc","cur_searching_key":"",
    "cur_view_mode":"abstr","last_is_nav":true,"theme":"theme-JinSe","color_id":-1,"ai_topic_id":0,
    "ai_always_new_topic":false,"ai_selected_models":[],"chat_read_head":-1})");
}

Call insert(const json& states) { return text_call("insert_states", "statesJson", states.dump()); }
// Takes raw text, so a test can send something that is not an array or not JSON at all; `insert`
// can send only well-formed JSON.
Call insert_text(const std::string& states) { return text_call("insert_states", "statesJson", states); }
// One text carries both the condition, under $and or $or, and the new values, under $set.
Call update(const std::string& f) { return text_call("update_states", "filterWithSet", f); }
// Each text has its own condition and values, so the two updates may aim at different rows.
Call update_together(const std::string& first, const std::string& then) {
  return {"update_states_together", {{"filterWithSet", first}, {"thenWithSet", then}}};
}
Call del(const std::string& f) { return text_call("delete_states", "filter", f); }
Call count(const std::string& f) { return text_call("count_states", "filter", f); }
Call all_states() { return find("find_states", "{}"); }
// Builds {"$and":{col:{"$eq":v}}}. Replies show converted values, so counting with this filter is
// how the tests below see what the column really holds.
std::string stored_eq(const std::string& col, const json& v) {
  json f;
  f["$and"][col]["$eq"] = v;
  return f.dump();
}

// new_state returns the stored form: the sort key is spelled "updatedAt" and the selected models
// are text. state_to_json turns both into what the page reads, "updated_at" and a list, so the two
// forms must not be mixed.
TEST(StatesTest, NewStateHasTheTableDefaults) {
  json s = bv::new_state(false);
  EXPECT_EQ(s.size(), 37u);
  EXPECT_EQ(s["id"], 0);
  EXPECT_EQ(s["nav_sort_by"], "updatedAt");
  EXPECT_EQ(s["theme"], "theme-JinSe");
  EXPECT_EQ(s["chat_show_mode"], true);
  EXPECT_EQ(s["ai_always_new_topic"], false);
  EXPECT_EQ(s["rev_offline"], -1);
  EXPECT_EQ(s["ai_selected_models"], "");
  EXPECT_EQ(bv::state_to_json(s)["ai_selected_models"], json::array());
  EXPECT_EQ(bv::state_to_json(s)["nav_sort_by"], "updated_at");
}

TEST(StatesTest, PageStateInsertsAndReadsBack) {
  ScratchDir d;
  // Replies are numbered by call, with the init as 0: here 1 is the insert and 2 the find. The
  // other tests count the same way.
  auto run = run_calls({init("state", d.path()), insert(json::array({page_state("u1")})), all_states()});
  EXPECT_EQ(run.reply(1)["code"], 0);
  EXPECT_EQ(run.reply(1)["msg"], "Total Num: 1, Ok Num: 1, Err Num: 0, Exists Num: 0, Exists States: ");
  json want = page_state("u1");
  json got = run.data(2).at(0);
  // The page's 32 keys and the five that the store adds.
  ASSERT_EQ(got.size(), 37u);
  // Only the page's own keys are compared here; the added ones are absent from `want`.
  for (auto& [k, v] : want.items()) EXPECT_EQ(got[k], v) << k;
  EXPECT_EQ(got["revhead"], 0);
  EXPECT_EQ(got["rev_offline"], -1);
  // The insert hands back the complete row, the same as a later find, so a caller need not read it
  // again.
  EXPECT_EQ(run.data(1).at(0), got);
}

// The sort columns hold the other spelling; filters see the stored one.
TEST(StatesTest, SortKeyRoundTrip) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // The conversion swaps the spellings in both directions: "updatedAt" is stored as "updated_at".
  // Converting again on reading therefore returns what was given, whichever spelling came in.
  // Other names, such as "title", pass through.
  const Case cases[] = {{"updated_at", "updatedAt"}, {"created_at", "createdAt"},
                        {"updatedAt", "updated_at"}, {"title", "title"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ScratchDir d;
    json s = page_state("u1");
    s["nav_sort_by"] = c.given;
    // Insert and update are checked separately, one with nav_sort_by and the other with
    // cur_sort_by, since each must convert the value on its way in. Replies 2 and 4 count by the
    // stored form, and 5 reads both columns back.
    auto run = run_calls({init("state", d.path()), insert(json::array({s})), count(stored_eq("nav_sort_by", c.stored)),
                          update(json{{"$and", {{"uid", {{"$eq", "u1"}}}}}, {"$set", {{"cur_sort_by", c.given}}}}.dump()),
                          count(stored_eq("cur_sort_by", c.stored)), all_states()});
    EXPECT_EQ(run.data(1).at(0)["nav_sort_by"], c.given);
    EXPECT_EQ(run.data(2), 1) << "stored form of nav_sort_by";
    EXPECT_EQ(run.data(3), 1);
    EXPECT_EQ(run.data(4), 1) << "stored form of cur_sort_by";
    EXPECT_EQ(run.data(5).at(0)["nav_sort_by"], c.given);
    EXPECT_EQ(run.data(5).at(0)["cur_sort_by"], c.given);
  }
}

TEST(StatesTest, SelectedModelsRoundTrip) {
  struct Case {
    const char* name;
    // The column holds text, so `stored` and `shown` can differ. Text that is not JSON is kept as
    // given but shown as an empty list, and so is empty text. A missing key is stored as the text
    // "null" and shown as null, not as a list.
    json given;        // inserted value; null: key left out
    const char* stored;
    json shown;
  };
  const Case cases[] = {
      {"list", json::array({"m1", "m2"}), R"(["m1","m2"])", json::array({"m1", "m2"})},
      {"empty_list", json::array(), "[]", json::array()},
      {"text_kept_as_is", R"(["x"])", R"(["x"])", json::array({"x"})},
      {"empty_text", "", "", json::array()},
      {"unreadable_text", "not json", "not json", json::array()},
      {"absent", nullptr, "null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    json s = page_state("u1");
    // Null in the table stands for a missing key, so the key is removed and no null is sent.
    if (c.given.is_null()) s.erase("ai_selected_models");
    else s["ai_selected_models"] = c.given;
    // Counting by the stored text tells "[]", "" and "not json" apart, though the page sees an
    // empty list for all three.
    auto run = run_calls({init("state", d.path()), insert(json::array({s})),
                          count(stored_eq("ai_selected_models", c.stored)), all_states()});
    EXPECT_EQ(run.reply(1)["code"], 0) << run.diag;
    EXPECT_EQ(run.data(2), 1) << "stored text";
    EXPECT_EQ(run.data(3).at(0)["ai_selected_models"], c.shown);
  }
  // An update stores a list as its JSON text too.
  ScratchDir d;
  // Reply 3 counts by the exact text, so the list must be written without spaces, as ["a","b"].
  auto run = run_calls({init("state", d.path()), insert(json::array({page_state("u1")})),
                        update(R"({"$and":{"uid":{"$eq":"u1"}},"$set":{"ai_selected_models":["a","b"]}})"),
                        count(stored_eq("ai_selected_models", R"(["a","b"])")), all_states()});
  EXPECT_EQ(run.data(3), 1);
  EXPECT_EQ(run.data(4).at(0)["ai_selected_models"], json::array({"a", "b"}));
}

// Ids given as a number or as decimal text are stored as numbers; other
// text reads as 0 with a line naming the field.
TEST(StatesTest, IdLikeFields) {
  struct Case {
    const char* name;
    const char* field;
    json given;
    json stored;  // null: the element is refused
    const char* printed;
  };
  // Bad text and a bad kind end differently. Text that is no number, or is too long for 64 bits
  // (twenty nines, where the largest value has 19 digits), becomes 0 and the row is still stored.
  // A fraction, a null or a boolean refuses the element.
  const Case cases[] = {
      {"number", "cur_note_id", 7318829412520001536, 7318829412520001536, ""},
      {"digit_text", "cur_note_id", "7318829412520001536", 7318829412520001536, ""},
      {"negative_text", "chat_read_head", "-1", -1, ""},
      {"letters", "cur_note_id", "12ab", 0, "cur_note_id转换失败: "},
      {"too_long", "nav_tag_id", "99999999999999999999", 0, "nav_tag_id转换失败: "},
      {"empty_topic", "ai_topic_id", "", 0, "ai_topic_id转换失败: "},
      {"fraction", "cur_tag_id", 1.5, nullptr, ""},
      {"null", "nav_notebook_id", nullptr, nullptr, ""},
      {"boolean", "cur_notebook_id", true, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    json s = page_state("u1");
    s[c.field] = c.given;
    auto run = run_calls({init("state", d.path()), insert(json::array({s})), all_states()});
    // Refusal shows as code 2 and an empty table; there is no row whose field could be compared,
    // so the case ends here.
    if (c.stored.is_null()) {
      EXPECT_EQ(run.reply(1)["code"], 2);
      EXPECT_EQ(run.data(2), json::array());
      continue;
    }
    EXPECT_EQ(run.reply(1)["code"], 0) << run.diag;
    EXPECT_EQ(run.data(2).at(0)[c.field], c.stored);
    // An empty `printed` requires that no conversion line appears for this or another field, so
    // good values must stay silent.
    if (*c.printed) EXPECT_NE(run.diag.find(c.printed), std::string::npos) << run.diag;
    else EXPECT_EQ(run.diag.find("转换失败"), std::string::npos) << run.diag;
  }
}

// Checks the whole line, with its reason and line end, where the table above looks only for its
// beginning.
TEST(StatesTest, TopicIdLineSaysItBecameZero) {
  ScratchDir d;
  json s = page_state("u1");
  s["ai_topic_id"] = "t";
  auto run = run_calls({init("state", d.path()), insert(json::array({s}))});
  EXPECT_NE(run.diag.find("ai_topic_id转换失败: not a decimal integer，赋值为0\n"), std::string::npos)
      << run.diag;
}

// Covers the three codes: 0 when no element failed, 1 when the text is not a JSON array, 2 when at
// least one element failed. An id already in the table counts under Exists and not as an error, so
// it leaves the code at 0.
TEST(StatesTest, InsertReplyTexts) {
  // Stored with other_uid before each case, so ids 41 and 42 and uids u1 and u2 are taken when the
  // tested text arrives.
  json with_id = page_state("u1");
  with_id["id"] = 41;
  json other_uid = page_state("u2");
  other_uid["id"] = 42;
  json no_theme = page_state("u3");
  no_theme.erase("theme");
  json wide = page_state("u4");
  // One more than 2147483647, the largest 32-bit signed value; the width is refused, not wrapped
  // or cut.
  wide["width"] = 2147483648LL;
  json text_width = page_state("u5");
  // Unlike the id-like fields, a width given as decimal text is not converted, and the element
  // fails.
  text_width["width"] = "10";
  struct Case {
    const char* name;
    std::string states;
    const char* msg;
    int code;
    size_t inserted;
  };
  // In "same_uid_refused" the element has no id, so it cannot count as existing; its uid is taken,
  // which makes it an error. In "unreadable_elements" the 7, the missing theme, the wide width and
  // the text width fail and u6 is stored: 5 in total, 1 ok, 4 errors.
  const Case cases[] = {
      {"empty", "[]", "Total Num: 0, Ok Num: 0, Err Num: 0, Exists Num: 0, Exists States: ", 0, 0},
      {"not_array", "{}", "", 1, 0},
      {"not_json", "[", "", 1, 0},
      {"stored_ids_listed", json::array({with_id, other_uid}).dump(),
       "Total Num: 2, Ok Num: 0, Err Num: 0, Exists Num: 2, Exists States: 41,42", 0, 0},
      {"same_uid_refused", json::array({page_state("u1")}).dump(),
       "Total Num: 1, Ok Num: 0, Err Num: 1, Exists Num: 0, Exists States: ", 2, 0},
      // Each unreadable element is an error and the batch goes on.
      {"unreadable_elements", json::array({7, no_theme, wide, text_width, page_state("u6")}).dump(),
       "Total Num: 5, Ok Num: 1, Err Num: 4, Exists Num: 0, Exists States: ", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    auto run = run_calls({init("state", d.path()), insert(json::array({with_id, other_uid})), insert_text(c.states)});
    EXPECT_EQ(run.reply(2)["code"], c.code) << run.diag;
    EXPECT_EQ(run.reply(2)["msg"], c.msg);
    // Only newly stored rows come back; elements that exist already or failed are not in the list.
    EXPECT_EQ(run.data(2).size(), c.inserted);
  }
}

TEST(StatesTest, UpdateRaisesRevheadAndStamps) {
  ScratchDir d;
  // Replies by index: 2 and 4 are the updates that change the row, 3 and 5 the reads after them, 6
  // matches nobody, 7 is not JSON, 8 has no condition and no values.
  auto run = run_calls({init("state", d.path()), insert(json::array({page_state("u1")})),
                        update(R"({"$and":{"uid":{"$eq":"u1"}},"$set":{"theme":"theme-Dark"}})"), all_states(),
                        update(R"({"$and":{"uid":{"$eq":"u1"}},"$set":{"revhead":9,"cur_note_id":"123"}})"), all_states(),
                        update(R"({"$and":{"uid":{"$eq":"nobody"}},"$set":{"theme":"x"}})"), update("nope"),
                        update("{}")});
  const json before = run.data(1).at(0), after = run.data(3).at(0), set = run.data(5).at(0);
  EXPECT_EQ(run.text(2), R"({"code":0,"msg":"","data":1})");
  EXPECT_EQ(after["theme"], "theme-Dark");
  // The update did not name revhead, so the store raised it from 0 to 1.
  EXPECT_EQ(after["revhead"], 1);
  // Not strictly greater, because insert and update can fall within the same tick of the clock.
  EXPECT_GE(after["updated_at"].get<int64_t>(), before["updated_at"].get<int64_t>());
  // A revhead named in $set is stored as given, 9, without the automatic step on top. A page that
  // sets the head itself relies on this.
  EXPECT_EQ(set["revhead"], 9);
  EXPECT_EQ(set["cur_note_id"], 123);
  // The same message covers two outcomes, and only `data` tells them apart: 0 when no row matched,
  // -1 for the empty object. Text that is not JSON gets code 1 and an empty list instead.
  EXPECT_EQ(run.text(6), R"({"code":0,"msg":"No state updated, please check log","data":0})");
  EXPECT_EQ(run.reply(7)["code"], 1);
  EXPECT_EQ(run.reply(7)["msg"].get<std::string>().rfind("Error ", 0), 0u);
  EXPECT_EQ(run.data(7), json::array());
  EXPECT_EQ(run.text(8), R"({"code":0,"msg":"No state updated, please check log","data":-1})");
}

// A filter without a condition deletes nothing, whatever it looks like.
TEST(StatesTest, DeleteAndCountReplyTexts) {
  struct Case {
    const char* name;
    Call call;
    const char* reply;
    int rows_after;
  };
  // For deletes, -1 means that the filter was refused and 0 that it ran and matched nothing, this
  // time with an empty message, unlike an update. Counting is laxer: "{}" is refused by delete but
  // counts every row, which the last call of each run also uses.
  const Case cases[] = {
      {"delete_empty_object", del("{}"), R"({"code":0,"msg":"No state deleted, please check log","data":-1})", 2},
      {"delete_not_json", del("{\"$and\":"), R"({"code":0,"msg":"No state deleted, please check log","data":-1})", 2},
      {"delete_empty_and", del(R"({"$and":{}})"), R"({"code":0,"msg":"No state deleted, please check log","data":-1})",
       2},
      {"delete_no_match", del(R"({"$or":{"uid":{"$eq":"nobody"}}})"), R"({"code":0,"msg":"","data":0})", 2},
      {"delete_one", del(R"({"$or":{"uid":{"$eq":"u1"}}})"), R"({"code":0,"msg":"","data":1})", 1},
      {"count_all", count("{}"), R"({"code":0,"msg":"","data":2})", 2},
      {"count_one", count(R"({"$and":{"uid":{"$eq":"u2"}}})"), R"({"code":0,"msg":"","data":1})", 2},
      {"count_not_json", count("nope"), R"({"code":0,"msg":"Count states error, please check log","data":-1})", 2},
      {"count_unknown_column", count(R"({"$and":{"nope":{"$eq":1}}})"),
       R"({"code":0,"msg":"Count states error, please check log","data":-1})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // The tested call is always reply 2, and the unfiltered count after it shows how many of the
    // two rows remain.
    auto run = run_calls(
        {init("state", d.path()), insert(json::array({page_state("u1"), page_state("u2")})), c.call, count("{}")});
    EXPECT_EQ(run.text(2), c.reply) << run.diag;
    EXPECT_EQ(run.data(3), c.rows_after);
  }
}

TEST(StatesTest, FindPagesSortsAndRefusesUnreadableFilters) {
  ScratchDir d;
  // Pages count from 0. Sorted downwards the uids are u3, u2, u1, so page 1 with one row per page
  // holds u2.
  auto run = run_calls({init("state", d.path()),
                        insert(json::array({page_state("u1"), page_state("u2"), page_state("u3")})),
                        find("find_states", R"({"$sort":[{"uid":"$desc"}]})", 1, 1), find("find_states", "nope")});
  ASSERT_EQ(run.data(2).size(), 1u);
  EXPECT_EQ(run.data(2)[0]["uid"], "u2");
  // An unreadable filter still answers with code 0 and an empty list, as an ordinary search
  // without matches would; only the message shows the failure.
  EXPECT_EQ(run.reply(3)["code"], 0);
  EXPECT_EQ(run.data(3), json::array());
  EXPECT_NE(run.reply(3)["msg"], "");
}

// ---- the page's state write: two updates in one transaction -----------------

std::string set_of(const std::string& uid, const json& set) {
  // The pair and the joint call both build their filters here, so each side of the comparison gets
  // identical text.
  return json{{"$and", {{"uid", {{"$eq", uid}}}}}, {"$set", set}}.dump();
}

// What two update_states leave, the second sent only when the first changed
// a row (as the page sends them), against one update_states_together: the
// same reply and the same stored row, revision head included.
TEST(StatesTogether, StoresWhatTwoUpdatesInARowStore) {
  struct Case {
    const char* name;
    std::string first, then;
  };
  // When neither update names revhead, each raises it, so the joint call must end at 2, not 1.
  // When the second names it, the given 7 must stand. The remaining cases stop at the first update
  // or fail in the second.
  const Case cases[] = {
      {"both_groups_each_raising_the_head", set_of("u1", {{"width", 800}, {"divide_mode", false}}),
       set_of("u1", {{"nav_type", "notebook"}, {"nav_notebook_id", "7318829412520001536"}, {"nav_sort_by", "created_at"}})},
      {"second_names_the_head", set_of("u1", {{"width", 800}}),
       set_of("u1", {{"nav_searching_key", "kestrel"}, {"revhead", 7}, {"rev_offline", 7}})},
      {"first_matches_no_row", set_of("nobody", {{"width", 800}}), set_of("u1", {{"nav_type", "star"}})},
      {"first_not_json", "{", set_of("u1", {{"nav_type", "star"}})},
      {"second_not_json", set_of("u1", {{"width", 800}}), "{"},
      {"second_matches_no_row", set_of("u1", {{"width", 800}}), set_of("nobody", {{"nav_type", "star"}})},
      {"second_fails", set_of("u1", {{"width", 800}}), set_of("u1", {{"no_such_column", 1}})},
  };
  // The row of u1 after `calls`, on a fresh store holding the page's state.
  const auto after = [](std::vector<Call> calls) {
    ScratchDir d;
    calls.insert(calls.begin(), {init("state", d.path()), insert(json::array({page_state("u1")}))});
    calls.push_back(all_states());
    return run_calls(calls);
  };
  // The rows come from separate runs, so they are compared in their masked form.
  const auto row = [](const accounts_test::Run& run) { return json::parse(masked(run.last()))["data"]; };
  // With no calls of its own, this run gives the row as the insert leaves it, the state a rollback
  // has to restore.
  const json untouched = row(after({}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind of `data` is tested before its value: a refused update can answer with a list, and
    // the JSON library orders values of different kinds by kind, so an empty list would count as
    // greater than 0.
    const auto changed = [](const json& reply) {
      return reply["code"] == 0 && reply["data"].is_number_integer() && reply["data"] > 0;
    };
    // The first update runs alone in a throwaway store, just to learn whether the page would go on
    // to send the second.
    const bool sends_second = changed(after({update(c.first)}).reply(2));
    auto pair = after(sends_second ? std::vector<Call>{update(c.first), update(c.then)} : std::vector<Call>{update(c.first)});
    auto together = after({update_together(c.first, c.then)});
    // The last reply is the added read, so the one before it belongs to the last update sent: the
    // second if it was sent, else the first.
    const json last = pair.reply(pair.replies.size() - 2);
    // Here the two ways differ on purpose. Sent separately, the first update would stay and leave
    // width 800; the joint call must restore the whole row, while still reporting the second
    // update's `data`.
    if (sends_second && !changed(last)) {
      // The second did not store: the first is taken back with it.
      EXPECT_EQ(together.reply(2)["data"], last["data"]) << together.diag;
      EXPECT_EQ(row(together), untouched);
      continue;
    }
    // Also covers a first update that changed nothing: the joint call must answer with the first
    // one's reply and leave the second out.
    EXPECT_EQ(together.reply(2), last) << together.diag;
    EXPECT_EQ(row(together), row(pair));
  }
}

// width|nav_type|revhead of u1's row as the next start reads the file (a hot
// journal is rolled back).
std::string stored_state(const std::string& dir) {
  // Failures are returned as text, so they cannot equal an expected row and the failed comparison
  // prints the reason.
  auto db = bv::open_database(dir, true);
  if (!db) return "not opened: " + db.error();
  // One column from each update and the head that both raise, so a half-done write is visible:
  // 800|latest|1 would mean that only the first was kept.
  auto st = bv::Stmt::prepare(**db, "SELECT width || '|' || nav_type || '|' || revhead FROM state WHERE uid = 'u1'");
  if (!st) return "not read: " + st.error();
  auto step = st->step();
  return step && *step ? st->col_text(0) : "no row";
}

TEST(StatesTogether, AKillAtAnyWriteLeavesBothUpdatesOrNeither) {
  // Seeded once and then copied for each attempt, so every kill starts from the same bytes.
  ScratchDir seeded;
  const auto line = [](const Call& c) { return bvtest::ipc_line(c.cmd, c.args).dump(); };
  const std::string open = line(init("state", seeded.path()));
  ASSERT_EQ(bvtest::run_ipc({open, line(insert(json::array({page_state("u1")})))}).size(), 2u);
  const std::string untouched = stored_state(seeded.path());
  // Both outcomes accepted below are told apart by this text, so the seed must be known before the
  // first kill.
  ASSERT_EQ(untouched, "0|latest|0");
  const std::string write = line(
      update_together(set_of("u1", {{"width", 800}}), set_of("u1", {{"nav_type", "star"}, {"last_is_nav", true}})));
  bool finished = false;
  // The kill moves one write later each round until the run survives, so the number of writes need
  // not be known. The limit of 100 ends the loop if that never happens, and the check after it
  // then fails.
  for (int at = 1; at <= 100 && !finished; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    ScratchDir d;
    std::filesystem::copy_file(std::filesystem::path(seeded.path()) / bv::kMainFileName,
                               std::filesystem::path(d.path()) / bv::kMainFileName);
    // The store must be opened in the new folder, so this line is built again; only the write line
    // can be reused. The kill applies to the whole child process and may strike during the opening
    // too.
    const std::vector<std::string> run = {line(init("state", d.path())), write};
    auto out = bvtest::run_ipc(run, {std::string("LD_PRELOAD=") + BVTEST_IO_FAULTS, "BVTEST_IO=kill:" + std::to_string(at)});
    // A killed process answers fewer lines than it was sent, so a full set of replies means that
    // it ran to the end.
    finished = out.size() == run.size();
    const std::string now = stored_state(d.path());
    // The head goes 0, 1, 2 over the two updates. A killed run may show the new row as well,
    // because the kill can come after the commit but before the reply; anything between the two
    // states is an error.
    if (finished) EXPECT_EQ(now, "800|star|2") << out.back();
    else EXPECT_TRUE(now == untouched || now == "800|star|2") << now;
  }
  EXPECT_TRUE(finished) << "the write never ran to its end";
}

}  // namespace

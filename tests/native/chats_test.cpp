// The chat store, through the dispatcher.
#include <gtest/gtest.h>

#include "accounts_harness.h"

using accounts_test::Call;
using accounts_test::find;
using accounts_test::init;
using accounts_test::masked;
using accounts_test::run_calls;
using accounts_test::text_call;
using bv::json;
using bvtest::ScratchDir;

namespace {

// The filter goes in as text, and for an update it carries both the condition and the "$set" part.
Call insert(const std::string& chats) { return text_call("insert_chats", "chatsJson", chats); }
Call update(const std::string& f) { return text_call("update_chats", "filterWithSet", f); }
Call del(const std::string& f) { return text_call("delete_chats", "filter", f); }
Call count(const std::string& f) { return text_call("count_chats", "filter", f); }

// Chats 5, 7 (owner 3) and 9 (owner 4) are stored before every case.
const char* kStored =
    R"([{"id":5,"uid":3,"rank":0,"navType":"a"},{"id":7,"uid":3,"rank":1,"navType":"b"},{"id":9,"uid":4,"rank":2,"navType":"c"}])";

TEST(ChatsTest, InsertReplyTexts) {
  struct Case {
    const char* name;
    const char* chats;
    const char* reply;  // masked, ids kept
  };
  // Rank is kept as a signed 32-bit number: 4294967296 is 2^32 and becomes 0, while 4294967295 has
  // all 32 low bits set and becomes -1. An id repeated within one batch counts as existing, not as
  // an error, and the first element's label "x" stays. In "unreadable_elements" the bare number,
  // the text id, the text uid, the missing navType and the fractional rank make five errors; a
  // label does not stand in for navType.
  const Case cases[] = {
      {"empty", "[]",
       R"({"code":0,"msg":"Total Num: 0, Ok Num: 0, Err Num: 0, Exists Num: 0, Exists States: ","data":[]})"},
      {"not_array", R"({"id":1})", R"({"code":1,"msg":"","data":[]})"},
      {"not_json", "x", R"({"code":1,"msg":"","data":[]})"},
      {"stored_listed_without_their_fields", R"([{"id":5},{"id":7},{"id":9}])",
       R"({"code":0,"msg":"Total Num: 3, Ok Num: 0, Err Num: 0, Exists Num: 3, Exists States: 5,7,9","data":[]})"},
      {"same_new_id_twice", R"([{"id":11,"uid":1,"rank":0,"navType":"x"},{"id":11,"uid":1,"rank":0,"navType":"y"}])",
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 1, Err Num: 0, Exists Num: 1, Exists States: 11","data":[{"id":11,"uid":1,"rank":0,"label":"x","updated_at":"<t>","created_at":"<t>"}]})"},
      {"zero_and_negative_ids_kept", R"([{"id":0,"uid":1,"rank":0,"navType":"x"},{"id":-3,"uid":1,"rank":0,"navType":"y"}])",
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 2, Err Num: 0, Exists Num: 0, Exists States: ","data":[{"id":0,"uid":1,"rank":0,"label":"x","updated_at":"<t>","created_at":"<t>"},{"id":-3,"uid":1,"rank":0,"label":"y","updated_at":"<t>","created_at":"<t>"}]})"},
      {"rank_keeps_low_32_bits", R"([{"id":12,"uid":1,"rank":4294967296,"navType":"x"},{"id":13,"uid":1,"rank":4294967295,"navType":"y"}])",
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 2, Err Num: 0, Exists Num: 0, Exists States: ","data":[{"id":12,"uid":1,"rank":0,"label":"x","updated_at":"<t>","created_at":"<t>"},{"id":13,"uid":1,"rank":-1,"label":"y","updated_at":"<t>","created_at":"<t>"}]})"},
      {"label_comes_from_navType", R"([{"id":14,"uid":1,"rank":0,"navType":"n","label":"l","updated_at":1}])",
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0, Exists Num: 0, Exists States: ","data":[{"id":14,"uid":1,"rank":0,"label":"n","updated_at":"<t>","created_at":"<t>"}]})"},
      // Each unreadable element is an error and the batch goes on.
      {"unreadable_elements",
       R"([1,{"id":"15","uid":1,"rank":0,"navType":"x"},{"id":15,"uid":"1","rank":0,"navType":"x"},{"id":15,"uid":1,"rank":0,"label":"x"},{"id":15,"uid":1,"rank":0.5,"navType":"x"},{"id":15,"uid":1,"rank":0,"navType":"x"}])",
       R"({"code":2,"msg":"Total Num: 6, Ok Num: 1, Err Num: 5, Exists Num: 0, Exists States: ","data":[{"id":15,"uid":1,"rank":0,"label":"x","updated_at":"<t>","created_at":"<t>"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // A new folder for each case keeps ids such as 15 unused until the case inserts them.
    auto run = run_calls({init("chat", d.path()), insert(kStored), insert(c.chats)});
    // Times differ from run to run and are masked, but the ids are compared, because the store
    // must keep those the caller gave, including 0 and -3.
    EXPECT_EQ(masked(run.text(2), true), c.reply) << run.diag;
  }
}

TEST(ChatsTest, UpdateDeleteCountReplyTexts) {
  struct Case {
    const char* name;
    Call call;
    const char* reply;
    int rows_after;
  };
  // Owner 3 has two of the three chats, so updating or deleting by that owner reports 2, and the
  // deletion leaves 1. An empty object is refused for update and delete, which keeps a filter
  // without a condition from touching the whole table, yet it is accepted for counting.
  const Case cases[] = {
      {"update_owner", update(R"({"$and":{"uid":{"$eq":3}},"$set":{"label":"z"}})"), R"({"code":0,"msg":"","data":2})", 3},
      {"update_no_match", update(R"({"$and":{"uid":{"$eq":8}},"$set":{"label":"z"}})"), R"({"code":0,"msg":"","data":0})", 3},
      {"update_empty_object", update("{}"), R"({"code":0,"msg":"No chat updated, please check log","data":-1})", 3},
      {"update_not_json", update("nope"), R"({"code":0,"msg":"No chat updated, please check log","data":-1})", 3},
      {"delete_owner", del(R"({"$and":{"uid":{"$eq":3}}})"), R"({"code":0,"msg":"","data":2})", 1},
      {"delete_empty_object", del("{}"), R"({"code":0,"msg":"No chats deleted, please check log","data":-1})", 3},
      {"delete_not_json", del("nope"), R"({"code":0,"msg":"No chats deleted, please check log","data":-1})", 3},
      {"count_all", count("{}"), R"({"code":0,"msg":"","data":3})", 3},
      {"count_owner", count(R"({"$and":{"uid":{"$eq":3}}})"), R"({"code":0,"msg":"","data":2})", 3},
      {"count_not_json", count("nope"), R"({"code":0,"msg":"Count chats error, please check log","data":-1})", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // The closing count runs in the same process after the case's call, so reply 3 reflects its
    // effect.
    auto run = run_calls({init("chat", d.path()), insert(kStored), c.call, count("{}")});
    // The whole reply text is compared, so a change in wording or key order fails here too.
    EXPECT_EQ(run.text(2), c.reply) << run.diag;
    EXPECT_EQ(run.data(3), c.rows_after);
  }
}

TEST(ChatsTest, UpdateStampsAndFindReturnsIntegers) {
  ScratchDir d;
  // Sorting by id with page 0 of size 1 returns the smallest id, chat 5, which is the one the
  // update changes.
  auto run = run_calls({init("chat", d.path()), insert(kStored), update(R"({"$and":{"id":{"$eq":5}},"$set":{"rank":4}})"),
                        find("find_chats", R"({"$sort":[{"id":"$asc"}]})", 0, 1)});
  // The insert reply lists the stored rows in input order, so its first row is chat 5 before the
  // update. Both sides therefore describe the same chat.
  json before = run.data(1).at(0), after = run.data(3).at(0);
  EXPECT_EQ(after["uid"], 3);
  EXPECT_EQ(after["rank"], 4);
  // Equality is allowed because the insert and the update can fall within the same clock tick.
  EXPECT_GE(after["updated_at"].get<int64_t>(), before["updated_at"].get<int64_t>());
  // An update must leave the creation time alone.
  EXPECT_EQ(after["created_at"], before["created_at"]);
}

}  // namespace

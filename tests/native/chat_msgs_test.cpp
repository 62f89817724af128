// The chat message store, through the dispatcher.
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

// These helpers only build a call from a command name, the argument's name and its text. The text
// goes in as given, which lets a case send something that is not JSON.
Call insert(const std::string& msgs) { return text_call("insert_chat_msgs", "chatMsgsJson", msgs); }
Call update(const std::string& f) { return text_call("update_chat_msgs", "filterWithSet", f); }
Call del(const std::string& f) { return text_call("delete_chat_msgs", "filter", f); }
Call count(const std::string& f) { return text_call("count_chat_msgs", "filter", f); }

// Both messages have uid 3 but different cids, so a filter on cid 10 matches one row and a filter
// on uid 3 matches two.
const char* kStored = R"([{"id":1,"uid":3,"cid":10,"msg":"hi"},{"id":2,"uid":3,"cid":11,"msg":"yo"}])";

TEST(ChatMsgsTest, InsertReplyTexts) {
  struct Case {
    const char* name;
    const char* msgs;
    const char* reply;  // masked, ids kept
  };
  // Code 0 covers messages that already exist, 1 means the text was not an array, and 2 means some
  // elements failed. In "stored_listed" the elements carry nothing but an id, so a stored id must
  // be recognised before the other fields are required. In "unreadable_elements" null, a missing
  // id, a missing cid and a numeric msg make four errors, and the fifth element is stored: 5 = 1 +
  // 4 + 0.
  const Case cases[] = {
      {"empty", "[]",
       R"({"code":0,"msg":"Total Num: 0, Ok Num: 0, Err Num: 0, Exists Num: 0, Exists ChatMsgs: ","data":[]})"},
      {"not_array", "{}", R"({"code":1,"msg":"","data":[]})"},
      {"same_message_again", R"([{"id":1,"uid":3,"cid":10,"msg":"hi"}])",
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 0, Err Num: 0, Exists Num: 1, Exists ChatMsgs: 1","data":[]})"},
      {"stored_listed", R"([{"id":1},{"id":2}])",
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 0, Err Num: 0, Exists Num: 2, Exists ChatMsgs: 1,2","data":[]})"},
      {"new_one", R"([{"id":3,"uid":3,"cid":10,"msg":"ok","updated_at":1}])",
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0, Exists Num: 0, Exists ChatMsgs: ","data":[{"id":3,"uid":3,"cid":10,"msg":"ok","updated_at":"<t>","created_at":"<t>"}]})"},
      // Each unreadable element is an error and the batch goes on.
      {"unreadable_elements",
       R"([null,{"uid":3,"cid":10,"msg":"x"},{"id":4,"uid":3,"msg":"x"},{"id":4,"uid":3,"cid":10,"msg":5},{"id":4,"uid":3,"cid":10,"msg":"x"}])",
       R"({"code":2,"msg":"Total Num: 5, Ok Num: 1, Err Num: 4, Exists Num: 0, Exists ChatMsgs: ","data":[{"id":4,"uid":3,"cid":10,"msg":"x","updated_at":"<t>","created_at":"<t>"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // Reply 0 answers the creation and reply 1 the seeding, so the case's own insert is reply 2.
    auto run = run_calls({init("chat_msg", d.path()), insert(kStored), insert(c.msgs)});
    EXPECT_EQ(masked(run.text(2), true), c.reply) << run.diag;
  }
}

TEST(ChatMsgsTest, UpdateDeleteCountReplyTexts) {
  struct Case {
    const char* name;
    Call call;
    const char* reply;
    int rows_after;
  };
  // A refused filter still answers with code 0; data is -1 and msg holds the text. A valid filter
  // that matches nothing gives 0 instead. The empty object counts both rows but is refused for
  // deletion.
  const Case cases[] = {
      {"update_one", update(R"({"$and":{"cid":{"$eq":10}},"$set":{"msg":"z"}})"), R"({"code":0,"msg":"","data":1})", 2},
      {"update_no_match", update(R"({"$and":{"cid":{"$eq":99}},"$set":{"msg":"z"}})"), R"({"code":0,"msg":"","data":0})", 2},
      {"update_not_json", update("nope"), R"({"code":0,"msg":"No chat_msg updated, please check log","data":-1})", 2},
      {"delete_one", del(R"({"$or":{"id":{"$in":[2]}}})"), R"({"code":0,"msg":"","data":1})", 1},
      {"delete_empty_object", del("{}"), R"({"code":0,"msg":"No chat_msgs deleted, please check log","data":-1})", 2},
      {"delete_not_json", del("nope"), R"({"code":0,"msg":"No chat_msgs deleted, please check log","data":-1})", 2},
      {"count_all", count("{}"), R"({"code":0,"msg":"","data":2})", 2},
      {"count_not_json", count("nope"), R"({"code":0,"msg":"Count chat_msgs error, please check log","data":-1})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    auto run = run_calls({init("chat_msg", d.path()), insert(kStored), c.call, count("{}")});
    EXPECT_EQ(run.text(2), c.reply) << run.diag;
    // The count after the case's call shows what really remains, so a refused delete must leave
    // both rows.
    EXPECT_EQ(run.data(3), c.rows_after);
  }
}

TEST(ChatMsgsTest, FindRefusesAColumnTheTableLacks) {
  ScratchDir d;
  // The second find follows the refused one in the same run, so it also shows that the store still
  // answers. Page 0 of size 1 cuts its two matches down to one.
  auto run = run_calls({init("chat_msg", d.path()), insert(kStored), find("find_chat_msgs", R"({"$and":{"nope":{"$eq":1}}})"),
                        find("find_chat_msgs", R"({"$and":{"uid":{"$eq":3}}})", 0, 1)});
  EXPECT_EQ(run.reply(2)["code"], 0);
  EXPECT_EQ(run.data(2), json::array());
  EXPECT_NE(run.reply(2)["msg"], "");
  // This stops the test before an empty array is indexed below.
  ASSERT_EQ(run.data(3).size(), 1u);
  EXPECT_EQ(run.data(3)[0]["msg"], "hi");
}

}  // namespace

// The profile store, through the dispatcher.
#include <gtest/gtest.h>

#include "accounts_harness.h"
#include "models/snowflake.h"
#include "models/user_metas.h"

using accounts_test::Call;
using accounts_test::find;
using accounts_test::init;
using accounts_test::masked;
using accounts_test::run_calls;
using accounts_test::text_call;
using bv::json;
using bvtest::ScratchDir;

namespace {

// The profile the page stores at the first local sign-in.
json page_profile(const std::string& uid) {
  // Leaves out id, the revision pair and the time stamps; the insert replies below show the store
  // filling them in, with revhead 0 and rev_offline -1.
  return {{"uid", uid},           {"fullname", "local-user"}, {"avatar", ""},          {"mobile", ""},
          {"alipay_username", ""}, {"alipay_userid", ""},      {"wechat_username", ""}, {"wechat_userid", ""}};
}

Call insert(const json& metas) { return text_call("insert_user_metas", "userMetasJson", metas.dump()); }
// Takes the argument as raw text, for payloads that are not a list or not JSON at all.
Call insert_text(const std::string& metas) { return text_call("insert_user_metas", "userMetasJson", metas); }
// The argument holds both the condition and the "$set" values in one object.
Call update(const std::string& f) { return text_call("update_user_metas", "filterWithSet", f); }
Call del(const std::string& f) { return text_call("delete_user_metas", "filter", f); }
Call all_metas() { return find("find_user_metas", "{}"); }

TEST(UserMetasTest, NewRecordInColumnOrder) {
  // With false the record keeps id 0; with true, as further down, it gets a generated snowflake
  // id.
  json m = bv::new_user_meta(false);
  // Comparing the text and not the parsed values also pins the order of the columns. The record is
  // wrapped in a reply because masked() works on a whole reply, where it replaces the changing
  // time stamps.
  EXPECT_EQ(masked(json{{"code", 0}, {"msg", ""}, {"data", json::array({m})}}.dump(), true),
            R"({"code":0,"msg":"","data":[{"id":0,"uid":"","avatar":"","fullname":"","mobile":"","alipay_username":"","alipay_userid":"","wechat_username":"","wechat_userid":"","revhead":0,"rev_offline":-1,"updated_at":"<t>","created_at":"<t>"}]})");
  EXPECT_EQ(m["updated_at"], m["created_at"]);
  // The two ids are made one after the other, and the later one must be larger.
  const int64_t a = bv::new_user_meta(true)["id"].get<int64_t>(), b = bv::new_user_meta(true)["id"].get<int64_t>();
  EXPECT_LT(a, b);
  EXPECT_EQ(bv::decode_snowflake(a).worker_id, 1);
}

TEST(UserMetasTest, InsertReplyTexts) {
  json no_avatar = page_profile("u2");
  no_avatar.erase("avatar");
  // This record is inserted before each case, so its id 77 and uid "u1" are what the cases collide
  // with.
  json stored = page_profile("u1");
  stored["id"] = 77;
  stored["revhead"] = 4;
  stored["rev_offline"] = 4;
  json missing_mobile = page_profile("u3");
  missing_mobile.erase("mobile");
  json bad_avatar = page_profile("u4");
  bad_avatar["avatar"] = 5;
  json text_revhead = page_profile("u5");
  text_revhead["revhead"] = "1";
  json bad_id = page_profile("u6");
  bad_id["id"] = "x";
  struct Case {
    const char* name;
    json metas;
    const char* reply;  // masked
  };
  // Total is the sum of the other three counts: the last case has 6 = 1 stored + 5 unreadable + 0
  // existing. A known id counts as existing, is listed once per occurrence and keeps code 0, while
  // a known uid under a new id is an error and gives code 2. Bad elements do not stop the good one
  // after them, and data lists only newly stored records.
  const Case cases[] = {
      {"empty", json::array(),
       R"({"code":0,"msg":"Total Num: 0, Ok Num: 0, Err Num: 0, Exists Num: 0, Exists UserMetas: ","data":[]})"},
      {"without_avatar", json::array({no_avatar}),
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0, Exists Num: 0, Exists UserMetas: ","data":[{"id":"<id>","uid":"u2","avatar":"","fullname":"local-user","mobile":"","alipay_username":"","alipay_userid":"","wechat_username":"","wechat_userid":"","revhead":0,"rev_offline":-1,"updated_at":"<t>","created_at":"<t>"}]})"},
      {"stored_id_listed", json::array({stored, stored}),
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 0, Err Num: 0, Exists Num: 2, Exists UserMetas: 77,77","data":[]})"},
      {"same_uid_refused", json::array({page_profile("u1")}),
       R"({"code":2,"msg":"Total Num: 1, Ok Num: 0, Err Num: 1, Exists Num: 0, Exists UserMetas: ","data":[]})"},
      {"unreadable_elements", json::array({"x", missing_mobile, bad_avatar, text_revhead, bad_id, page_profile("u7")}),
       R"({"code":2,"msg":"Total Num: 6, Ok Num: 1, Err Num: 5, Exists Num: 0, Exists UserMetas: ","data":[{"id":"<id>","uid":"u7","avatar":"","fullname":"local-user","mobile":"","alipay_username":"","alipay_userid":"","wechat_username":"","wechat_userid":"","revhead":0,"rev_offline":-1,"updated_at":"<t>","created_at":"<t>"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // Replies are numbered by call: 0 is the table's creation, 1 the stored record, 2 the case
    // itself. A new folder per case keeps ids and uids from carrying over.
    auto run = run_calls({init("user_meta", d.path()), insert(json::array({stored})), insert(c.metas)});
    EXPECT_EQ(masked(run.text(2)), c.reply) << run.diag;
  }
  ScratchDir d;
  // An object in place of a list and a broken text are both refused as a whole, with code 1 and no
  // counts.
  auto run = run_calls({init("user_meta", d.path()), insert_text("{}"), insert_text("[")});
  EXPECT_EQ(run.text(1), R"({"code":1,"msg":"","data":[]})");
  EXPECT_EQ(run.text(2), R"({"code":1,"msg":"","data":[]})");
}

TEST(UserMetasTest, GivenIdAndRevisionPairAreKept) {
  ScratchDir d;
  json m = page_profile("u1");
  // An id written as a text of digits is accepted and stored as a number, unlike the "x" refused
  // above. The value is too large for a double to hold every neighbouring integer, so it must stay
  // an integer all the way.
  m["id"] = "7318829412520001536";
  m["revhead"] = 5;
  m["rev_offline"] = 5;
  auto run = run_calls({init("user_meta", d.path()), insert(json::array({m})), all_metas()});
  json got = run.data(2).at(0);
  EXPECT_EQ(got["id"], 7318829412520001536);
  EXPECT_EQ(got["revhead"], 5);
  EXPECT_EQ(got["rev_offline"], 5);
  // The insert reply must show the record exactly as a later find returns it.
  EXPECT_EQ(run.data(1).at(0), got);
}

TEST(UserMetasTest, ReconciliationWriteKeepsTheGivenRevhead) {
  ScratchDir d;
  // The two updates differ in one point: the first sets revhead itself, the second does not. Calls
  // 3 and 5 read the row after each of them.
  auto run = run_calls(
      {init("user_meta", d.path()), insert(json::array({page_profile("u1")})),
       update(R"({"$and":{"uid":{"$eq":"u1"}},"$set":{"avatar":"data:image/png;base64,AA","fullname":"Ann","mobile":"1","alipay_username":"a","alipay_userid":"b","wechat_username":"c","wechat_userid":"d","revhead":12,"rev_offline":12}})"),
       all_metas(), update(R"({"$and":{"uid":{"$eq":"u1"}},"$set":{"fullname":"Bo"}})"), all_metas()});
  EXPECT_EQ(run.text(2), R"({"code":0,"msg":"","data":1})");
  json got = run.data(3).at(0);
  // A given revhead is stored as it is, 12 and not 13.
  EXPECT_EQ(got["revhead"], 12);
  EXPECT_EQ(got["rev_offline"], 12);
  EXPECT_EQ(got["fullname"], "Ann");
  // Not strictly greater, because the insert and the update can fall on the same clock value.
  EXPECT_GE(got["updated_at"].get<int64_t>(), run.data(1).at(0)["updated_at"].get<int64_t>());
  // Without a revhead in "$set" the store counts up by itself: 12 becomes 13.
  EXPECT_EQ(run.data(5).at(0)["revhead"], 13);
}

TEST(UserMetasTest, UpdateDeleteReplyTexts) {
  struct Case {
    const char* name;
    Call call;
    const char* reply;
    size_t rows_after;
  };
  // In data, 0 means that the statement ran and matched no row, while -1 means that the filter was
  // refused. An empty or unreadable filter must be refused and not read as "every row", which is
  // why both rows are still there afterwards.
  const Case cases[] = {
      {"update_no_match", update(R"({"$and":{"uid":{"$eq":"zz"}},"$set":{"fullname":"x"}})"),
       R"({"code":0,"msg":"No user_meta updated, please check log","data":0})", 2},
      {"update_empty_object", update("{}"), R"({"code":0,"msg":"No user_meta updated, please check log","data":-1})",
       2},
      {"delete_no_match", del(R"({"$or":{"uid":{"$eq":"zz"}}})"), R"({"code":0,"msg":"","data":0})", 2},
      {"delete_one", del(R"({"$or":{"uid":{"$eq":"u1"}}})"), R"({"code":0,"msg":"","data":1})", 1},
      {"delete_empty_object_deletes_nothing", del("{}"),
       R"({"code":0,"msg":"No user_meta deleted, please check log","data":-1})", 2},
      {"delete_not_json_deletes_nothing", del("}"),
       R"({"code":0,"msg":"No user_meta deleted, please check log","data":-1})", 2},
      {"delete_refused_deletes_nothing", del(R"({"$or":{"uid":{"$like":3}}})"),
       R"({"code":0,"msg":"No user_meta deleted, please check log","data":-1})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    auto run = run_calls(
        {init("user_meta", d.path()), insert(json::array({page_profile("u1"), page_profile("u2")})), c.call, all_metas()});
    EXPECT_EQ(run.text(2), c.reply) << run.diag;
    // Counts the rows left of the two inserted, so a reply that claims one thing while the table
    // shows another is caught.
    EXPECT_EQ(run.data(3).size(), c.rows_after);
  }
  ScratchDir d;
  // An update whose argument is not JSON gives code 1, an "Error " message and an empty list,
  // whereas the unreadable delete above keeps code 0 and answers -1.
  auto run = run_calls({init("user_meta", d.path()), update("nope")});
  EXPECT_EQ(run.reply(1)["code"], 1);
  EXPECT_EQ(run.reply(1)["msg"].get<std::string>().rfind("Error ", 0), 0u) << run.text(1);
  EXPECT_EQ(run.data(1), json::array());
}

TEST(UserMetasTest, FindTheAccountsProfile) {
  ScratchDir d;
  auto run = run_calls({init("user_meta", d.path()), insert(json::array({page_profile("u1"), page_profile("u2")})),
                        find("find_user_metas", R"({"$and":{"uid":{"$eq":"u2"}}})", 0, 1),
                        find("find_user_metas", "nope")});
  // Fatal on purpose: the next line indexes the first row, which must exist.
  ASSERT_EQ(run.data(2).size(), 1u);
  EXPECT_EQ(run.data(2)[0]["uid"], "u2");
  // An unreadable filter gives an empty list and no rows of other accounts; the reason is found in
  // msg.
  EXPECT_EQ(run.data(3), json::array());
  EXPECT_NE(run.reply(3)["msg"], "");
}

}  // namespace

// The user store and the local anonymous sign-in, through the dispatcher.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "accounts_harness.h"
#include "models/snowflake.h"
#include "models/users.h"
#include "models/utils.h"

using accounts_test::Call;
using accounts_test::find;
using accounts_test::init;
using accounts_test::masked;
using accounts_test::run_calls;
using accounts_test::text_call;
using bv::json;
using bvtest::ScratchDir;

namespace {

// Runs lists of calls against a user store in a scratch directory and checks the replies, mostly
// as exact text. In the dispatcher tests call 0 is init, and the reply with index i belongs to
// call i, so inserting a call into a list shifts the indexes checked below it. Ids and times
// differ from run to run, so full replies that hold them are masked first. The tests at the end
// skip the dispatcher: they run the sign-in on their own connection and make a chosen update fail,
// to show what each failure leaves stored.
Call insert(const std::string& users) { return text_call("insert_users", "usersJson", users); }
Call update(const std::string& f) { return text_call("update_users", "filterWithSet", f); }
Call del(const std::string& f) { return text_call("delete_users", "filter", f); }
Call count(const std::string& f) { return text_call("count_users", "filter", f); }
Call all_users() { return find("find_users", "{}"); }
const Call kLogin{"login_local_anon", json::object()};

// The order matters: tests that index into results expect a@x at 0 and b@x at 1. One user is
// active and one is not, so a filter on active matches exactly one row.
const char* kTwoUsers =
    R"([{"identity":"a@x","identity_type":"email","active":true},{"identity":"b@x","identity_type":"email","active":false}])";

// The second init meets the store the first one made and must give the same reply, so setting up
// an existing store is not an error.
TEST(UsersTest, InitAnswersAnEmptyObjectAndRunsTwice) {
  ScratchDir d;
  auto run = run_calls({init("user", d.path()), init("user", d.path())});
  EXPECT_EQ(run.text(0), R"({"code":0,"msg":"","data":{}})");
  EXPECT_EQ(run.text(1), R"({"code":0,"msg":"","data":{}})");
}

TEST(UsersTest, InsertReplyTexts) {
  struct Case {
    const char* name;
    const char* seed;  // stored first, or nullptr
    const char* users;
    const char* reply;  // masked
  };
  // The code follows the kind of failure. Input that is not a JSON array gives 1 with an empty msg
  // and no counts. An array with at least one refused element gives 2, even when others were
  // stored. Identities that already exist are counted apart and leave the code at 0. The data
  // holds just the rows this call added, so two known users give an empty array.
  const Case cases[] = {
      {"empty_array", nullptr, "[]",
       R"({"code":0,"msg":"Total Num: 0, Ok Num: 0, Err Num: 0, Exists Num: 0, Exists Usernames: ","data":[]})"},
      {"object_not_array", nullptr, R"({"identity":"a@x"})", R"({"code":1,"msg":"","data":[]})"},
      {"not_json", nullptr, "[{", R"({"code":1,"msg":"","data":[]})"},
      {"same_twice_in_one_call", nullptr,
       R"([{"identity":"a@x","identity_type":"email","active":true},{"identity":"a@x","identity_type":"email","active":true}])",
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 1, Err Num: 0, Exists Num: 1, Exists Usernames: a@x","data":[{"id":"<id>","identity":"a@x","identity_type":"email","login_t":"","activate_t":"","last_login_at":"<t>","login_try_cnt":0,"revhead":0,"updated_at":"<t>","created_at":"<t>","active":true}]})"},
      {"two_stored_listed_with_one_comma", kTwoUsers,
       R"([{"identity":"a@x","identity_type":"email"},{"identity":"b@x","identity_type":"email"}])",
       R"({"code":0,"msg":"Total Num: 2, Ok Num: 0, Err Num: 0, Exists Num: 2, Exists Usernames: a@x,b@x","data":[]})"},
      {"stored_identity_other_type_refused", kTwoUsers,
       R"([{"identity":"a@x","identity_type":"wechat","active":true}])",
       R"({"code":2,"msg":"Total Num: 1, Ok Num: 0, Err Num: 1, Exists Num: 0, Exists Usernames: ","data":[]})"},
      {"own_fields_ignored", nullptr,
       R"([{"identity":"c@x","identity_type":"email","active":false,"login_t":"tok","id":5,"revhead":9,"login_try_cnt":3,"activate_t":"z","updated_at":1,"created_at":1}])",
       R"({"code":0,"msg":"Total Num: 1, Ok Num: 1, Err Num: 0, Exists Num: 0, Exists Usernames: ","data":[{"id":"<id>","identity":"c@x","identity_type":"email","login_t":"tok","activate_t":"","last_login_at":"<t>","login_try_cnt":0,"revhead":0,"updated_at":"<t>","created_at":"<t>","active":false}]})"},
      // Every unreadable element is an error; the good last one still goes in.
      {"unreadable_elements_counted", nullptr,
       R"([5,{"identity":1,"identity_type":"email","active":true},{"identity":"d@x","identity_type":"email"},{"identity":"d@x","identity_type":"email","active":1},{"identity":"d@x","identity_type":"email","active":true,"login_t":7},{"identity":"d@x","identity_type":"email","active":true}])",
       R"({"code":2,"msg":"Total Num: 6, Ok Num: 1, Err Num: 5, Exists Num: 0, Exists Usernames: ","data":[{"id":"<id>","identity":"d@x","identity_type":"email","login_t":"","activate_t":"","last_login_at":"<t>","login_try_cnt":0,"revhead":0,"updated_at":"<t>","created_at":"<t>","active":true}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case keeps the rows of one case from turning up as existing users in the
    // next.
    ScratchDir d;
    std::vector<Call> calls{init("user", d.path())};
    if (c.seed) calls.push_back(insert(c.seed));
    calls.push_back(insert(c.users));
    auto run = run_calls(calls);
    // The optional seed moves the tested insert from index 1 to 2, so the reply is taken from the
    // end of the run.
    EXPECT_EQ(masked(run.last()), c.reply) << run.diag;
  }
}

TEST(UsersTest, InsertDrawsItsOwnIdAndLaterLoginTime) {
  ScratchDir d;
  auto run = run_calls({init("user", d.path()), insert(R"([{"identity":"c@x","identity_type":"email","active":true,"id":5}])")});
  json u = run.data(1).at(0);
  EXPECT_NE(u["id"], 5);
  // The id is decoded to show that it was really generated: its worker part must be 8, which a
  // number copied from the input would not ensure.
  EXPECT_EQ(bv::decode_snowflake(u["id"].get<int64_t>()).worker_id, 8);
  // Equality is allowed because both times can fall on the same clock tick.
  EXPECT_GE(u["last_login_at"].get<int64_t>(), u["created_at"].get<int64_t>());
  EXPECT_EQ(u["updated_at"], u["created_at"]);
}

// Each case runs on two stored users (a@x active, b@x inactive) and ends
// with a count of every row, to show what was changed.
TEST(UsersTest, UpdateDeleteCountReplyTexts) {
  struct Case {
    const char* name;
    Call call;
    const char* reply;
    int rows_after;
  };
  // A refused update, delete or count still answers code 0; the failure shows as data -1 plus a
  // msg. Data 0 means the filter was valid but matched nothing. Updates count matched rows, not
  // changed ones: setting active to false on both users gives 2 although b@x was inactive already.
  // An empty object counts every row, but as a delete filter it is refused, so it can't empty the
  // table.
  const Case cases[] = {
      {"update_two_rows", update(R"({"$and":{"identity_type":{"$eq":"email"}},"$set":{"active":false}})"),
       R"({"code":0,"msg":"","data":2})", 2},
      // Signing out marks every row inactive: no condition group reaches
      // every row, but one that reads as empty is refused.
      {"update_every_row", update(R"({"$set":{"active":false}})"), R"({"code":0,"msg":"","data":2})", 2},
      {"update_null_group", update(R"({"$or":null,"$set":{"active":false}})"),
       R"({"code":0,"msg":"No user updated, please check log","data":-1})", 2},
      {"update_empty_group", update(R"({"$and":{},"$set":{"active":false}})"),
       R"({"code":0,"msg":"No user updated, please check log","data":-1})", 2},
      {"update_no_match", update(R"({"$and":{"identity":{"$eq":"zz"}},"$set":{"active":true}})"),
       R"({"code":0,"msg":"","data":0})", 2},
      {"update_not_json", update("nope"), R"({"code":0,"msg":"No user updated, please check log","data":-1})", 2},
      {"update_empty_object", update("{}"), R"({"code":0,"msg":"No user updated, please check log","data":-1})", 2},
      {"update_unknown_column", update(R"({"$set":{"nope":1}})"),
       R"({"code":0,"msg":"No user updated, please check log","data":-1})", 2},
      {"delete_one", del(R"({"$or":{"identity":{"$eq":"a@x"}}})"), R"({"code":0,"msg":"","data":1})", 1},
      {"delete_empty_object_deletes_nothing", del("{}"),
       R"({"code":0,"msg":"No user deleted, please check log","data":-1})", 2},
      {"delete_not_json_deletes_nothing", del("nope"),
       R"({"code":0,"msg":"No user deleted, please check log","data":-1})", 2},
      {"delete_sort_only_deletes_nothing", del(R"({"$sort":[{"id":"$asc"}]})"),
       R"({"code":0,"msg":"No user deleted, please check log","data":-1})", 2},
      {"count_all", count("{}"), R"({"code":0,"msg":"","data":2})", 2},
      {"count_active", count(R"({"$and":{"active":{"$eq":true}}})"), R"({"code":0,"msg":"","data":1})", 2},
      {"count_not_json", count("nope"), R"({"code":0,"msg":"Count users error, please check log","data":-1})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    // Call 2 is the case under test and call 3 counts what is left, which catches a refused delete
    // that removed rows anyway.
    auto run = run_calls({init("user", d.path()), insert(kTwoUsers), c.call, count("{}")});
    EXPECT_EQ(run.text(2), c.reply) << run.diag;
    EXPECT_EQ(run.data(3), c.rows_after);
  }
}

// Each update adds 1 to revhead in the rows it matches, so both go from 0 to 1. When the filter
// sets revhead itself, that value is stored as given: a@x ends at 7, not 8, and b@x, which is not
// matched, stays at 1.
TEST(UsersTest, UpdateRaisesRevheadUnlessItSetsIt) {
  ScratchDir d;
  auto run = run_calls({init("user", d.path()), insert(kTwoUsers),
                        update(R"({"$and":{"identity_type":{"$eq":"email"}},"$set":{"active":false}})"), all_users(), update(R"({"$and":{"identity":{"$eq":"a@x"}},"$set":{"revhead":7}})"),
                        all_users()});
  // The insert reply serves as the state before the update, so no extra find is needed. Comparing
  // by index relies on both lists having the same order.
  json before = run.data(1), after = run.data(3);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i]["revhead"], 1);
    EXPECT_EQ(after[i]["active"], false);
    EXPECT_GE(after[i]["updated_at"].get<int64_t>(), before[i]["updated_at"].get<int64_t>());
  }
  EXPECT_EQ(run.data(5)[0]["revhead"], 7);
  EXPECT_EQ(run.data(5)[1]["revhead"], 1);
}

TEST(UsersTest, FindPagesAndRefusesWhatItCannotRead) {
  ScratchDir d;
  // Both paged finds ask for one row. The first combines paging with a filter; the second starts
  // at 1 instead of 0 and so must return the second user.
  auto run = run_calls({init("user", d.path()), insert(kTwoUsers),
                        find("find_users", R"({"$and":{"active":{"$eq":true}}})", 0, 1), find("find_users", "{}", 1, 1),
                        find("find_users", "nope"), find("find_users", R"({"$and":{"nope":{"$eq":1}}})")});
  ASSERT_EQ(run.data(2).size(), 1u);
  EXPECT_EQ(run.data(2)[0]["identity"], "a@x");
  ASSERT_EQ(run.data(3).size(), 1u);
  EXPECT_EQ(run.data(3)[0]["identity"], "b@x");
  // Call 4 is not JSON and call 5 names an unknown column. Both answer code 0 with an empty array,
  // so a caller has to read msg to notice the failure.
  for (size_t i : {4u, 5u}) {
    EXPECT_EQ(run.reply(i)["code"], 0);
    EXPECT_EQ(run.data(i), json::array());
    EXPECT_NE(run.reply(i)["msg"], "");
  }
}

// What the sign-in shows and what it leaves stored, call after call: the
// data shows the row as read between the two updates.
TEST(LoginLocalAnonTest, FirstSecondAndThirdCall) {
  ScratchDir d;
  // Logins sit at 1, 3 and 5, each followed by a find, so every reply can be compared with the row
  // stored right after it.
  auto run = run_calls({init("user", d.path()), kLogin, all_users(), kLogin, all_users(), kLogin, all_users()});
  struct Row {
    size_t login, find;
    bool shown_active;
    int shown_revhead;
    bool stored_active;
    int stored_revhead;
  };
  // A repeated sign-in updates the row twice: everyone is signed out, then the local accounts are
  // activated again. The second call thus shows the row inactive at revhead 1 and stores it active
  // at 2; the third shows 3 and stores 4. The first call creates its row after the sign-out, so
  // that row stays at 0.
  const Row rows[] = {{1, 2, true, 0, true, 0}, {3, 4, false, 1, true, 2}, {5, 6, false, 3, true, 4}};
  const json first = run.data(1).at(0);
  // Matches a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(first["identity"].get<std::string>(), uuid)) << first["identity"];
  for (const auto& r : rows) {
    SCOPED_TRACE(r.login);
    EXPECT_EQ(run.reply(r.login)["code"], 0);
    EXPECT_EQ(run.reply(r.login)["msg"], "");
    ASSERT_EQ(run.data(r.login).size(), 1u);
    ASSERT_EQ(run.data(r.find).size(), 1u) << "a second local account";
    const json shown = run.data(r.login)[0], stored = run.data(r.find)[0];
    EXPECT_EQ(shown["active"], r.shown_active);
    EXPECT_EQ(shown["revhead"], r.shown_revhead);
    EXPECT_EQ(stored["active"], r.stored_active);
    EXPECT_EQ(stored["revhead"], r.stored_revhead);
    EXPECT_EQ(stored["identity"], first["identity"]);
    EXPECT_EQ(stored["id"], first["id"]);
    // The shown row was read before the last update, so its time can't be later than the stored
    // one.
    EXPECT_LE(shown["updated_at"].get<int64_t>(), stored["updated_at"].get<int64_t>());
  }
  EXPECT_EQ(masked(run.text(1)),
            R"({"code":0,"msg":"","data":[{"id":"<id>","identity":"<uuid>","identity_type":"local","login_t":"","activate_t":"","last_login_at":"<t>","login_try_cnt":0,"revhead":0,"updated_at":"<t>","created_at":"<t>","active":true}]})");
}

// With local accounts already stored, no new one is created: three rows go in and three remain.
// The reply lists the two local rows and leaves out a@x.
TEST(LoginLocalAnonTest, SignsOtherAccountsOutAndEveryLocalOneIn) {
  ScratchDir d;
  auto run = run_calls(
      {init("user", d.path()),
       insert(R"([{"identity":"a@x","identity_type":"email","active":true},{"identity":"l1","identity_type":"local","active":true},{"identity":"l2","identity_type":"local","active":false}])"),
       kLogin, all_users()});
  EXPECT_EQ(masked(run.text(2)),
            R"({"code":0,"msg":"","data":[{"id":"<id>","identity":"l1","identity_type":"local","login_t":"","activate_t":"","last_login_at":"<t>","login_try_cnt":0,"revhead":1,"updated_at":"<t>","created_at":"<t>","active":false},{"id":"<id>","identity":"l2","identity_type":"local","login_t":"","activate_t":"","last_login_at":"<t>","login_try_cnt":0,"revhead":1,"updated_at":"<t>","created_at":"<t>","active":false}]})");
  json stored = run.data(3);
  ASSERT_EQ(stored.size(), 3u);
  // a@x gets the sign-out only, hence revhead 1. The local rows get both updates and end at 2,
  // including l2, which was inactive from the start.
  EXPECT_EQ(stored[0]["active"], false);
  EXPECT_EQ(stored[0]["revhead"], 1);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(stored[i]["active"], true);
    EXPECT_EQ(stored[i]["revhead"], 2);
  }
}

TEST(LoginLocalAnonTest, WorksWithAnEmptyArgumentObjectAndIgnoresExtraKeys) {
  ScratchDir d;
  auto run = run_calls({init("user", d.path()), {"login_local_anon", {{"pNum", 3}}}, count("{}")});
  EXPECT_EQ(run.reply(1)["code"], 0);
  // One stored row shows that the sign-in did its work despite the extra key, beyond just
  // answering code 0.
  EXPECT_EQ(run.data(2), 1);
}

// The sign-in on a private connection, with a wrapper that fails chosen
// updates the way update_rows fails.
class LoginFaultTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests can use db without
  // checking it.
  void SetUp() override {
    auto opened = bv::open_database(dir.path(), true);
    ASSERT_TRUE(opened.is_ok()) << opened.error();
    db = std::move(*opened);
    ASSERT_TRUE(bv::create_table(*db, bv::user_table()).is_ok());
  }
  // Fails the n-th update (counting from 1), runs the others.
  bv::UserRowUpdater failing(int n) {
    // The length of filters is the call counter, so clearing filters restarts the numbering. The
    // filter is recorded before the check, which makes the first call number 1 and means n = 0
    // never fails. A failing call returns -1 without touching the database. The lambda holds this,
    // so it must not outlive the fixture.
    return [this, n](bv::Db& d, std::string_view f, bv::RowScope s) {
      filters.emplace_back(f);
      return static_cast<int>(filters.size()) == n ? -1 : bv::update_rows(d, "user", f, s);
    };
  }
  // Reads directly from the connection, so it adds nothing to filters.
  json rows() { return json(*bv::select_users(*db, "{}", -1, -1)); }

  ScratchDir dir;
  // Declared after dir and therefore destroyed before it, so the connection is released while the
  // directory object still exists.
  std::unique_ptr<bv::Db> db;
  std::vector<std::string> filters;
};

TEST_F(LoginFaultTest, FailedSignOutOfOthersChangesNothingMore) {
  json email = bv::new_user();
  email["identity"] = "a@x";
  email["identity_type"] = "email";
  ASSERT_TRUE(bv::insert_user(*db, email).is_ok());

  EXPECT_EQ(bv::reply_to_json(bv::login_local_anon_on(*db, failing(1))), R"({"code":3,"msg":"No user updated, please check log","data":[]})");
  // A single recorded filter proves that the sign-in stopped after the failed sign-out and tried
  // no further update.
  EXPECT_EQ(filters, std::vector<std::string>{R"({"$set":{"active":false}})"});
  json stored = rows();
  ASSERT_EQ(stored.size(), 1u) << "no local account may be created beside an active one";
  // Comparing the whole row also covers revhead and updated_at, which a partly applied update
  // would have changed.
  EXPECT_EQ(stored[0], email);
}

TEST_F(LoginFaultTest, FailedSignOutOfOthersDoesNotReactivate) {
  ASSERT_EQ(json::parse(bv::reply_to_json(bv::login_local_anon_on(*db, failing(0))))["code"], 0);
  // Plain SQL bypasses the updater, so filters and revhead stay as they are. The row has to start
  // inactive, or a wrong reactivation would not show.
  ASSERT_TRUE(bv::exec_sql(*db, "UPDATE user SET active = 0").is_ok());
  // Drops the filters of the preparing sign-in, so that failing(1) hits the first update of the
  // next one.
  filters.clear();
  EXPECT_EQ(bv::reply_to_json(bv::login_local_anon_on(*db, failing(1))), R"({"code":3,"msg":"No user updated, please check log","data":[]})");
  EXPECT_EQ(filters.size(), 1u);
  EXPECT_EQ(rows()[0]["active"], false);
}

TEST_F(LoginFaultTest, FailedReactivationAnswersCodeTwoWithTheAccounts) {
  ASSERT_EQ(json::parse(bv::reply_to_json(bv::login_local_anon_on(*db, failing(0))))["code"], 0);
  filters.clear();
  // Update 1 signs everyone out and succeeds; update 2, the reactivation, fails. Unlike a failed
  // sign-out, which gives code 3 and no data, this gives code 2 and still returns the accounts.
  json reply = json::parse(bv::reply_to_json(bv::login_local_anon_on(*db, failing(2))));
  EXPECT_EQ(reply["code"], 2);
  EXPECT_EQ(reply["msg"], "No user updated, please check log");
  ASSERT_EQ(reply["data"].size(), 1u);
  EXPECT_EQ(reply["data"][0]["identity_type"], "local");
  ASSERT_EQ(filters.size(), 2u);
  const int64_t id = rows()[0]["id"].get<int64_t>();
  // The reactivation selects rows by id, not by type. Doubled braces are literal ones in fmt, so
  // an id of 42 would give {"$and":{"id":{"$in":[42]}},"$set":{"active":true}}.
  EXPECT_EQ(filters[1], fmt::format(R"({{"$and":{{"id":{{"$in":[{}]}}}},"$set":{{"active":true}}}})", id));
  // The sign-out is not undone when the reactivation fails, so the local account stays inactive.
  EXPECT_EQ(rows()[0]["active"], false);
}

}  // namespace

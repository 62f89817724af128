// The per-user settings store through its commands: values of any JSON kind,
// uniqueness per owner and key, updates and deletes by filter.
#include "models/snowflake.h"
#include "notes_test_support.h"

using bv::json;
using notestest::call;
using notestest::head;
using notestest::reply;

namespace {

// Runs the settings commands against a real store and compares both the reply and the rows left in
// the table, since a reply alone would not show what was written. The inherited helpers send the
// commands and read the tables; the two here add sending a list of settings and reading the table
// in a fixed order.
class SysCodes : public notestest::NotesTest {
 protected:
  json insert_codes(const json& codes) {
    // A bare string goes out as it is, so a case can send broken text such as "[{"; other values
    // are written out as JSON first.
    return reply("insert_sys_codes", {{"codesJson", codes.is_string() ? codes.get<std::string>() : codes.dump()}});
  }
  // Sorting by owner and key makes the result independent of insertion order and of generated ids.
  std::vector<std::string> stored() { return rows("SELECT uid,key,value FROM sys_code ORDER BY uid,key"); }
};

struct InsertCase {
  const char* name;
  json codes;
  // The reply's code, a space and its message, so "1 " is code 1 with an empty message.
  const char* head;
  // The number of rows handed back, which leaves out the failed elements.
  size_t returned;
  std::vector<std::string> stored;  // uid|key|value
};

TEST_F(SysCodes, Insert) {
  // Uniqueness covers owner and key together: a|k fails the second time, while b|k is accepted.
  // Values are stored as JSON text, except that a string is kept without added quotes; a missing
  // value and a null both become "null". In the last case the elements fail for being no object,
  // lacking a uid, having a number as key, and having an id that is text or a fraction.
  const InsertCase cases[] = {
      {"empty", json::array(), "0 Total Num: 0, Ok Num: 0, Err Num: 0", 0, {}},
      {"an_object_not_a_list", {{"uid", "a"}, {"key", "k"}}, "1 ", 0, {}},
      {"not_json", "[{", "1 ", 0, {}},
      {"same_owner_and_key_twice",
       json::array({{{"uid", "a"}, {"key", "k"}, {"value", "1"}}, {{"uid", "a"}, {"key", "k"}, {"value", "2"}},
                    {{"uid", "b"}, {"key", "k"}, {"value", "3"}}}),
       "2 Total Num: 3, Ok Num: 2, Err Num: 1", 2, {"a|k|1", "b|k|3"}},
      {"values_of_every_kind",
       json::array({{{"uid", "a"}, {"key", "obj"}, {"value", {{"numToAttrib", json::object()}, {"nextNum", 0}}}},
                    {{"uid", "a"}, {"key", "num"}, {"value", 42}},
                    {{"uid", "a"}, {"key", "absent"}},
                    {{"uid", "a"}, {"key", "flag"}, {"value", true}},
                    {{"uid", "a"}, {"key", "nul"}, {"value", nullptr}},
                    {{"uid", "a"}, {"key", "text"}, {"value", "{\"x\": 1}"}}}),
       "0 Total Num: 6, Ok Num: 6, Err Num: 0", 6,
       {"a|absent|null", "a|flag|true", "a|nul|null", "a|num|42", "a|obj|{\"numToAttrib\":{},\"nextNum\":0}",
        "a|text|{\"x\": 1}"}},
      {"unreadable_elements_fail_alone",
       json::array({7, {{"key", "k"}}, {{"uid", "a"}, {"key", 5}}, {{"uid", "a"}, {"key", "k"}, {"id", "9"}},
                    {{"uid", "a"}, {"key", "k"}, {"id", 1.5}}, {{"uid", "a"}, {"key", "ok"}}}),
       "2 Total Num: 6, Ok Num: 1, Err Num: 5", 1, {"a|ok|null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again for each case because the expected rows are the whole table: without a new
    // store, a|k from one case would show up in the next.
    SetUp();
    auto r = insert_codes(c.codes);
    EXPECT_EQ(head(r), c.head);
    EXPECT_EQ(r["data"].size(), c.returned);
    EXPECT_EQ(stored(), c.stored);
  }
}

TEST_F(SysCodes, IdsTimesAndJsonForm) {
  // Taken before the insert, as the lower bound for the stamped times.
  const int64_t before = bv::now_ms();
  // An id of 0 or below asks for a generated one, while 77 is kept. The updated_at of 5 is
  // ignored, which the comparison with `before` shows.
  auto r = insert_codes(json::array({{{"id", 0}, {"uid", "a"}, {"key", "x"}, {"updated_at", 5}},
                                     {{"id", -4}, {"uid", "a"}, {"key", "y"}},
                                     {{"id", 77}, {"uid", "a"}, {"key", "z"}, {"value", "v"}}}));
  ASSERT_EQ(head(r), "0 Total Num: 3, Ok Num: 3, Err Num: 0");
  for (int i : {0, 1}) EXPECT_EQ(bv::decode_snowflake(r["data"][i]["id"].get<int64_t>()).worker_id, 6);
  EXPECT_GE(r["data"][0]["updated_at"].get<int64_t>(), before);
  EXPECT_EQ(r["data"][0]["updated_at"], r["data"][0]["created_at"]);
  // The times differ from run to run, so they are set to 0 before the exact text is compared. That
  // text also fixes the order of the keys.
  json z = r["data"][2];
  z["updated_at"] = 0;
  z["created_at"] = 0;
  EXPECT_EQ(z.dump(), R"({"id":77,"uid":"a","key":"z","value":"v","updated_at":0,"created_at":0})");
  // The owner and key are free here; the insert fails because id 77 is taken.
  EXPECT_EQ(head(insert_codes(json::array({{{"id", 77}, {"uid", "b"}, {"key", "z"}}}))),
            "2 Total Num: 1, Ok Num: 0, Err Num: 1");
}

TEST_F(SysCodes, FindUpdateDelete) {
  insert_codes(json::array({{{"id", 1}, {"uid", "a"}, {"key", "k1"}, {"value", "1"}},
                            {{"id", 2}, {"uid", "a"}, {"key", "k2"}, {"value", "2"}},
                            {{"id", 3}, {"uid", "b"}, {"key", "k1"}, {"value", "3"}},
                            {{"id", 4}, {"uid", "b"}, {"key", "k2"}, {"value", "4"}}}));
  // Sets every time to a tiny value, so that a row stamped by an update stands out later as
  // greater than 1000.
  exec("UPDATE sys_code SET updated_at = 1");
  auto ids = [](const json& r) {
    std::vector<int64_t> out;
    for (const auto& c : r["data"]) out.push_back(c["id"].get<int64_t>());
    return out;
  };
  const std::string sorted = R"({"$sort":[{"id":"$asc"}]})";
  // Pages count from 0, so page 1 of size 2 skips ids 1 and 2. With page -1 the size is ignored
  // and all four come back.
  EXPECT_EQ(ids(reply("find_sys_codes", {{"filter", sorted}, {"pNum", 1}, {"pSize", 2}})), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(ids(reply("find_sys_codes", {{"filter", sorted}, {"pNum", -1}, {"pSize", 2}})),
            (std::vector<int64_t>{1, 2, 3, 4}));
  // The filter is valid JSON, but $and holds a list where an object is needed; the answer is empty
  // and carries a message.
  auto bad = reply("find_sys_codes", {{"filter", "{\"$and\":[]}"}, {"pNum", -1}, {"pSize", -1}});
  EXPECT_EQ(bad["data"].dump(), "[]");
  EXPECT_NE(bad["msg"], "");

  // Uses `call`, whose result is compared as complete text, so key order and message are checked
  // as well.
  auto upd = [](const std::string& f) { return call("update_sys_codes", {{"filterWithSet", f}}); };
  // Differs from `failed` only in `data`: 0 means that the update ran and matched nothing, -1 that
  // it did not go through.
  const char* none = R"({"code":0,"msg":"No sys_code updated, please check log","data":0})";
  const char* failed = R"({"code":0,"msg":"No sys_code updated, please check log","data":-1})";
  EXPECT_EQ(upd(R"({"$and":{"uid":{"$eq":"c"}},"$set":{"value":"x"}})"), none);
  EXPECT_EQ(upd("{}"), failed);
  EXPECT_EQ(upd("not json"), failed);
  EXPECT_EQ(upd(R"({"$and":{"key":{"$eq":"k1"}},"$set":{"value":{"a":1}}})"), R"({"code":0,"msg":"","data":2})");
  EXPECT_EQ(upd(R"({"$and":{"id":{"$eq":2}},"$set":{"value":"y","updated_at":9}})"), R"({"code":0,"msg":"","data":1})");
  // Rows 1 and 3 were stamped by the update. Row 2 has the 9 named in its $set, so it was not
  // stamped over, and row 4 was not touched and still has 1.
  EXPECT_EQ(rows("SELECT id,value,updated_at > 1000 FROM sys_code ORDER BY id"),
            (std::vector<std::string>{"1|{\"a\":1}|1", "2|y|0", "3|{\"a\":1}|1", "4|4|0"}));
  EXPECT_EQ(rows("SELECT updated_at FROM sys_code WHERE id = 2"), std::vector<std::string>{"9"});
  // The same owner and key twice is refused by the update as well.
  EXPECT_EQ(upd(R"({"$and":{"id":{"$eq":2}},"$set":{"key":"k1"}})"), failed);

  auto del = [](const std::string& f) { return call("delete_sys_codes", {{"filter", f}}); };
  // A filter that matches nothing is a success with an empty message; one without a condition is
  // refused with -1, so an empty filter cannot clear the table.
  EXPECT_EQ(del(R"({"$and":{"uid":{"$eq":"c"}}})"), R"({"code":0,"msg":"","data":0})");
  EXPECT_EQ(del("{}"), R"({"code":0,"msg":"No sys_code deleted, please check log","data":-1})");
  EXPECT_EQ(del("{"), R"({"code":0,"msg":"No sys_code deleted, please check log","data":-1})");
  EXPECT_EQ(del(R"({"$and":{"uid":{"$eq":"b"}}})"), R"({"code":0,"msg":"","data":2})");
  // Owner b's rows 3 and 4 are gone, and the refused deletes took nothing from owner a.
  EXPECT_EQ(count("sys_code"), 2);
}

}  // namespace

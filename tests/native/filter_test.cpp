// The filter language: exact SQL text and value order for the worked cases,
// the refusals, and hostile input that must never widen a statement.
#include <gtest/gtest.h>

#include "models/snowflake.h"
#include "models/utils.h"
#include "test_support.h"

using bv::json;

namespace {

// Values rendered as "t:x" (text) or "j:<json>" (JSON value).
std::string render(const std::vector<bv::ParamValue>& params) {
  // Each rendered value is at least one character long, so an empty `out` means that nothing has
  // been written yet and no separator is due. An empty list renders as "", which is what the cases
  // without values expect.
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out += " ";
    // The prefix keeps apart two values that would otherwise look alike: the text v renders as
    // t:v, the JSON string v as j:"v" with its quotes. ParamValue has other alternatives too, such
    // as plain integers; they render as "?", so one turning up here fails the comparison instead
    // of passing unnoticed.
    if (auto* s = std::get_if<std::string>(&p)) out += "t:" + *s;
    else if (auto* j = std::get_if<json>(&p)) out += "j:" + j->dump();
    else out += "?";
  }
  return out;
}

// One row of the table: the four arguments of filter_to_sql, then what must come out. When `sql`
// is nullptr the loop stops after checking the refusal, so `params` is not compared and stays "".
struct Case {
  const char* name;
  const char* filter;
  // Pages count from 0 and the offset is p_num * p_size: page 2 of size 20 gives LIMIT 40,20, page
  // 0 of size 10 gives LIMIT 0,10. A negative page, a negative size or a size of 0 leaves LIMIT
  // out, and most rows pass -1, -1 for that.
  int32_t p_num, p_size;
  // Asks for "revhead = revhead + 1" in the SET list. It is left out when the filter assigns
  // revhead itself (set_revhead_no_bump), since a column should not be set twice, and when $set is
  // empty.
  bool bump;
  const char* sql;     // nullptr: refused
  const char* params;
};

// Expected SQL is compared byte for byte, so the blanks around each clause count: WHERE ends in a
// blank and ORDER BY starts with one, hence the two blanks between them in and_sort_page.
// Placeholders are numbered through SET first and WHERE after it: in set_with_bump title is ?1,
// pinned ?2 and nid ?3, and the values stand in that same order. The revhead and updated_at parts
// take no placeholder.
const Case kCases[] = {
    {"and_sort_page",
     R"({"$and":{"uid":{"$eq":7},"trash":{"$eq":false}},"$sort":[{"pinned":"$desc"},{"updated_at":"$asc"}]})", 2, 20,
     false, " WHERE ( uid = ?1 AND trash = ?2 )  ORDER BY pinned DESC, updated_at ASC LIMIT 40,20", "j:7 j:false"},
    {"set_with_bump", R"({"$set":{"title":"x","pinned":true},"$and":{"nid":{"$eq":5}}})", -1, -1, true,
     " SET title = ?1, pinned = ?2, revhead = revhead + 1, updated_at = <now> WHERE ( nid = ?3 ) ",
     "j:\"x\" j:true j:5"},
    {"set_without_bump", R"({"$set":{"value":"v"},"$and":{"key":{"$eq":"k"}}})", -1, -1, false,
     " SET value = ?1, updated_at = <now> WHERE ( key = ?2 ) ", "j:\"v\" j:\"k\""},
    {"like_contains", R"({"$or":{"title":{"$like":"ab"}}})", -1, -1, false, " WHERE ( title LIKE ?1 ESCAPE '!' ) ",
     "t:%ab%"},
    {"like_escapes", R"({"$or":{"title":{"$like":"50%_off!"}}})", -1, -1, false, " WHERE ( title LIKE ?1 ESCAPE '!' ) ",
     "t:%50!%!_off!!%"},
    {"empty_array_pages", "[]", 0, 10, false, " LIMIT 0,10", ""},
    {"or_wins_over_and", R"({"$and":{"a":{"$eq":1}},"$or":{"b":{"$eq":2}}})", -1, -1, false, " WHERE ( b = ?1 ) ",
     "j:2"},
    {"first_operator_only", R"({"$and":{"a":{"$lt":5,"$gt":1},"b":{"$lt":5,"$eq":3}}})", -1, -1, false,
     " WHERE ( a > ?1 AND b = ?2 ) ", "j:1 j:3"},
    {"null_operand_skipped", R"({"$and":{"a":{"$eq":null},"b":{"$eq":2}}})", -1, -1, false, " WHERE ( b = ?1 ) ",
     "j:2"},
    {"in_and_nin", R"({"$and":{"bid":{"$in":[1,2,3]},"nid":{"$nin":[]}}})", -1, -1, false,
     " WHERE ( bid IN (?1,?2,?3) AND nid NOT IN () ) ", "j:1 j:2 j:3"},
    {"sort_capital_asc_is_desc", R"({"$sort":[{"a":"$ASC"}]})", -1, -1, false, " ORDER BY a DESC", ""},
    {"sort_object_ignored", R"({"$sort":{"a":"$asc"}})", -1, -1, false, "", ""},
    {"sort_runs_across_elements", R"({"$sort":[{"a":"$asc","b":"$desc"},{"c":"asc"}]})", -1, -1, false,
     " ORDER BY a ASC, b DESC, c DESC", ""},
    {"set_updated_at_no_stamp", R"({"$set":{"updated_at":1}})", -1, -1, true,
     " SET updated_at = ?1, revhead = revhead + 1", "j:1"},
    {"set_revhead_no_bump", R"({"$set":{"revhead":3}})", -1, -1, true, " SET revhead = ?1, updated_at = <now>", "j:3"},
    {"set_array_as_text", R"({"$set":{"tags":[1, 2],"o":{"b":1,"a":2}}})", -1, -1, false,
     " SET tags = ?1, o = ?2, updated_at = <now>", "t:[1,2] t:{\"b\":1,\"a\":2}"},
    {"empty_set", R"({"$set":{}})", -1, -1, true, " SET ", ""},
    {"keywords_accepted", R"({"$and":{"key":{"$eq":"k"},"rank":{"$gt":0}}})", -1, -1, false,
     " WHERE ( key = ?1 AND rank > ?2 ) ", "j:\"k\" j:0"},
    {"paging_zero_zero", "{}", 0, 0, false, "", ""},
    {"paging_negative", "{}", -1, 5, false, "", ""},
    {"paging_zero_all", "{}", 0, -1, false, "", ""},
    // Refusals: never an empty "no condition" clause.
    {"not_json", "", 0, 10, false, nullptr, ""},
    {"open_brace", "{", 0, 10, false, nullptr, ""},
    {"set_not_object", R"({"$set":[1]})", -1, -1, false, nullptr, ""},
    {"and_not_object", R"({"$and":[1]})", -1, -1, false, nullptr, ""},
    {"condition_null", R"({"$and":{"a":null}})", -1, -1, false, nullptr, ""},
    {"like_not_text", R"({"$and":{"a":{"$like":5}}})", -1, -1, false, nullptr, ""},
    {"in_not_array", R"({"$and":{"a":{"$in":"1,2"}}})", -1, -1, false, nullptr, ""},
    {"sort_element_not_object", R"({"$sort":["a"]})", -1, -1, false, nullptr, ""},
    {"column_with_space", R"({"$and":{"a b":{"$eq":1}}})", -1, -1, false, nullptr, ""},
    {"column_with_quote", R"({"$and":{"a'":{"$eq":1}}})", -1, -1, false, nullptr, ""},
    {"column_with_paren", R"x({"$sort":[{"a)":"$asc"}]})x", -1, -1, false, nullptr, ""},
    {"set_column_injection", R"({"$set":{"title = 'x', uid":"y"}})", -1, -1, false, nullptr, ""},
    {"sort_injection", R"({"$sort":[{"id; DROP TABLE note":"$asc"}]})", -1, -1, false, nullptr, ""},
    {"leading_digit", R"({"$and":{"1a":{"$eq":1}}})", -1, -1, false, nullptr, ""},
    // A group that reads as empty is refused, never read as "no condition".
    {"empty_and", R"({"$and":{}})", -1, -1, false, nullptr, ""},
    {"null_or_beside_and", R"({"$or":null,"$and":{"a":{"$eq":1}}})", -1, -1, false, nullptr, ""},
    {"null_and", R"({"$and":null,"$set":{"a":1}})", -1, -1, false, nullptr, ""},
    {"only_null_operands", R"({"$and":{"a":{"$eq":null}}})", -1, -1, false, nullptr, ""},
    {"no_known_operator", R"({"$or":{"a":{"$is":1}}})", -1, -1, false, nullptr, ""},
    // A value that cannot be bound is refused: dropped, it would move every
    // later value onto the wrong placeholder.
    {"null_in_list", R"({"$and":{"a":{"$in":[1,null]},"b":{"$eq":2}}})", -1, -1, false, nullptr, ""},
    {"array_in_list", R"({"$and":{"a":{"$nin":[[1]]}}})", -1, -1, false, nullptr, ""},
    {"array_operand", R"({"$and":{"a":{"$eq":[1]},"b":{"$eq":2}}})", -1, -1, false, nullptr, ""},
    {"object_operand", R"({"$or":{"a":{"$gt":{}}}})", -1, -1, false, nullptr, ""},
    {"null_set_value", R"({"$set":{"title":null,"pinned":true},"$and":{"id":{"$eq":5}}})", -1, -1, false, nullptr, ""},
    // A condition on uid scopes an account's rows: it is kept or the filter is refused.
    {"uid_alone_in_or", R"({"$or":{"uid":{"$eq":"a"}}})", -1, -1, false, " WHERE ( uid = ?1 ) ", "j:\"a\""},
    {"uid_ne_kept", R"({"$and":{"uid":{"$ne":"a"},"id":{"$eq":1}}})", -1, -1, false,
     " WHERE ( uid <> ?1 AND id = ?2 ) ", "j:\"a\" j:1"},
    {"uid_unknown_operator", R"({"$and":{"uid":{"$EQ":"a"},"trash":{"$eq":false}}})", -1, -1, false, nullptr, ""},
    {"uid_null_operand", R"({"$set":{"title":"x"},"$and":{"uid":{"$eq":null},"id":{"$eq":1}}})", -1, -1, true, nullptr,
     ""},
    {"uid_no_operator", R"({"$and":{"uid":{},"id":{"$eq":1}}})", -1, -1, false, nullptr, ""},
    {"uid_in_capitals", R"({"$and":{"UID":{"$is":"a"},"id":{"$eq":1}}})", -1, -1, false, nullptr, ""},
    {"uid_ored_with_another", R"({"$or":{"uid":{"$eq":"a"},"trash":{"$eq":false}}})", -1, -1, false, nullptr, ""},
    {"uid_hidden_by_or", R"({"$or":{"id":{"$eq":1}},"$and":{"uid":{"$eq":"a"}}})", -1, -1, false, nullptr, ""},
};

// Runs every row through filter_to_sql. A refusal must show twice, as a failed result and as a
// diagnostic; an accepted filter must match in both its text and its values.
TEST(FilterToSql, CaseTable) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew in each pass and before the call, so the text checked below belongs to this row.
    bvtest::CaptureDiag diag;
    auto r = bv::filter_to_sql(c.filter, c.p_num, c.p_size, c.bump);
    // A refused result holds no statement to look at, so the row ends here, before r-> is used.
    if (!c.sql) {
      EXPECT_FALSE(r.is_ok());
      // rfind with position 0 can match only at the very start, so this tests that the diagnostic
      // begins with "Error ".
      EXPECT_EQ(diag.text().rfind("Error ", 0), 0u) << diag.text();
      continue;
    }
    // Has to be an ASSERT because the next lines read the value. A failure here leaves the whole
    // test, so later rows are not run, whereas a failed EXPECT lets the loop go on.
    ASSERT_TRUE(r.is_ok()) << r.error();
    // The time written into updated_at differs on each run, so it is masked as <now> before
    // comparing; StampIsNowAndNotBound checks the real number.
    EXPECT_EQ(bvtest::mask_stamp(r->sql), c.sql);
    EXPECT_EQ(render(r->params), c.params);
  }
}

// The stamp must lie between two clock readings taken around the call. Equality is allowed at both
// ends because all three may fall in the same millisecond.
TEST(FilterToSql, StampIsNowAndNotBound) {
  int64_t before = bv::now_ms();
  auto r = bv::filter_to_sql(R"({"$set":{"a":1}})", -1, -1, false);
  ASSERT_TRUE(r.is_ok());
  auto pos = r->sql.find("updated_at = ");
  ASSERT_NE(pos, std::string::npos);
  // 13 is the length of "updated_at = ", so the substring starts at the first digit; stoll stops
  // at the first character that is not part of the number.
  int64_t stamp = std::stoll(r->sql.substr(pos + 13));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, bv::now_ms());
  // The single value is the 1 for column a. The stamp stands as digits in the SQL text, and
  // binding it as well would shift the values that follow.
  EXPECT_EQ(r->params.size(), 1u);
}

// Depends on a JSON object that keeps insertion order. The second "a" overwrites the value but not
// the place, so a stays ahead of b and binds 3: the values are 3, 2 rather than 1, 2 or 2, 3.
TEST(FilterToSql, DuplicateKeyKeepsFirstPositionLastValue) {
  auto r = bv::filter_to_sql(R"({"$and":{"a":{"$eq":1},"b":{"$eq":2},"a":{"$eq":3}}})", -1, -1, false);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r->sql, " WHERE ( a = ?1 AND b = ?2 ) ");
  EXPECT_EQ(render(r->params), "j:3 j:2");
}

// The second argument is the number of placeholders already used, not the first one to hand out: 4
// makes the first condition ?5. A list takes one number per element, so the two values of b become
// ?6 and ?7.
TEST(WhereToSql, NumbersFromStartIndex) {
  auto r = bv::where_to_sql(json::parse(R"({"$and":{"a":{"$eq":1},"b":{"$in":[2,3]}}})"), 4);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r->sql, " WHERE ( a = ?5 AND b IN (?6,?7) ) ");
  // The same rule seen through filter_to_sql: two SET values use ?1 and ?2, so the condition goes
  // on at ?3. Only fragments are searched for, because the unmasked stamp stands between them.
  auto s = bv::filter_to_sql(R"({"$set":{"x":1,"y":2},"$and":{"a":{"$eq":1}}})", -1, -1, false);
  ASSERT_TRUE(s.is_ok());
  EXPECT_NE(s->sql.find("x = ?1, y = ?2"), std::string::npos);
  EXPECT_NE(s->sql.find("a = ?3"), std::string::npos);
}

// Thirteen values go in and ten come out. The null, the array and the object at the end are
// dropped, each with one diagnostic line, which is why filter_to_sql has to refuse such values
// before they get this far.
TEST(ToSqlParams, ConversionTable) {
  bvtest::CaptureDiag diag;
  // 1 << 40 does not fit in 32 bits, so a conversion that narrowed it would be caught.
  std::vector<bv::ParamValue> in = {int32_t{-3}, int64_t{1} << 40, std::string("t"), 1.5, true,
                                    json(false), json(7), json(UINT64_MAX), json(2.5), json("s"),
                                    json(nullptr), json::array({1}), json::object()};
  auto out = bv::to_sql_params(std::move(in));
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(out.size(), 10u);
  using K = bv::SqlValue::Kind;
  EXPECT_EQ(out[0].kind, K::Integer); EXPECT_EQ(out[0].i, -3);
  EXPECT_EQ(out[1].i, int64_t{1} << 40);
  EXPECT_EQ(out[2].kind, K::Text); EXPECT_EQ(out[2].t, "t");
  EXPECT_EQ(out[3].kind, K::Real); EXPECT_EQ(out[3].r, 1.5);
  // Booleans, plain or JSON, become the integers 1 and 0.
  EXPECT_EQ(out[4].i, 1);
  EXPECT_EQ(out[5].i, 0);
  EXPECT_EQ(out[6].i, 7);
  // UINT64_MAX is above the largest signed 64-bit integer, so it turns into a Real, while the JSON
  // 7 stays an integer.
  EXPECT_EQ(out[7].kind, K::Real);
  EXPECT_EQ(out[8].kind, K::Real);
  EXPECT_EQ(out[9].t, "s");
  const std::string line = "Found a value json type, not in [string, number, bool]\n";
  EXPECT_EQ(diag.text(), line + line + line);
}

// The function swaps the two spellings in both directions, so applying it twice gives the first
// name back.
TEST(ConvertTimeKey, MapsOnlyExactNames) {
  EXPECT_EQ(bv::convert_time_key("updatedAt"), "updated_at");
  EXPECT_EQ(bv::convert_time_key("updated_at"), "updatedAt");
  EXPECT_EQ(bv::convert_time_key("createdAt"), "created_at");
  EXPECT_EQ(bv::convert_time_key("created_at"), "createdAt");
  // Matching is case-sensitive and on the whole name: a capital U, a mere beginning, another
  // column and the empty name all come back unchanged.
  for (const char* same : {"UpdatedAt", "updated", "id", ""}) EXPECT_EQ(bv::convert_time_key(same), same);
}

}  // namespace

// The dispatcher's matching and argument decoding, through the real command
// table with operations that echo what they were given.
#include <gtest/gtest.h>

#include "main/dispatch/dispatcher.h"
#include "test_support.h"

using bv::json;

namespace {

// The program's commands, each echoing its decoded arguments as the reply's
// msg "name(v1,v2..)".
std::vector<bv::Command> echo_table() {
  // Names and argument lists are taken from the real table and only the operations are replaced,
  // so matching and decoding are tested as the program does them, without a store.
  std::vector<bv::Command> table;
  for (const auto& c : bv::command_table()) {
    // The lambda outlives the loop, so it captures its own copy of the name.
    std::string name = c.name;
    table.push_back({c.name, c.args, [name](std::vector<bv::ArgValue>& values) {
                       bv::Reply r;
                       r.msg = name + "(";
                       for (size_t i = 0; i < values.size(); ++i) {
                         if (i) r.msg += ",";
                         // Strings are quoted so that the text '5' and the number 5 look different
                         // in the echo. bool has its own branch because to_string would print it
                         // as 1 or 0.
                         std::visit([&](const auto& v) {
                           using T = std::decay_t<decltype(v)>;
                           if constexpr (std::is_same_v<T, std::string>) r.msg += "'" + v + "'";
                           else if constexpr (std::is_same_v<T, bool>) r.msg += v ? "true" : "false";
                           else r.msg += std::to_string(v);
                         }, values[i]);
                       }
                       r.msg += ")";
                       return r;
                     }});
  }
  return table;
}

struct Case {
  const char* name;
  const char* cmd;
  const char* args;
  bool resolved;
  // For a resolved command this is the msg of the reply; otherwise it is the complete error text.
  const char* text;
};

// The limits are tested one step either side: 2147483648 is one above the largest i32, -2147483649
// one below the smallest, 9223372036854775808 one above the largest i64. A value that does not fit
// is refused with its digits and is not wrapped. When several arguments are missing, one is named:
// {"pSize":1} lacks filter and pNum and reports filter. A null counts as present with the wrong
// type, while an array in place of the arguments counts as having no keys.
const Case kCases[] = {
    {"exact", "find_notes", R"({"filter":"{}","pNum":0,"pSize":10})", true, "find_notes('{}',0,10)"},
    {"case_differs", "Find_notes", "{}", false, "command Find_notes not found"},
    {"prefix", "find_note", "{}", false, "command find_note not found"},
    {"missing_last", "find_notes", R"({"filter":"{}","pNum":0})", false,
     "invalid args `pSize` for command `find_notes`: command find_notes missing required key pSize"},
    {"missing_two_names_first", "find_notes", R"({"pSize":1})", false,
     "invalid args `filter` for command `find_notes`: command find_notes missing required key filter"},
    {"int_as_string", "find_notes", R"({"filter":"{}","pNum":"0","pSize":1})", false,
     "invalid args `pNum` for command `find_notes`: invalid type: string, expected i32"},
    {"int32_overflow", "find_notes", R"({"filter":"{}","pNum":2147483648,"pSize":1})", false,
     "invalid args `pNum` for command `find_notes`: invalid value: integer `2147483648`, expected i32"},
    {"int32_min", "find_notes", R"({"filter":"{}","pNum":-2147483648,"pSize":-1})", true,
     "find_notes('{}',-2147483648,-1)"},
    {"int32_underflow", "find_notes", R"({"filter":"{}","pNum":-2147483649,"pSize":1})", false,
     "invalid args `pNum` for command `find_notes`: invalid value: integer `-2147483649`, expected i32"},
    {"int64_fraction", "update_notes_move",
     R"({"nids":"[]","bid":"1","key":"k","cli":"{}","author":"a","authorname":"n","timestamp":1.5})", false,
     "invalid args `timestamp` for command `update_notes_move`: invalid type: floating-point number, expected i64"},
    {"int64_max", "update_notes_move",
     R"({"nids":"[]","bid":"1","key":"k","cli":"{}","author":"a","authorname":"n","timestamp":9223372036854775807})",
     true, "update_notes_move('[]','1','k','{}','a','n',9223372036854775807)"},
    {"int64_overflow", "update_notes_move",
     R"({"nids":"[]","bid":"1","key":"k","cli":"{}","author":"a","authorname":"n","timestamp":9223372036854775808})",
     false, "invalid args `timestamp` for command `update_notes_move`: invalid value: integer `9223372036854775808`, expected i64"},
    {"extra_keys_ignored", "delete_clis", R"({"filter":"{}","pNum":1,"pSize":2})", true, "delete_clis('{}')"},
    {"no_args_empty_object", "new_note_init", "{}", true, "new_note_init()"},
    {"no_args_login", "login_local_anon", "{}", true, "login_local_anon()"},
    {"no_args_cached", "delete_cached_afiles", "{}", true, "delete_cached_afiles()"},
    {"path_id_number_refused", "get_notebook_path_by_id", R"({"id":5})", false,
     "invalid args `id` for command `get_notebook_path_by_id`: invalid type: integer, expected a string"},
    {"path_id_text", "get_notebook_path_by_id", R"({"id":"5"})", true, "get_notebook_path_by_id('5')"},
    {"row_num_id_text_refused", "find_note_row_num", R"({"filter":"{}","id":"5"})", false,
     "invalid args `id` for command `find_note_row_num`: invalid type: string, expected i64"},
    {"booleans", "find_afile", R"({"uid":"u","name":"n","ext":"png","forceNew":true,"pNum":0,"pSize":1})", true,
     "find_afile('u','n','png',true,0,1)"},
    {"boolean_as_number", "find_afiles", R"({"uid":"u","synced":1,"pNum":0,"pSize":1})", false,
     "invalid args `synced` for command `find_afiles`: invalid type: integer, expected a boolean"},
    {"null_is_wrong_type", "count_notes", R"({"filter":null})", false,
     "invalid args `filter` for command `count_notes`: invalid type: null, expected a string"},
    {"args_not_object", "count_notes", "[]", false,
     "invalid args `filter` for command `count_notes`: command count_notes missing required key filter"},
    {"placeholder_unescaped", "a`b{}\"", "{}", false, "command a`b{}\" not found"},
};

TEST(Dispatcher, EdgeCaseTable) {
  const auto table = echo_table();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = bv::dispatch(table, c.cmd, json::parse(c.args));
    EXPECT_EQ(out.resolved, c.resolved);
    // A resolved call is compared with the whole envelope, for example
    // {"code":0,"msg":"new_note_init()","data":[]}. An unresolved one gives bare text without an
    // envelope.
    if (c.resolved) EXPECT_EQ(out.text, bv::reply_to_json(bv::Reply{0, c.text, json::array()}));
    else EXPECT_EQ(out.text, c.text);
  }
}

TEST(Dispatcher, TableHasEveryCommandOnce) {
  std::set<std::string> names;
  // insert reports false for a name that is already in the set, so a duplicate fails with its
  // name.
  for (const auto& c : bv::command_table()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
  // The count is fixed here, so adding or removing a command means changing this number as well.
  EXPECT_EQ(names.size(), 106u);
}

TEST(Dispatcher, OnlyTheTablesCommandsAnswer) {
  // find_notes is a real command, but the table passed in is empty: dispatch looks at its argument
  // and does not fall back on the program's table.
  auto out = bv::dispatch({}, "find_notes", json::parse(R"({"filter":"{}","pNum":0,"pSize":1})"));
  EXPECT_FALSE(out.resolved);
  EXPECT_EQ(out.text, "command find_notes not found");
}

TEST(Dispatcher, ThrowingOperationGivesAFailureReply) {
  const std::vector<bv::Command> table = {
      {"count_notes", {{"filter", bv::ArgType::Text}}, [](std::vector<bv::ArgValue>&) -> bv::Reply {
         throw std::runtime_error("boom");
       }}};
  // An exception from the operation still counts as resolved, because the command was found and
  // its arguments decoded. The exception's text ends up in msg, with code 1 and empty data.
  auto out = bv::dispatch(table, "count_notes", json::parse(R"({"filter":"{}"})"));
  EXPECT_TRUE(out.resolved);
  EXPECT_EQ(out.text, R"({"code":1,"msg":"Internal error: boom","data":[]})");
}

TEST(Harness, OneLinePerCallWhateverTheInput) {
  std::string err;
  auto out = bvtest::run_ipc({R"({"cmd":"nope","args":{}})", "not json", R"([1])", R"({"args":{}})",
                              R"({"cmd":"x","args":[]})", "", R"({"cmd":"find_notes"})"},
                             {}, &err);
  // Seven lines go in and six answers come out: the blank line gets none. A line that is no JSON,
  // no object, or lacks a usable cmd or args still gets its error, so a caller can match answers
  // to calls by order.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], R"({"error":"command nope not found"})");
  for (const auto& l : out) EXPECT_EQ(json::parse(l).begin().key(), "error") << l;
}

// Nesting that would overflow the stack when the value is copied or written
// out: each line gets its answer, and the harness reads on.
TEST(Harness, DeeplyNestedJsonIsAnsweredNotFollowed) {
  bvtest::ScratchDir d;
  // 60000 levels stand far above the limit of 512.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  // Returns its argument unchanged; its use is to turn a braced list into a json object.
  auto text_args = [](json a) { return a; };
  struct Case {
    const char* what;
    std::string line;
    std::string answer;
  };
  // In the first case the line itself is too deep. Its first 33 bytes open two levels, so the
  // 511th bracket, at byte 544, opens level 513. In the other two the nesting sits inside a string
  // argument, so the line parses and the command refuses the text later, which gives a reply with
  // code 1 and not an error.
  const std::vector<Case> cases = {
      {"command arguments", R"({"cmd":"new_note_id","args":{"x":)" + deep + "}}",
       R"({"error":"a line must be a JSON object: parse error at byte 544: nested deeper than 512 levels"})"},
      {"a $set value", bvtest::ipc_line("update_notes", text_args({{"filterWithSet", R"({"$and":{"uid":{"$eq":"u"}},"$set":{"title":)" + deep + "}}"},
                                                                {"ids", "[]"}, {"key", "k"}, {"cli", "{}"}, {"keyRev", "true"},
                                                                {"author", "u"}, {"authorname", "n"}})).dump(),
       R"({"reply":"{\"code\":1,\"msg\":\"No note updated, please check log\",\"data\":[]}"})"},
      {"a pool", bvtest::ipc_line("insert_notes", text_args({{"notesJson", R"([{"uid":"u","pool":)" + deep + "}]"},
                                                           {"tagIds", ""}, {"key", "k"}, {"cli", "{}"}, {"author", "u"},
                                                           {"authorname", "n"}})).dump(),
       R"({"reply":"{\"code\":1,\"msg\":\"\",\"data\":[]}"})"},
  };
  // The store has to exist first, or the note commands would fail for want of a table and not
  // because of the nesting.
  std::vector<std::string> lines = {bvtest::ipc_line("init_table_note", {{"dbDir", d.path()}, {"isPro", "false"}}).dump()};
  for (const auto& c : cases) lines.push_back(c.line);
  lines.push_back(R"({"cmd":"count_notes","args":{"filter":"{}"}})");
  auto out = bvtest::run_ipc(lines);
  ASSERT_EQ(out.size(), cases.size() + 2);
  // Answers are shifted by one because the first belongs to the creation command.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i + 1], cases[i].answer) << cases[i].what;
  // The last call shows that the program is still reading lines, and the count of 0 that the
  // refused note was not stored.
  EXPECT_EQ(out.back(), R"({"reply":"{\"code\":0,\"msg\":\"\",\"data\":0}"})");
}

// Malformed input can carry note text: the diagnostic lines name what was
// wrong and where, never what the input held.
TEST(Harness, LogLinesNeverEchoMalformedInput) {
  bvtest::ScratchDir d;
  // This marker is put in every place where the calls below are malformed, so a single search of
  // the diagnostics covers them all.
  const std::string s = "SECRET-NOTE-TEXT";
  // Adds the four arguments that the calls wrapped in it have in common.
  auto op = [](json a) {
    a["key"] = "k";
    a["cli"] = "{}";
    a["author"] = "u";
    a["authorname"] = "n";
    return a;
  };
  // A full note record whose title is an array holding the marker instead of text.
  json note = {{"uid", "u"}, {"nid", 1},         {"bid", 1},           {"title", json::array({s})},
               {"text", ""}, {"attribs", ""},    {"pinned", false},    {"starred", false},
               {"trash", false}, {"sl_type", "src"}, {"srcuid", ""},  {"srcid", ""}, {"readonly", false}};
  // A second record with a plain title, so that sync_notes gets past that field and meets the
  // marker as the uid and in the ids to delete.
  json other = note;
  other["title"] = "t";
  other["uid"] = s;
  other["tags"] = json::array();
  std::vector<std::string> lines;
  // The tables of five stores are created first, so the calls reach the code that reads their
  // arguments and do not stop at an unopened store.
  for (const char* t : {"note", "note_tag", "notebook", "state", "file"})
    lines.push_back(bvtest::ipc_line(std::string("init_table_") + t, {{"dbDir", d.path()}, {"isPro", "false"}}).dump());
  // Each call carries the marker in a different spot: broken JSON, an id that is not a number, a
  // field of the wrong type or a file name with a slash. A new command that logs about its input
  // belongs in this list.
  const std::vector<std::pair<std::string, json>> calls = {
      {"find_notes", {{"filter", "{" + s}, {"pNum", -1}, {"pSize", -1}}},
      {"find_notes_by_tag", {{"filter", "{}"}, {"tid", s}, {"pNum", -1}, {"pSize", -1}}},
      {"insert_notes", op({{"notesJson", json::array({note}).dump()}, {"tagIds", json::array({s}).dump()}})},
      {"update_notes", op({{"filterWithSet", R"({"$and":{"nid":{"$eq":1}},"$set":{"title":"x"}})"}, {"ids", "[" + s},
                           {"keyRev", "false"}})},
      {"update_notes_move", op({{"nids", "[1]"}, {"bid", s}, {"timestamp", 0}})},
      {"sync_notes", op({{"notesJson", json::array({other}).dump()}, {"delIds", json::array({s}).dump()}})},
      {"update_note_tags", op({{"newNoteTagsJson", R"([{"nid":")" + s + R"(","tid":1}])"}, {"delNoteTagsJson", "[]"},
                               {"timestamp", 0}})},
      {"insert_notebooks", op({{"notebooksJson", R"([{"uid":"u","bid":1,"pid":0,"rank":")" + s + R"("}])"}})},
      {"update_notebooks", op({{"filterWithSet", R"({"$and":{"bid":{"$eq":1}},"$set":{"title":"x"}})"}, {"ids", s}})},
      {"update_notebooks_move", op({{"bid", "1"}, {"pid", s}, {"siblings", "[]"}, {"timestamp", 0}})},
      {"update_notebooks_move", op({{"bid", "1"}, {"pid", "0"}, {"siblings", json::array({s}).dump()}, {"timestamp", 0}})},
      {"update_notebooks_move", op({{"bid", s}, {"pid", "0"}, {"siblings", "[]"}, {"timestamp", 0}})},
      {"insert_states", {{"statesJson", R"([{"uid":"u","nav_notebook_id":")" + s + R"("}])"}}},
      {"insert_afile", {{"afileMeta", json{{"uid", "u"}, {"name", s + "/x"}, {"ext", "txt"}, {"idx", 0}}.dump()},
                        {"afilePart", "YQ=="}}},
  };
  for (const auto& [cmd, args] : calls) lines.push_back(bvtest::ipc_line(cmd, args).dump());
  std::string err;
  auto out = bvtest::run_ipc(lines, {}, &err);
  ASSERT_EQ(out.size(), lines.size());
  // Without this check the search below would also pass if nothing had been logged at all.
  EXPECT_NE(err, "");
  // Searching for the first word of the marker also catches an echo that was cut short.
  EXPECT_EQ(err.find("SECRET"), std::string::npos) << err;
}

// A parse error says where and what, never what the text held.
TEST(Reply, ParseErrorsNameThePositionNotTheText) {
  struct Case {
    const char* text;
    const char* err;
  };
  // Positions count bytes from 1. In {"a": secret} the s is byte 7; {"a": "secret has 13 bytes, so
  // the missing quote is reported at byte 14, the end of the input. The number out of range is
  // reported without a position.
  const Case cases[] = {
      {R"({"a": secret})", "parse error at byte 7: syntax error while parsing value - invalid literal"},
      {R"({"a": "secret)", "parse error at byte 14: syntax error while parsing value - invalid string: missing closing quote"},
      {R"({"a" 1})", "parse error at byte 6: syntax error while parsing object separator - unexpected number literal; expected ':'"},
      {"[1e999]", "parse error: a number out of range"},
      {"", "parse error at byte 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(bv::parse_json(c.text, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
  // 512 levels are still accepted. The error pointer may be left out.
  EXPECT_TRUE(bv::parse_json(std::string(512, '[') + std::string(512, ']')));
  std::string err;
  // The 600 brackets stand inside a string and do not count as levels. The text before the run of
  // braces is 613 bytes long and has one level open, so the 512th brace, at byte 1125, opens level
  // 513. Two braces in a row are already a syntax error, yet the depth is what gets reported, so
  // nesting has to be measured before the syntax is checked.
  EXPECT_FALSE(bv::parse_json(R"({"a":")" + std::string(600, '[') + R"(", "b":)" + std::string(513, '{'), &err));
  EXPECT_EQ(err, "parse error at byte 1125: nested deeper than 512 levels");
}

TEST(Reply, EnvelopeOrderAndEscaping) {
  bv::Reply r;
  EXPECT_EQ(bv::reply_to_json(r), R"({"code":0,"msg":"","data":[]})");
  r.code = 2;
  // Quotes, backslashes and line breaks are escaped, while characters beyond ASCII are written as
  // they are.
  r.msg = "a \"q\" \\ \n 日";
  // z comes before a in the output too: keys keep the order they were given in and are not sorted.
  r.data = json::parse(R"({"z":1,"a":2})");
  EXPECT_EQ(bv::reply_to_json(r), "{\"code\":2,\"msg\":\"a \\\"q\\\" \\\\ \\n 日\",\"data\":{\"z\":1,\"a\":2}}");
  // The JSON library's dump throws on invalid UTF-8 by default, so reply_to_json has to deal with
  // such text itself for a reply to go out.
  r.msg = "bad \xff utf8";
  EXPECT_NO_THROW(bv::reply_to_json(r));
}

TEST(Reply, StoredJsonAndIds) {
  // With two arguments, the second is returned for empty text as well as for text that does not
  // parse.
  EXPECT_EQ(bv::parse_stored_json("not json", json::object()), json::object());
  EXPECT_EQ(bv::parse_stored_json("", json::array()), json::array());
  // With three arguments the cases part: the second is returned for empty text and the third for
  // text that does not parse, such as "[1". Spaces around valid JSON do no harm.
  EXPECT_EQ(bv::parse_stored_json("", "", json::array()), "");
  EXPECT_EQ(bv::parse_stored_json("[1", "", json::array()), json::array());
  EXPECT_EQ(bv::parse_stored_json(" [1] ", "", json::array()), json::parse("[1]"));
  // An id of 19 digits is beyond what a double holds exactly, so it has to stay an integer all the
  // way. Decimal text is accepted as an id too, but a fraction is refused.
  EXPECT_EQ(*bv::json_to_id(json::parse("1234567890123456789")), 1234567890123456789);
  EXPECT_EQ(*bv::json_to_id(json("-5")), -5);
  EXPECT_FALSE(bv::json_to_id(json(1.5)));
}

// The one reader of ids written as decimal text: a sign, digits, 64 bits.
TEST(Reply, DecimalIds) {
  struct Case {
    const char* text;
    // Whether a leading '+' is allowed. It permits one sign, so "+-5" fails even then.
    bool plus;
    std::optional<int64_t> id;
    // The exact error text, which is compared only when no id is expected.
    const char* why;
  };
  // 9223372036854775808 is one above INT64_MAX and is told apart from text that is no number,
  // while its negative is INT64_MIN and still fits. A space, a decimal point or a trailing letter
  // makes the whole text invalid; no leading part is used.
  const Case cases[] = {
      {"9223372036854775807", false, INT64_MAX, ""},
      {"-9223372036854775808", false, INT64_MIN, ""},
      {"9223372036854775808", false, std::nullopt, "out of the 64-bit range"},
      {"12a", false, std::nullopt, "not a decimal integer"},
      {"", false, std::nullopt, "empty text"},
      {"-", false, std::nullopt, "not a decimal integer"},
      {" 7", false, std::nullopt, "not a decimal integer"},
      {"7.0", false, std::nullopt, "not a decimal integer"},
      {"+7", false, std::nullopt, "not a decimal integer"},
      {"+7", true, 7, ""},
      {"+-5", true, std::nullopt, "not a decimal integer"},
      {"-+5", true, std::nullopt, "not a decimal integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.plus ? " with +" : ""));
    auto id = bv::decimal_id(c.text, c.plus);
    EXPECT_EQ(id.is_ok(), c.id.has_value());
    if (id) EXPECT_EQ(*id, *c.id);
    else EXPECT_EQ(id.error(), c.why);
  }
  // Ids of JSON records may come as decimal text, without a '+'.
  EXPECT_EQ(*bv::json_to_id(json("-5")), -5);
  EXPECT_FALSE(bv::json_to_id(json("+5")));
}

// A JSON integer of the signed 64-bit range, and nothing that merely reads as one.
TEST(Reply, StrictInt64) {
  // Both ends of the range must come back exactly, which rules out a detour through double.
  EXPECT_EQ(bv::json_to_int64(json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(bv::json_to_int64(json::parse("-9223372036854775808")), INT64_MIN);
  // The first two are integers that fit only an unsigned 64-bit type. 1.0 and 1e3 have whole
  // values, but the JSON library reads a number with a point or an exponent as floating-point, so
  // they are refused as well.
  for (const char* text :
       {"9223372036854775808", "18446744073709551615", "1.0", "1e3", "\"7\"", "true", "null", "[1]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(bv::json_to_int64(json::parse(text)));
  }
}

}  // namespace

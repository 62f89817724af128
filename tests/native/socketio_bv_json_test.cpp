// The JSON forms of the WebSocket bridge: messages, close frames and
// connection options as the page writes them, the limits the client runs
// with, addresses, header checks and the page's callback script.
#include <gtest/gtest.h>

#include "ws_bridge.h"
#include "ws_messages.h"

using namespace bv::socketio;

namespace {

// Runs tables of inputs through the bridge's parsing and formatting functions and compares the
// results with exact texts, fields or parts of an error message, opening no connection. In the
// message and configuration tables, J turns the text into a JSON value, and a parser answers with
// a result that tests true and holds a value, or tests false and carries an error text. Accepted
// messages are written back and parsed again, while accepted configurations go on to
// client_options. Inputs given to J must be well-formed JSON, because the refusals checked here
// are about shape and range, not JSON syntax. The tests share no state.
json J(const char* text) { return json::parse(text); }

// One row of the message table. Exactly one of written and error is set: a null written selects
// the refusal branch, which passes error to a string search and so needs it non-null.
struct MessageCase {
  const char* input;
  const char* written;  // the message written back for the page; nullptr when refused
  // Only a fragment, so a row can pin the offending value without fixing the whole wording:
  // "invalid value: integer `-1`" leaves out what was expected.
  const char* error;    // a part of the refusal's text
};

TEST(SocketioBvJson, MessageForms) {
  // Accepted rows cover both the object form and the positional array form, such as
  // ["Close",[65535,""]], and both come out as the object form. Unknown keys are dropped, and
  // variant names are case-sensitive, so "text" is refused while "Text" is read.
  const MessageCase cases[] = {
      {R"({"type":"Text","data":"hi"})", R"({"type":"Text","data":"hi"})", nullptr},
      {R"({"data":"hi","type":"Text"})", R"({"type":"Text","data":"hi"})", nullptr},
      {R"({"type":"Text","data":"hi","extra":[1]})", R"({"type":"Text","data":"hi"})", nullptr},
      {R"(["Text","hi"])", R"({"type":"Text","data":"hi"})", nullptr},
      {R"({"type":"Text","data":"你好"})", R"({"type":"Text","data":"你好"})", nullptr},
      {R"({"type":"Binary","data":[0,255]})", R"({"type":"Binary","data":[0,255]})", nullptr},
      {R"(["Binary",[0,255]])", R"({"type":"Binary","data":[0,255]})", nullptr},
      {R"({"type":"Binary","data":[]})", R"({"type":"Binary","data":[]})", nullptr},
      {R"({"type":"Ping","data":[1,2,3]})", R"({"type":"Ping","data":[1,2,3]})", nullptr},
      {R"({"type":"Pong","data":[9]})", R"({"type":"Pong","data":[9]})", nullptr},
      {R"({"type":"Close","data":null})", R"({"type":"Close","data":null})", nullptr},
      {R"({"type":"Close","data":{"code":1000,"reason":""}})", R"({"type":"Close","data":{"code":1000,"reason":""}})",
       nullptr},
      {R"({"type":"Close","data":{"reason":"bye","code":4000,"x":1}})",
       R"({"type":"Close","data":{"code":4000,"reason":"bye"}})", nullptr},
      {R"({"type":"Close","data":[4000,"bye"]})", R"({"type":"Close","data":{"code":4000,"reason":"bye"}})", nullptr},
      {R"(["Close",[65535,""]])", R"({"type":"Close","data":{"code":65535,"reason":""}})", nullptr},
      {R"(["Close",null])", R"({"type":"Close","data":null})", nullptr},
      // refusals
      {R"({"type":"Binary","data":[256]})", nullptr, "invalid value: integer `256`, expected a byte (0 to 255)"},
      {R"({"type":"Binary","data":[-1]})", nullptr, "invalid value: integer `-1`"},
      {R"({"type":"Binary","data":[1.5]})", nullptr, "invalid type: floating point `1.5`"},
      {R"({"type":"Binary","data":"AAE="})", nullptr, "invalid type: string \"AAE=\", expected an array of bytes"},
      {R"({"type":"Ping","data":[true]})", nullptr, "invalid type: boolean `true`"},
      {R"({"type":"Shout","data":"x"})", nullptr,
       "unknown variant `Shout`, expected one of `Text`, `Binary`, `Ping`, `Pong`, `Close`"},
      {R"({"type":"text","data":"x"})", nullptr, "unknown variant `text`"},
      {R"({"data":"x"})", nullptr, "missing field `type`"},
      {R"({"type":"Text"})", nullptr, "missing field `data`"},
      {R"({"type":"Text","data":5})", nullptr, "invalid type: integer `5`, expected a string"},
      {R"({"type":"Text","data":null})", nullptr, "invalid type: null, expected a string"},
      {R"({"type":5,"data":"x"})", nullptr, "invalid type: integer `5`"},
      {R"(["Text"])", nullptr, "invalid length 1"},
      {R"(["Text","a","b"])", nullptr, "invalid length 3"},
      {R"("Text")", nullptr, "invalid type: string \"Text\""},
      {R"(null)", nullptr, "invalid type: null"},
      {R"({"type":"Close","data":{"code":4000}})", nullptr, "missing field `reason`"},
      {R"({"type":"Close","data":{"reason":"x"}})", nullptr, "missing field `code`"},
      {R"({"type":"Close","data":{"code":70000,"reason":""}})", nullptr, "invalid value: integer `70000`"},
      {R"({"type":"Close","data":{"code":1000,"reason":5}})", nullptr, "invalid type: integer `5`, expected a string"},
      {R"({"type":"Close","data":[1000]})", nullptr, "invalid length 1"},
      {R"({"type":"Close","data":"bye"})", nullptr, "invalid type: string \"bye\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto m = parse_message(J(c.input));
    if (c.written) {
      // ASSERT rather than EXPECT, since the next line dereferences the value. A failure here
      // leaves the whole test, so later rows do not run.
      ASSERT_TRUE(m) << m.error;
      // Compares text, not JSON values, so key order counts: a message given as data then type
      // must come out as type then data, and a close frame as code then reason.
      EXPECT_EQ(message_to_json(*m.value).dump(), c.written);
      // What is written back reads as the same message.
      auto again = parse_message(message_to_json(*m.value));
      ASSERT_TRUE(again);
      // Compares the parsed messages themselves, so a difference in a member that operator== looks
      // at shows up even when the JSON text matched.
      EXPECT_EQ(*again.value, *m.value);
    } else {
      EXPECT_FALSE(m);
      // The row's fragment may stand anywhere in the error; the full text is printed when it is
      // missing.
      EXPECT_NE(m.error.find(c.error), std::string::npos) << m.error;
    }
  }
}

// Checks the stored bytes instead of the JSON written back. The values 127 and 128 sit on either
// side of the signed byte limit, so a detour through a signed type that turned 128 into -128 would
// show here.
TEST(SocketioBvJson, BinaryBytesKeepTheirValues) {
  auto m = parse_message(J(R"({"type":"Binary","data":[0,1,127,128,255]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value->bytes, (std::vector<uint8_t>{0, 1, 127, 128, 255}));
}

// One row of the configuration table. A row without an error is an accepted one; in refusal rows
// want is left empty and never compared.
struct ConfigCase {
  const char* input;
  // Filled by position in the rows: write buffer, write buffer maximum, message limit, unmasked
  // flag, headers. The first three are plain numbers, so reordering those members of ClientOptions
  // would shift the expectations without a compile error.
  ClientOptions want;
  const char* error = nullptr;
};

TEST(SocketioBvJson, ConnectionConfigBecomesClientOptions) {
  const uint64_t kMax = UINT64_MAX;
  // The row with a frame limit of 33554432 expects this default to survive, which holds only while
  // the default is no larger than that number. The same number given as maxMessageSize replaces
  // the default.
  const uint64_t kDef = kDefaultMessageLimit;
  // A null config and an empty object differ: the first expects a write buffer of 4096, the second
  // 131072. Inside an object, a null field counts as absent and an unknown key such as timeout is
  // ignored.
  const ConfigCase cases[] = {
      // No config at all: the client's own defaults.
      {"null", {4096, kMax, kDef, false, {}}},
      {"{}", {131072, kMax, kDef, false, {}}},
      {R"({"timeout":5})", {131072, kMax, kDef, false, {}}},
      {R"({"maxMessageSize":null,"headers":null})", {131072, kMax, kDef, false, {}}},
      {R"({"writeBufferSize":1024,"maxWriteBufferSize":4096,"maxMessageSize":100,"maxFrameSize":200,
           "acceptUnmaskedFrames":true})",
       {1024, 4096, 100, true, {}}},
      // The frame limit is folded into the message limit, never loosening it.
      {R"({"maxFrameSize":50})", {131072, kMax, 50, false, {}}},
      {R"({"maxMessageSize":50,"maxFrameSize":60})", {131072, kMax, 50, false, {}}},
      {R"({"maxMessageSize":60,"maxFrameSize":50})", {131072, kMax, 50, false, {}}},
      {R"({"maxFrameSize":33554432})", {131072, kMax, kDef, false, {}}},
      {R"({"maxMessageSize":33554432})", {131072, kMax, 33554432, false, {}}},
      // The client would read 0 as "no limit".
      {R"({"maxMessageSize":0})", {131072, kMax, 1, false, {}}},
      {R"({"maxFrameSize":0})", {131072, kMax, 1, false, {}}},
      // The write buffer is allocated whole: held to [8, 16 MiB].
      {R"({"writeBufferSize":0})", {8, kMax, kDef, false, {}}},
      {R"({"writeBufferSize":1000000000000000000})", {kMaxWriteBuffer, kMax, kDef, false, {}}},
      {R"({"headers":[["X-A","1"],["X-B",""]]})", {131072, kMax, kDef, false, {{"X-A", "1"}, {"X-B", ""}}}},
      // refusals
      {R"([])", {}, "invalid type: array, expected a ConnectionConfig object"},
      {R"("x")", {}, "invalid type: string"},
      {R"({"maxMessageSize":-1})", {}, "field `maxMessageSize`: invalid value: integer `-1`"},
      {R"({"maxMessageSize":"10"})", {}, "field `maxMessageSize`: invalid type: string"},
      {R"({"writeBufferSize":1.5})", {}, "field `writeBufferSize`: invalid type: floating point"},
      {R"({"acceptUnmaskedFrames":"yes"})", {}, "field `acceptUnmaskedFrames`: invalid type: string"},
      {R"({"headers":{"X-A":"1"}})", {}, "field `headers`: invalid type: object"},
      {R"({"headers":[["X-A"]]})", {}, "field `headers`: invalid type: array, expected a [name, value] pair"},
      {R"({"headers":[["X-A",1]]})", {}, "field `headers`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_config(J(c.input));
    if (c.error) {
      EXPECT_FALSE(parsed);
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
      // A refused config has no value to convert, so the row ends here.
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error;
    // Limits are checked after this conversion, so the table covers parsing and folding together:
    // a message limit of 60 with a frame limit of 50 must arrive as 50.
    ClientOptions got = client_options(*parsed.value);
    EXPECT_EQ(got.write_buffer_bytes, c.want.write_buffer_bytes);
    EXPECT_EQ(got.max_write_buffer, c.want.max_write_buffer);
    EXPECT_EQ(got.read_message_max, c.want.read_message_max);
    EXPECT_EQ(got.accept_unmasked_frames, c.want.accept_unmasked_frames);
    EXPECT_EQ(got.headers, c.want.headers);
  }
}

TEST(SocketioBvJson, WebSocketAddresses) {
  struct Case {
    const char* url;
    bool secure;
    // Without the brackets of an IPv6 address, so [::1] gives ::1, and with its letter case kept.
    const char* host;
    bool ip;
    uint16_t port;
    // Names the port only when it is not the scheme's default: ws on 80 gives example.com, but ws
    // on 443 gives example.com:443. IPv6 brackets stay here.
    const char* host_header;
    const char* target;
  };
  const Case good[] = {
      {"ws://127.0.0.1:9001/chat?x=1", false, "127.0.0.1", true, 9001, "127.0.0.1:9001", "/chat?x=1"},
      {"wss://example.com", true, "example.com", false, 443, "example.com", "/"},
      {"WSS://Example.com:443/a/b", true, "Example.com", false, 443, "Example.com", "/a/b"},
      {"ws://example.com:80", false, "example.com", false, 80, "example.com", "/"},
      {"ws://example.com:443", false, "example.com", false, 443, "example.com:443", "/"},
      {"ws://[::1]:8080/", false, "::1", true, 8080, "[::1]:8080", "/"},
      {"ws://host?q=1", false, "host", false, 80, "host", "/?q=1"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.url);
    auto u = parse_ws_url(c.url);
    ASSERT_TRUE(u) << u.error;
    EXPECT_EQ(u.value->secure, c.secure);
    EXPECT_EQ(u.value->host, c.host);
    EXPECT_EQ(u.value->host_is_ip, c.ip);
    EXPECT_EQ(u.value->port, c.port);
    EXPECT_EQ(u.value->host_header, c.host_header);
    EXPECT_EQ(u.value->target, c.target);
  }
  // Each address breaks one rule or more: wrong scheme, missing host, port 0, above 65535 or not a
  // number, user details, a fragment, a space or line break, or a malformed bracketed host.
  const char* bad[] = {"http://example.com", "ftp://x", "ws://", "ws:///path", "ws://:80/", "ws://h:0",
                       "ws://h:99999", "ws://h:8a", "ws://user:pw@h/", "ws://h/#frag", "ws://h /x", "just text",
                       "ws://[::1", "ws://[zz]:1", "ws://h\r\nX: y", ""};
  for (const char* url : bad) {
    SCOPED_TRACE(url);
    auto u = parse_ws_url(url);
    EXPECT_FALSE(u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(u.error.rfind("URL error: ", 0), 0u) << u.error;
  }
}

TEST(SocketioBvJson, HeaderNamesAndValues) {
  for (const char* ok : {"X-Token", "authorization", "a!#$%&'*+-.^_`|~9"}) EXPECT_TRUE(valid_header_name(ok)) << ok;
  // An empty name is refused, as are spaces, colons, control characters, parentheses and bytes
  // outside ASCII.
  for (const char* no : {"", "bad name", "a:b", "x\n", "caf\xc3\xa9", "(x)"}) EXPECT_FALSE(valid_header_name(no)) << no;
  // Values are looser than names: tab, bytes from 0x80 up and the empty string are all accepted.
  for (std::string ok : {std::string("plain"), std::string("a\tb"), std::string("\x80\xff"), std::string("")})
    EXPECT_TRUE(valid_header_value(ok)) << ok;
  // The explicit length 3 keeps the NUL inside the string. Without it the constructor would stop
  // at the NUL and test plain "a", which is a valid value.
  for (std::string no : {std::string("a\nb"), std::string("a\rb"), std::string("\x7f"), std::string("a\0b", 3),
                         std::string("\x1f")})
    EXPECT_FALSE(valid_header_value(no));
}

TEST(SocketioBvJson, ABatchIsOneJsonArrayOfItsValuesInOrderInAscii) {
  EXPECT_EQ(values_text({}), "[]");
  // The nullptr becomes a JSON null and keeps its place in the array, rather than being skipped.
  EXPECT_EQ(values_text({J(R"({"type":"Text","data":"hi"})"), J(R"({"type":"Ping","data":[]})"), nullptr}),
            R"([{"type":"Text","data":"hi"},{"type":"Ping","data":[]},null])");
  // Non-ASCII text (the line and paragraph separators among it) is escaped;
  // bytes that are not UTF-8 are replaced, never passed on.
  EXPECT_EQ(values_text({json("é\u2028</script>")}), R"(["\u00e9\u2028</script>"])");
  EXPECT_EQ(values_text({json(std::string("a\xff"))}), R"(["a\ufffd"])");
}

}  // namespace

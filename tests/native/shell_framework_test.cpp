// The framework layer's parts without a display: the security policy and the
// page's script digests, the embedded-file lookup, page messages, the event
// bus and the navigation rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>
#include <stdexcept>

#include "framework/assets.h"
#include "framework/csp.h"
#include "framework/event_bus.h"
#include "framework/ipc.h"
#include "framework/navigation.h"
#include "test_support.h"

using namespace bv::fw;

namespace {

// Feeds literal inputs to the framework's display-free parts and compares whole results, mostly
// from tables whose failure output names the case. Script digests found in a page end up in its
// policy: Fixture stores them beside the compressed bytes, and serve_asset joins them with the
// policy in the answer it returns. Page messages are parsed into either a call or a refusal, and
// answers leave through a Responder as one text. Tests build their own tables, buses and
// responders, so they can run in any order.
const std::string kAlert = "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='";  // alert(1)
const std::string kAB = "'sha256-fhj3NzEbLcOy8mndeDlrA1HxT7Zu+oefdoyyMYGIPHg='";     // "a\nb"

// With no script-src in the policy, one is appended at the end, starting from the sources of
// default-src. A browser that finds a script-src no longer consults default-src for scripts, so a
// directive holding just the digests would block the page's own files. It is written even when
// there are no digests.
TEST(Csp, DigestsGoIntoAScriptSrcThatRepeatsDefaultSrc) {
  CspPolicy p = {{"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}};
  EXPECT_EQ(csp_text(p, {kAlert}), "default-src 'self'; img-src 'self' data:; script-src 'self' " + kAlert);
  EXPECT_EQ(csp_text(p, {}), "default-src 'self'; img-src 'self' data:; script-src 'self'");
}

TEST(Csp, AnExistingScriptSrcKeepsItsPlaceAndSourcesAreWrittenOnce) {
  // Both 'self' and the digest come in twice here and go out once. The empty frame-src must still
  // be written, as a bare name with no trailing space: an empty source list allows no frames,
  // while a dropped directive would fall back to default-src.
  CspPolicy p = {{"default-src", {"'self'"}}, {"script-src", {"'self'", "'self'"}}, {"frame-src", {}}};
  EXPECT_EQ(csp_text(p, {kAlert, kAlert}), "default-src 'self'; script-src 'self' " + kAlert + "; frame-src");
}

TEST(Csp, InlineScriptDigestsAreTakenAsTheBrowserSeesThem) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> want;
  };
  // A digest has to cover exactly the text the browser hashes, or the browser refuses the script.
  // Browsers normalise line ends first, so "a\r\nb" and "a\rb" both become "a\nb" and share one
  // digest. In the </scripts> case the hashed text is the whole of x</scripts>y, because a longer
  // tag name does not close the element.
  const std::vector<Case> cases = {
      {"inline script", "<p><script>alert(1)</script>", {kAlert}},
      {"file scripts are covered by self", "<script src=\"a.js\"></script><script type=module src=b.js></script>", {}},
      {"upper-case tags and attributes", "<SCRIPT TYPE=\"text/javascript\">alert(1)</SCRIPT >", {kAlert}},
      {"a quoted > in an attribute", "<script data-x=\"a>b\">alert(1)</script>", {kAlert}},
      {"CR LF becomes LF", "<script>a\r\nb</script><script>a\rb</script>", {kAB}},
      {"the same script twice", "<script>alert(1)</script><script>alert(1)</script>", {kAlert}},
      {"a script inside a comment is none", "<!-- <script>x</script> --><script>alert(1)</script>", {kAlert}},
      {"a script inside a textarea is none", "<textarea><script>x</script></textarea><script>alert(1)</script>", {kAlert}},
      {"</scripts is not the end", "<script>x</scripts>y</script>", {"'sha256-y/nz2oua6ar+Peo3FSdPJ2NJLtWzcgu4UtJgaauVRdw='"}},
      {"an unclosed script runs to the end", "<script>alert(1)", {kAlert}},
      {"not a script element", "<scripts>alert(1)</scripts><noscripting>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_script_digests(c.html), c.want) << c.name;
  // Calls the hash directly, without the HTML scan, which pins the written form: algorithm prefix,
  // base64, and single quotes that belong to the source itself.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// A table of files compressed the way the build does it.
struct Fixture {
  // Owns the compressed bytes that the table's entries point into, so the table must be used in
  // place and no longer than this fixture lives.
  std::vector<std::string> packed;
  AssetTable table;
  Fixture(std::vector<std::pair<std::string, std::string>> files) {
    // The entries take raw pointers from packed.back().data(). If the vector grew, its strings
    // would move, and a string short enough to be stored inside its own object would change
    // address. Reserving room for every file up front keeps the earlier pointers good.
    packed.reserve(files.size());
    std::vector<AssetEntry> entries;
    for (auto& [path, body] : files) {
      // cap is used in both directions: it goes in as the room available, the worst case for this
      // input, and compress2 overwrites it with the length really written. The resize further down
      // depends on that, and z.size() is the compressed size only after it.
      uLongf cap = compressBound(static_cast<uLong>(body.size()));
      std::string z(cap, '\0');
      compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(body.data()),
                static_cast<uLong>(body.size()), 9);
      z.resize(cap);
      packed.push_back(z);
      paths.push_back(path);
      std::vector<std::string> digests;
      // Compared as a prefix because the type carries a charset after it, as in "text/html;
      // charset=utf-8". Other files get an empty digest list.
      if (content_type_for(path).rfind("text/html", 0) == 0) digests = inline_script_digests(body);
      // Two sizes are stored: the compressed length, then the length of the original body, which
      // tells the reader how much to expect when inflating.
      entries.push_back({paths.back(), reinterpret_cast<const unsigned char*>(packed.back().data()), z.size(),
                         body.size(), digests});
    }
    table = AssetTable(std::move(entries));
  }
  // A deque's push_back leaves existing elements where they are, so an entry may refer to its path
  // here while later paths are added. A vector could move them.
  std::deque<std::string> paths;
};

TEST(Assets, ContentTypeFollowsTheExtension) {
  // The extension is what follows the last dot of the last path segment, in any letter case. So
  // "archive.tar.xz" is judged by xz, "dir.js/file" has no extension at all, and "trailing." has
  // an empty one; these fall back to the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html; charset=utf-8"},     {"static/index.js", "text/javascript; charset=utf-8"},
      {"a.MJS", "text/javascript; charset=utf-8"},    {"css/base.css", "text/css; charset=utf-8"},
      {"langs/zh.json", "application/json"},           {"img/logo.PNG", "image/png"},
      {"img/a.jpeg", "image/jpeg"},                    {"img/a.svg", "image/svg+xml"},
      {"fonts/remixicon-bv.woff2", "font/woff2"},      {"fonts/x.ttf", "font/ttf"},
      {"favicon.ico", "image/x-icon"},                 {"clip.mp4", "video/mp4"},
      {"README", "application/octet-stream"},          {"archive.tar.xz", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},     {"trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, RequestPathsNameFilesUnderThePageRootOnly) {
  // The query and fragment are cut off, escapes are decoded, and a path ending in a slash gets
  // index.html. The segment checks have to see the decoded text: "/a/%2e%2e/b" turns into
  // "/a/../b" and is refused just like the plain form. Backslash, NUL, empty segments and broken
  // escapes such as "%zz" or a cut "%4" give no path either.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/static/a.js?v=3#top", "static/a.js"},
      {"/img/my%20file.png", "img/my file.png"},
      {"/docs/", "docs/index.html"},
      {"/../etc/passwd", std::nullopt},
      {"/a/%2e%2e/b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/a//b", std::nullopt},
      {"/a%5cb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/cut%4", std::nullopt},
  };
  for (const auto& [req, want] : cases) EXPECT_EQ(asset_path(req), want) << req;
}

TEST(Assets, ServingGivesTheFileItsTypeAndThePolicy) {
  // The page has one inline script and one loaded by src, so its policy should gain a single
  // digest; start.js is already covered by 'self'.
  Fixture f({{"index.html", "<script>alert(1)</script><script src=start.js></script>"},
             {"start.js", "console.log(1)"},
             {"empty.txt", ""}});
  // Files made at run time are keyed without a leading slash, the form asset_path returns. The
  // transparent comparator lets the map be searched with a string view without building a
  // std::string.
  std::map<std::string, GeneratedFile, std::less<>> generated = {{"__bv/settings.js", {"text/javascript", "x=1"}}};
  CspPolicy policy = {{"default-src", {"'self'"}}};

  ServedFile page = serve_asset(f.table, generated, policy, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<script>alert(1)</script><script src=start.js></script>");
  EXPECT_EQ(page.csp, "default-src 'self'; script-src 'self' " + kAlert);

  ServedFile script = serve_asset(f.table, generated, policy, "/start.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "console.log(1)");
  // The page's digest must not leak into answers for other files: the same policy object is passed
  // each time, and serving the page has to leave it unchanged.
  EXPECT_EQ(script.csp, "default-src 'self'; script-src 'self'");

  EXPECT_EQ(serve_asset(f.table, generated, policy, "/empty.txt").body, "");
  EXPECT_EQ(serve_asset(f.table, generated, policy, "/__bv/settings.js").body, "x=1");

  // These fail for different reasons but answer alike. "/static/" becomes static/index.html, which
  // is not in the table; "/../index.html" is refused as a path; "/INDEX.HTML" misses because names
  // are compared with their case. The policy is sent with the 404 too.
  for (const char* missing : {"/nope.js", "/static/", "/../index.html", "/INDEX.HTML"}) {
    ServedFile m = serve_asset(f.table, generated, policy, missing);
    EXPECT_EQ(m.status, 404) << missing;
    EXPECT_EQ(m.csp, "default-src 'self'; script-src 'self'") << missing;
  }
}

TEST(Assets, DamagedBytesAreAnErrorNotAPage) {
  // Five bytes that are no zlib stream, in an entry claiming ten bytes of content. The file is
  // known but cannot be read, hence 500 instead of the 404 of an unknown path.
  static const unsigned char junk[] = {1, 2, 3, 4, 5};
  AssetTable t({{"x.js", junk, sizeof junk, 10, {}}});
  EXPECT_EQ(inflate_asset(*t.find("x.js")), std::nullopt);
  EXPECT_EQ(serve_asset(t, {}, {}, "/x.js").status, 500);
}

TEST(Ipc, OnlyMessagesWithThePagesKeyAreCalls) {
  // As long as a key from make_ipc_secret, so the 63-character case differs from it just in length
  // and the run of b just in content.
  const std::string key(64, 'a');
  struct Case {
    std::string text;
    // True when the text was not accepted as coming from the page: unreadable, or with a missing
    // or wrong key. False when the key matched but the call itself is malformed. The deeply nested
    // case holds the right key and is still true, since it is turned away before the key counts.
    bool refused;
    std::string why;
  };
  const std::vector<Case> refusals = {
      {"not json", true, "message is not a JSON object"},
      {"[1]", true, "message is not a JSON object"},
      {R"({"kind":"command","name":"x"})", true, "message without the page's key"},
      {R"({"secret":5,"kind":"command","name":"x"})", true, "message without the page's key"},
      {R"({"secret":"","kind":"command","name":"x"})", true, "message with a wrong key"},
      {R"({"secret":")" + std::string(63, 'a') + R"(","kind":"command","name":"x"})", true, "message with a wrong key"},
      {R"({"secret":")" + std::string(64, 'b') + R"(","kind":"command","name":"x"})", true, "message with a wrong key"},
      {R"({"secret":")" + key + R"(","name":"x"})", false, "call without a kind"},
      {R"({"secret":")" + key + R"(","kind":"eval","name":"x"})", false, "unknown call kind eval"},
      {R"({"secret":")" + key + R"(","kind":"command"})", false, "call without a name"},
      {R"({"secret":")" + key + R"(","kind":"plugin","name":"connect"})", false, "plugin call without a plugin name"},
      {R"({"secret":")" + key + R"(","kind":"interface","name":"emit"})", false, "interface call without a group"},
      {R"({"secret":")" + key + R"(","kind":"command","name":"x","args":[1]})", false,
       "invalid args for x: expected an object"},
      // Nested too deeply to be read at all (copying it would overflow the stack).
      {R"({"secret":")" + key + R"(","kind":"command","name":"new_note_id","args":{"x":)" + std::string(60000, '[') +
           std::string(60000, ']') + "}}",
       true, "message is not a JSON object"},
  };
  for (const auto& c : refusals) {
    auto r = parse_ipc_message(c.text, key);
    // Must be an ASSERT: std::get on the other alternative would throw in the lines below.
    ASSERT_TRUE(std::holds_alternative<IpcRefusal>(r)) << c.text;
    EXPECT_EQ(std::get<IpcRefusal>(r).refused, c.refused) << c.text;
    EXPECT_EQ(std::get<IpcRefusal>(r).text, c.why) << c.text;
  }
  // Without a key of its own nothing is accepted, not even an empty key.
  auto none = parse_ipc_message(R"({"secret":"","kind":"command","name":"x"})", "");
  EXPECT_TRUE(std::holds_alternative<IpcRefusal>(none));

  // The key comes last here, so its place in the object does not matter. The id is above 2^53,
  // about 9.007e15, and would lose digits as a double; the comparison needs it exact. It also
  // needs the members in their written order, pNum before id.
  auto ok = parse_ipc_message(
      R"({"kind":"command","name":"find_notes","args":{"pNum":0,"id":1817085303345672192},"secret":")" + key + "\"}", key);
  ASSERT_TRUE(std::holds_alternative<IpcCall>(ok));
  const auto& call = std::get<IpcCall>(ok);
  EXPECT_EQ(call.kind, IpcCall::Kind::Command);
  EXPECT_EQ(call.name, "find_notes");
  EXPECT_EQ(bv::dump_json(call.args), R"({"pNum":0,"id":1817085303345672192})");

  auto plugin = parse_ipc_message(R"({"secret":")" + key + R"(","kind":"plugin","plugin":"socketio-bv","name":"send"})", key);
  ASSERT_TRUE(std::holds_alternative<IpcCall>(plugin));
  EXPECT_EQ(std::get<IpcCall>(plugin).plugin, "socketio-bv");
  // A call that leaves out args gets an empty object, so handlers need no separate case for it.
  EXPECT_EQ(bv::dump_json(std::get<IpcCall>(plugin).args), "{}");
}

TEST(Ipc, KeysAreFreshRandomHex) {
  // Sixty-four lower-case hex digits stand for 32 bytes. Two calls in a row must differ, which
  // rules out a fixed or cached key.
  std::string a = make_ipc_secret(), b = make_ipc_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(Ipc, AResponderSettlesOnceAndAnUnsettledCallIsRejected) {
  // Declared outside the blocks because a Responder may still write to it while being destroyed at
  // a closing brace; for the same reason it is compared only after both blocks have ended.
  std::vector<std::string> sent;
  {
    Responder r([&](std::string env) { sent.push_back(env); });
    Responder copy = r;
    // Copies share one state. The answer given through the copy settles r as well, so the later
    // reject and resolve send nothing, and r.settled() is true although r itself never answered
    // first.
    copy.resolve("reply text");
    r.reject("too late");
    r.resolve(1);
    EXPECT_TRUE(r.settled());
  }
  {
    Responder r([&](std::string env) { sent.push_back(env); });
    // Neither copy answers. Leaving the block must send one rejection in total, not one per copy,
    // so the page is not left waiting.
    Responder copy = r;
  }
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"ok":true,"value":"reply text"})",
                                             R"({"ok":false,"error":"the call ended without an answer"})"}));
  EXPECT_EQ(ipc_error("a \"quoted\"\nline"), R"({"ok":false,"error":"a \"quoted\"\nline"})");
}

// A command's reply travels as it is: no envelope to escape it, no second
// reading on the page; a text that starts like an envelope stays a text.
TEST(Ipc, ATextAnswerIsTheTextAfterItsMarkAndSettlesOnce) {
  std::vector<std::string> sent;
  Responder r([&](std::string env) { sent.push_back(env); });
  r.resolve_text(R"({"code":0,"msg":"a \"q\"","data":[1817085303345672192]})");
  r.resolve_text("again");
  r.reject("too late");
  EXPECT_EQ(sent, (std::vector<std::string>{R"(={"code":0,"msg":"a \"q\"","data":[1817085303345672192]})"}));
  // The first character tells the two forms apart: an envelope begins with a brace, a text with
  // the mark. Even an empty reply is therefore a non-empty message, and a reply that looks like a
  // failure envelope is not read as one.
  EXPECT_EQ(ipc_ok_text(""), "=");
  EXPECT_EQ(ipc_ok_text(R"({"ok":false,"error":"x"})"), R"(={"ok":false,"error":"x"})");
}

TEST(EventBus, ListenersOfTheNameRunInOrderAndAFailingOneDoesNotStopTheRest) {
  EventBus bus;
  std::vector<std::string> heard;
  bus.listen("a", [&](const std::optional<std::string>& p) { heard.push_back("1:" + p.value_or("none")); });
  // Throws on every notify, between two listeners that record. The third must still hear both
  // events, and the failure goes to the diagnostics instead of to the caller of notify.
  uint64_t second = bus.listen("a", [&](const std::optional<std::string>&) { throw std::runtime_error("boom"); });
  bus.listen("a", [&](const std::optional<std::string>& p) { heard.push_back("3:" + p.value_or("none")); });
  bus.listen("b", [&](const std::optional<std::string>&) { heard.push_back("b"); });
  // Has to exist before the first notify, or the failure lines would not be captured. Two events
  // through one failing listener make two lines.
  bvtest::CaptureDiag diag;
  bus.notify("a", std::string("\"x\""));
  bus.notify("a", std::nullopt);
  EXPECT_EQ(heard, (std::vector<std::string>{"1:\"x\"", "3:\"x\"", "1:none", "3:none"}));
  EXPECT_EQ(diag.text(), "Event listener of a failed: boom\nEvent listener of a failed: boom\n");
  // The id works once: the first call removes the listener and returns true, the second finds
  // nothing. Of three listeners on "a" two remain; the one on "b" is not counted.
  EXPECT_TRUE(bus.unlisten(second));
  EXPECT_FALSE(bus.unlisten(second));
  EXPECT_EQ(bus.listener_count("a"), 2u);
}

TEST(EventBus, AListenerMayListenWhileItRuns) {
  EventBus bus;
  int calls = 0;
  bus.listen("a", [&](const std::optional<std::string>&) {
    ++calls;
    // Adds to the list that notify is walking. The new listener must wait for the next event: the
    // first notify makes calls 1, the second runs the original and the one added before, making 3,
    // while the listener added during that second round stays silent.
    bus.listen("a", [&](const std::optional<std::string>&) { ++calls; });
  });
  bus.notify("a", std::nullopt);
  EXPECT_EQ(calls, 1);
  bus.notify("a", std::nullopt);
  EXPECT_EQ(calls, 3);
}

TEST(EventBus, EventNames) {
  // Letters, digits, hyphen, underscore, colon and slash pass. The rejected names cover the empty
  // name, a space, a dot, a semicolon, a line break and a letter outside ASCII.
  for (const char* ok : {"hopp-bg-changed", "connect_client", "app://update", "a:b/c", "X9"})
    EXPECT_TRUE(EventBus::valid_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "é", "a;b", "a\nb"}) EXPECT_FALSE(EventBus::valid_name(bad)) << bad;
}

TEST(Navigation, OriginsOfAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"brisvane://app/index.html", "brisvane://app"},
      {"BRISVANE://APP/x", "brisvane://app"},
      {"https://open.weixin.qq.com:443/connect?x=1", "https://open.weixin.qq.com"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://user:pw@evil.test/", "https://evil.test"},
      {"https://[::1]:9/x", "https://[::1]:9"},
      {"about:blank", "about:"},
      {"data:text/html,hi", "data:"},
      {"no scheme", ""},
      {"https://", ""},
      {"https://host:port/", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(Navigation, TheTopFrameHoldsOnlyTheAppPageAndFramesKeepTheirOwnRules) {
  const std::vector<std::string> frames = {"https://open.weixin.qq.com", "http://127.0.0.1:9000"};
  const std::string page = "brisvane://app/index.html";
  struct Case {
    std::string url;
    bool top, sub;
  };
  // The top frame takes the page's exact address, optionally followed by a query or fragment,
  // which is why "index.htmlx" fails although it starts the same. Subframes may load anything on
  // the app's origin, two about: pages and the listed origins. The port is part of an origin, so
  // 9000 passes and 9001 does not.
  const std::vector<Case> cases = {
      {"brisvane://app/index.html", true, true},
      {"brisvane://app/index.html?x=1", true, true},
      {"brisvane://app/index.html#note", true, true},
      {"brisvane://app/index.htmlx", false, true},
      {"brisvane://app/__bv/settings.js", false, true},
      {"brisvane://app/privacy.html", false, true},
      {"brisvane://app/", false, true},
      {"brisvane://other/index.html", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:config", false, false},
      {"data:text/html,<b>x</b>", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"https://open.weixin.qq.com/connect/qrconnect", false, true},
      {"http://127.0.0.1:9000/frame.html", false, true},
      {"http://127.0.0.1:9001/", false, false},
      {"https://example.com/", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.url, Frame::top, page, frames), c.top) << "top " << c.url;
    // The check that takes no frame must agree with the top-frame rule in each case; changing one
    // without the other fails here.
    EXPECT_EQ(top_document_allowed(c.url, page), c.top) << "top document " << c.url;
    EXPECT_EQ(navigation_allowed(c.url, Frame::sub, page, frames), c.sub) << "frame " << c.url;
    // Not knowing the frame lets through what either may load.
    EXPECT_EQ(navigation_allowed(c.url, Frame::any, page, frames), c.top || c.sub) << "any " << c.url;
  }
}

}  // namespace

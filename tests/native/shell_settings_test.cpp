// The installation's settings file, the page's security policy made from it,
// and the context the program is built from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "main/config.h"
#include "main/icon.h"
#include "main/settings.h"
#include "test_support.h"

namespace {

using bv::Settings;

// Turns settings text into Settings and checks what comes out at the places that use it: stored
// values, report lines, the page's policy, the script given to the page and the program's context.
// A value that fails its check leaves the default in place and adds a line to the caller's report,
// so tests usually look at both. Policy tests run from Settings through page_policy to csp_text
// and notice a change in either. Tests that read from disk point XDG_CONFIG_HOME at a scratch
// folder before asking for the path.
Settings from(const std::string& text, std::vector<std::string>* report) {
  return bv::settings_from_text(text, report);
}

TEST(Settings, TheDefaultPolicy) {
  std::vector<std::string> report;
  // No text at all stands for a missing file, which is normal and reports nothing. An empty text
  // is different: it counts as a broken file and is reported.
  Settings s = bv::settings_from_text(std::nullopt, &report);
  EXPECT_TRUE(report.empty());
  // Compared as one whole string, so the order of directives and of the sources within them is
  // fixed too. The digest passed in lands at the end of script-src, after the sources the policy
  // already has.
  EXPECT_EQ(bv::fw::csp_text(bv::config::page_policy(s), {"'sha256-x'"}),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' bv-asset://localhost https://velmora-1300000000.cos.ap-shanghai.myqcloud.com "
            "https://velmora-1300000000.cos.accelerate.myqcloud.com data:; "
            "connect-src 'self' bv-asset://localhost https://velmora-1300000000.cos.ap-shanghai.myqcloud.com "
            "https://velmora-1300000000.cos.accelerate.myqcloud.com https://velmora.co wss://velmora.co "
            "https://www.velmora.co wss://www.velmora.co; "
            "media-src 'self' bv-asset://localhost blob:; "
            "frame-src https://openauth.alipay.com https://authweb.alipay.com https://excashier.alipay.com "
            "https://open.weixin.qq.com https://velmora.co https://www.velmora.co; "
            "script-src 'self' https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js 'sha256-x'");
}

TEST(Settings, TheFileOverridesTheDefaultsItNames) {
  // An empty list is a real value, not a missing one: storageHosts set to [] takes the default
  // buckets out of the policy. Keys the file leaves out, such as apiKey, keep their defaults.
  std::vector<std::string> report;
  Settings s = from(R"({"serverDomains":["api.test"],"storageHosts":[],"serverOrigin":"http://127.0.0.1:9001",
                        "signInFrameOrigins":["http://127.0.0.1:9000"],"requestTimeoutMs":2500,
                        "wechatWidgetScript":"http://127.0.0.1:9000/wx/wxLogin.js"})",
                    &report);
  EXPECT_TRUE(report.empty());
  EXPECT_EQ(bv::fw::csp_text(bv::config::page_policy(s), {}),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "img-src 'self' bv-asset://localhost data:; "
            "connect-src 'self' bv-asset://localhost https://api.test wss://api.test http://127.0.0.1:9001 "
            "ws://127.0.0.1:9001; "
            "media-src 'self' bv-asset://localhost blob:; "
            "frame-src http://127.0.0.1:9000 https://api.test http://127.0.0.1:9001; "
            "script-src 'self' http://127.0.0.1:9000/wx/wxLogin.js");
  // The same origins, in the same order, as the frame-src above: sign-in frames, then server
  // domains, then the server origin. If the two lists drifted apart, the policy and a navigation
  // check using this list would disagree about a frame.
  EXPECT_EQ(bv::config::frame_origins(s),
            (std::vector<std::string>{"http://127.0.0.1:9000", "https://api.test", "http://127.0.0.1:9001"}));
  EXPECT_EQ(s.number("requestTimeoutMs"), 2500u);
  EXPECT_EQ(s.text("apiKey"), bv::default_settings().text("apiKey"));
}

TEST(Settings, ValuesOfTheWrongKindChangeNothingAndAreReported) {
  std::vector<std::string> report;
  // Several of these texts would change the policy if copied into it: a semicolon ends a directive
  // and starts another, and a space adds a further source. One bad entry rejects its whole list,
  // so ok.test is not kept either.
  Settings s = from(R"({
      "serverDomains": ["ok.test", "evil.test; script-src *"],
      "storageHosts": "one.test",
      "signInFrameOrigins": ["https://frame.test/path"],
      "serverOrigin": "https://a.test 'unsafe-eval'",
      "wechatWidgetScript": "https://w.test/x.js;script-src",
      "alipayAuthorizeUrl": "http://pay.test/authorize",
      "updaterEndpoint": "http://plain.test/1.0.0.json",
      "requestTimeoutMs": 0,
      "connectTimeoutMs": "5",
      "apiKey": 7,
      "colour": "red"})",
                    &report);
  // Lines come in the order of the keys in the file. The offending entry is quoted when a list
  // holds a bad item, but not when the value is no list at all, as with storageHosts.
  // updaterEndpoint has a stricter text than the other addresses, with no exception for this
  // machine.
  EXPECT_EQ(report, (std::vector<std::string>{
                        "Settings: serverDomains ignored: expected a list of host names, got \"evil.test; script-src *\"",
                        "Settings: storageHosts ignored: expected a list of host names (a port only for 127.0.0.1 or localhost)",
                        "Settings: signInFrameOrigins ignored: expected a list of origins, got \"https://frame.test/path\"",
                        "Settings: serverOrigin ignored: expected an https origin (http only for 127.0.0.1 or localhost)",
                        "Settings: wechatWidgetScript ignored: expected an https address (http only for 127.0.0.1 or localhost)",
                        "Settings: alipayAuthorizeUrl ignored: expected an https address (http only for 127.0.0.1 or localhost)",
                        "Settings: updaterEndpoint ignored: expected an https address",
                        "Settings: requestTimeoutMs ignored: expected milliseconds from 1 to 3600000",
                        "Settings: connectTimeoutMs ignored: expected milliseconds from 1 to 3600000",
                        "Settings: apiKey ignored: expected a text",
                        "Settings: unknown key colour ignored",
                    }));
  // Compares the full set of values, so a refused key that changed some other setting would show
  // up as well.
  EXPECT_EQ(bv::dump_json(s.values), bv::dump_json(bv::default_settings().values));
}

TEST(Settings, ServerAddressesAreHttpsOrThisMachine) {
  // The token and the sign-in codes go to these addresses.
  const std::pair<const char*, bool> origins[] = {
      {"https://a.test", true},          {"https://a.test:8443", true},    {"http://127.0.0.1:9001", true},
      {"http://localhost:8080", true},   {"http://a.test", false},         {"http://127.0.0.1.evil.test", false},
      {"http://localhost.evil", false},  {"ws://127.0.0.1:9001", false},   {"https://a.test/api", false},
  };
  for (const auto& [origin, ok] : origins) {
    std::vector<std::string> report;
    Settings s = from(bv::json({{"serverOrigin", origin}}).dump(), &report);
    EXPECT_EQ(report.empty(), ok) << origin;
    EXPECT_EQ(s.text("serverOrigin"), ok ? origin : bv::default_settings().text("serverOrigin")) << origin;
  }
  // The address is written into script-src as it stands, so characters with a meaning there are
  // refused: a comma separates whole policies in a header, and single quotes mark keywords such as
  // 'none'.
  const std::pair<const char*, bool> scripts[] = {
      {"https://w.test/js/wxLogin.js", true}, {"http://127.0.0.1:9002/wx/wxLogin.js", true},
      {"http://w.test/wxLogin.js", false},     {"https://w.test/a,b.js", false},
      {"https://w.test/'none'", false},
  };
  for (const auto& [url, ok] : scripts) {
    std::vector<std::string> report;
    from(bv::json({{"wechatWidgetScript", url}}).dump(), &report);
    EXPECT_EQ(report.empty(), ok) << url;
  }
}

TEST(Settings, StorageHostsAreHttpsWithAPortOnlyForThisMachine) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"bucket.cos.test", true, "https://bucket.cos.test"},
      {"127.0.0.1:9100", true, "http://127.0.0.1:9100"},
      {"localhost:80", true, "http://localhost:80"},
      {"localhost", true, "http://localhost"},
      {"bucket.cos.test:8443", false, ""},
      {"127.0.0.1.evil.test:9100", false, ""},
      {"127.0.0.1:99999", false, ""},
      {"127.0.0.1:9100; script-src *", false, ""},
  };
  for (const auto& [host, ok, origin] : cases) {
    std::vector<std::string> report;
    Settings s = from(bv::json({{"storageHosts", {host}}}).dump(), &report);
    EXPECT_EQ(report.empty(), ok) << host;
    // A refused host has no origin to look for; the report check was its whole test.
    if (!ok) continue;
    std::string csp = bv::fw::csp_text(bv::config::page_policy(s), {});
    for (const char* directive : {"img-src ", "connect-src "}) {
      // Cuts out one directive, from its name up to the next semicolon. Searching the whole policy
      // would pass even if the origin appeared under the wrong directive.
      size_t at = csp.find(directive);
      EXPECT_NE(csp.substr(at, csp.find(';', at) - at).find(origin), std::string::npos) << host << " " << directive;
    }
  }
}

TEST(Settings, FormulaPicturesComeOnlyFromTheirServiceWhenOneIsSet) {
  // Returns the img-src directive without its closing semicolon. It would also work if the
  // directive came last: find then gives npos, and substr stops at the end of the text.
  const auto img_src = [](const Settings& s) {
    std::string csp = bv::fw::csp_text(bv::config::page_policy(s), {});
    size_t at = csp.find("img-src ");
    return csp.substr(at, csp.find(';', at) - at);
  };
  std::vector<std::string> report;
  Settings none = from(R"({"storageHosts":[]})", &report);
  EXPECT_EQ(none.text("formulaImageBase"), "");
  EXPECT_EQ(img_src(none), "img-src 'self' bv-asset://localhost data:");
  const std::pair<const char*, const char*> cases[] = {
      {"https://latex.test/cgi-bin", "img-src 'self' bv-asset://localhost https://latex.test data:"},
      {"http://127.0.0.1:9001/latex", "img-src 'self' bv-asset://localhost http://127.0.0.1:9001 data:"},
      {"", "img-src 'self' bv-asset://localhost data:"},
  };
  for (const auto& [base, policy] : cases) {
    // One report serves all the cases, so it is emptied first; a line left from an earlier case
    // would be counted against this one.
    report.clear();
    Settings s = from(bv::json({{"storageHosts", bv::json::array()}, {"formulaImageBase", base}}).dump(), &report);
    EXPECT_TRUE(report.empty()) << base;
    EXPECT_EQ(img_src(s), policy) << base;
    // The page receives the full address with its path, unlike the policy, because it needs it to
    // build picture addresses.
    EXPECT_EQ(bv::page_settings(s)["formulaImageBase"], base);
  }
  // Refused for plain http to another machine, a query, a semicolon and a foreign scheme. The
  // default is empty, so a refused value reads back as empty.
  for (const char* bad : {"http://latex.test", "https://latex.test/x?y=1", "https://latex.test/a;b", "ftp://x.test"}) {
    report.clear();
    Settings s = from(bv::json({{"formulaImageBase", bad}}).dump(), &report);
    EXPECT_EQ(report.size(), 1u) << bad;
    EXPECT_EQ(s.text("formulaImageBase"), "") << bad;
  }
}

TEST(Settings, AFileThatIsNotAnObjectGivesTheDefaults) {
  // Two ways to fail: the empty and the cut-off text are not JSON, while "[1]" and "null" parse
  // well but are no object. Either way there is a single line for the whole file, not one per key.
  for (const char* text : {"", "{\"serverDomains\": [", "[1]", "null"}) {
    std::vector<std::string> report;
    Settings s = from(text, &report);
    ASSERT_EQ(report.size(), 1u) << text;
    EXPECT_NE(report[0].find("defaults used"), std::string::npos) << report[0];
    EXPECT_EQ(bv::dump_json(s.values), bv::dump_json(bv::default_settings().values)) << text;
  }
}

TEST(Settings, LoadedFromTheConfigFolder) {
  bvtest::ScratchDir dir;
  // Set before settings_path is first called, so the test reads the scratch folder and not the
  // settings of whoever runs it.
  bvtest::EnvVar xdg("XDG_CONFIG_HOME", dir.path());
  EXPECT_EQ(bv::settings_path(), dir.path() + "/velmora-app/settings.json");
  // The folder does not exist yet; loading must give the defaults instead of failing.
  EXPECT_EQ(bv::dump_json(bv::load_settings().values), bv::dump_json(bv::default_settings().values));
  std::filesystem::create_directories(dir.path() + "/velmora-app");
  // The stream is a temporary, destroyed at the end of this statement, so the file is written and
  // closed before load_settings reads it.
  std::ofstream(bv::settings_path()) << R"({"apiKey":"k-1","bogus":1})";
  // load_settings takes no report argument; its lines go to the diagnostics, which must be
  // captured before the call.
  bvtest::CaptureDiag diag;
  EXPECT_EQ(bv::load_settings().text("apiKey"), "k-1");
  EXPECT_EQ(diag.text(), "Settings: unknown key bogus ignored\n");
}

TEST(Settings, ThePageGetsAllButTheUpdatersPartAsData) {
  std::vector<std::string> report;
  Settings s = from(R"({"apiKey":"密钥</script>","updaterPublicKey":"RWQ-key"})", &report);
  bv::json page = bv::page_settings(s);
  EXPECT_FALSE(page.contains("updaterEndpoint"));
  EXPECT_FALSE(page.contains("updaterPublicKey"));
  EXPECT_EQ(page["apiKey"], "密钥</script>");
  std::string script = bv::page_settings_script(s);
  // rfind with position 0 tests for a prefix. Having serverOrigin first also pins that the
  // settings keep their order in the script.
  EXPECT_EQ(script.rfind("globalThis.__BRISVANE_SETTINGS__ = Object.freeze({\"serverOrigin\":", 0), 0u) << script;
  // Characters outside ASCII are written as escapes, so the script reads the same under any
  // ASCII-based charset. The closing tag inside the value may stay as it is because the script is
  // served as a file of its own, where the HTML parser does not look for an end tag.
  EXPECT_NE(script.find(R"("apiKey":"\u5bc6\u94a5</script>")"), std::string::npos) << script;
  // The loop variable is unsigned on purpose. Where plain char is signed, a byte from 0x80 up
  // would be negative and pass the comparison.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
}

TEST(Config, SemanticVersions) {
  for (const char* ok : {"1.0.2", "0.0.0", "10.20.30", "1.0.0-rc.1", "1.0.0+build.5"})
    EXPECT_TRUE(bv::config::is_semver(ok)) << ok;
  // Exactly three numbers are required, without leading zeros ("01.0.0") and without a prefix
  // letter. A hyphen must be followed by something, so "1.0.2-" fails.
  for (const char* bad : {"1.0", "1.0.2.3", "01.0.0", "1..2", "v1.0.2", "1.0.2-", "", "1.0.x"})
    EXPECT_FALSE(bv::config::is_semver(bad)) << bad;
}

TEST(Config, TheContextOfTheProgram) {
  // The entries have no content. That is enough here, since make_context succeeds on an index.html
  // entry of zero length and fails when the name is absent.
  static const unsigned char none[] = {0};
  bv::fw::AssetTable with_page({{"index.html", none, 0, 0, {}}});
  bv::fw::AssetTable without_page({{"other.html", none, 0, 0, {}}});
  Settings s = bv::default_settings();

  auto missing = bv::config::make_context(s, without_page);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the embedded page has no index.html");

  {
    // Clears the variable for this block, so a value set in the surrounding environment cannot
    // switch automation on and spoil the default case.
    bvtest::EnvVar automation("BRISVANE_AUTOMATION", std::nullopt);
    auto c = bv::config::make_context(s, with_page);
    ASSERT_TRUE(c) << c.error();
    EXPECT_FALSE(c->automation);
    const auto& w = c->window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "velmora");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1260, 715));
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.focus && w.visible);
    EXPECT_FALSE(w.centre || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar || w.file_drop);
    EXPECT_EQ(c->package.version, "1.0.2");
    EXPECT_EQ(c->package.identifier, "Cardollen123-velmora.co");
    // Asserted before at(), which would throw on a missing key. The key is the path under which
    // the page asks for the script, without its leading slash.
    ASSERT_TRUE(c->generated.count("__bv/settings.js"));
    EXPECT_EQ(c->generated.at("__bv/settings.js").body, bv::page_settings_script(s));
  }
  // Only the exact text "1" turns automation on among these; "yes" leaves it off just like "0".
  for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"0", false}, {"yes", false}}) {
    bvtest::EnvVar automation("BRISVANE_AUTOMATION", value);
    EXPECT_EQ(bv::config::make_context(s, with_page)->automation, on) << value;
  }
}

TEST(Config, TheWindowIcon) {
  bv::fw::Icon icon = bv::app_icon();
  ASSERT_EQ(std::make_pair(icon.width, icon.height), std::make_pair(256, 256));
  // 256 by 256 pixels of four bytes make 262144. Asserted because the lambda below indexes the
  // buffer without a check of its own.
  ASSERT_EQ(icon.rgba.size(), 262144u);
  // Pixels lie row by row, four bytes each, with alpha last. For (128, 128) that is (128 * 256 +
  // 128) * 4 + 3 = 131587.
  auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<size_t>(y) * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);      // the tile's rounded corner
  EXPECT_EQ(alpha(128, 128), 255);
}

}  // namespace

// Besides the report lines, a refusal is kept in the settings as key, reason and detail, so the
// page can show it. Trouble with the file as a whole has an empty key.
TEST(Settings, WhatTheFileGaveAndWasRefusedReachesThePage) {
  struct Case {
    const char* text;
    const char* ignored;
  };
  // The items follow the order of the keys in the file, and the accepted apiKey leaves no entry.
  // The last case needs raw strings with a delimiter of their own, because its text contains a
  // closing parenthesis followed by a quote, which would end a plain one.
  const Case cases[] = {
      {R"({"apiKey":"k"})", "[]"},
      {"{not json", R"([{"key":"","why":"notJson","detail":"<detail>"}])"},
      {"[1]", R"([{"key":"","why":"notObject","detail":""}])"},
      {R"({"serverOrigin":"http://example.com","bogus":1,"apiKey":"k"})",
       R"x([{"key":"serverOrigin","why":"badValue","detail":"expected an https origin (http only for 127.0.0.1 or localhost)"},)x"
       R"x({"key":"bogus","why":"unknownKey","detail":""}])x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> report;
    Settings s = from(c.text, &report);
    bv::json ignored = s.ignored;
    // The detail of a parse failure is the parser's own wording, so it is replaced by a fixed mark
    // before comparing. An empty detail is left alone and would fail the comparison, which keeps
    // the check that some explanation exists.
    for (auto& item : ignored)
      if (item["why"] == "notJson" && !item["detail"].get<std::string>().empty()) item["detail"] = "<detail>";
    EXPECT_EQ(bv::dump_json(ignored), c.ignored);
    // One item per report line: the log and the page must tell of the same refusals.
    EXPECT_EQ(s.ignored.size(), report.size());
  }
  bvtest::ScratchDir dir;
  bvtest::EnvVar xdg("XDG_CONFIG_HOME", dir.path());
  // The name is filled in only when a file was there to read, so the page does not point the user
  // to one that does not exist.
  EXPECT_EQ(bv::load_settings().file, "") << "no file, nothing to name";
  std::filesystem::create_directories(dir.path() + "/velmora-app");
  std::ofstream(bv::settings_path()) << R"({"serverOrigin":"ftp://x"})";
  bvtest::CaptureDiag diag;
  Settings s = bv::load_settings();
  EXPECT_EQ(s.text("serverOrigin"), bv::default_settings().text("serverOrigin"));
  const std::string script = bv::page_settings_script(s);
  // The path goes through the JSON writer so that its quoting and escaping match the script's. The
  // expected text stops after the first item's key, leaving the reason and detail to the table
  // above.
  const std::string want = "globalThis.__BRISVANE_SETTINGS_IGNORED__ = Object.freeze({\"file\":" +
                           bv::dump_json(bv::json(bv::settings_path())) + ",\"items\":[{\"key\":\"serverOrigin\"";
  EXPECT_NE(script.find(want), std::string::npos) << script;
}

/*
 * Turns the settings, built-in constants and environment into the structures the framework starts
 * from. make_context checks the version, updater address, start page and link expression before it
 * fills in a Context, so a wrong value ends in an error and not in a half-filled result. services
 * prepares the ServicesConfig and, under automation, lets files named by environment variables
 * answer for the desktop. The policy's frame-src and the context's frame list both come from
 * frame_origins and so agree.
 */
#include "main/config.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "framework/fs_scope.h"
#include "main/icon.h"

namespace bv::config {

fw::WindowConfig main_window() {
  fw::WindowConfig w;
  w.label = "main";
  // make_context fails unless the embedded assets hold a file of this name.
  w.url = "index.html";
  w.title = "velmora";
  w.width = 1260;
  w.height = 715;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = true;
  w.focus = true;
  w.visible = true;
  w.centre = w.fullscreen = w.maximized = w.always_on_top = w.skip_taskbar = false;
  w.file_drop = false;
  return w;
}

fw::CspPolicy page_policy(const Settings& s) {
  std::vector<std::string> storage, server_both;
  for (const auto& h : s.list("storageHosts")) storage.push_back("https://" + h);
  for (const auto& d : s.list("serverDomains")) {
    server_both.push_back("https://" + d);
    server_both.push_back("wss://" + d);
  }
  // Takes the first list by value and returns it extended, so storage stays unchanged for its
  // second use.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The server origin itself, which may be a loopback one in tests.
  std::string origin = s.text("serverOrigin");
  server_both.push_back(origin);
  server_both.push_back(websocket_origin(origin));
  fw::CspPolicy p;
  p.push_back({"default-src", {"'self'"}});
  p.push_back({"style-src", {"'self'", "'unsafe-inline'"}});
  p.push_back({"font-src", {"'self'", "data:"}});
  p.push_back({"img-src", join(join({"'self'", kAssetOrigin}, storage), {"data:"})});
  p.push_back({"connect-src", join(join({"'self'", kAssetOrigin}, storage), server_both)});
  p.push_back({"frame-src", frame_origins(s)});
  p.push_back({"script-src", {"'self'", s.text("wechatWidgetScript")}});
  return p;
}

std::vector<std::string> frame_origins(const Settings& s) {
  std::vector<std::string> out = s.list("signInFrameOrigins");
  for (const auto& d : s.list("serverDomains")) out.push_back("https://" + d);
  // The sign-in frame ends on the server's activation page.
  out.push_back(s.text("serverOrigin"));
  return out;
}

bool is_semver(std::string_view v) {
  // The first - or + ends the core: 1.2.3-rc.1+5 splits into 1.2.3 and rc.1+5.
  size_t end = v.find_first_of("-+");
  std::string_view core = v.substr(0, end);
  int parts = 0;
  size_t start = 0;
  // The bound includes core.size() so that a trailing dot is noticed: in "1.2." the last part
  // starts at 4, the size, is empty and fails. An empty version fails the same way.
  while (start <= core.size()) {
    size_t dot = core.find('.', start);
    std::string_view n = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A lone 0 is a valid part, 01 is not.
    if (n.empty() || (n.size() > 1 && n[0] == '0')) return false;
    for (char c : n)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return false;
  if (end == std::string_view::npos) return true;
  std::string_view tail = v.substr(end + 1);
  if (tail.empty()) return false;
  for (char c : tail)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return false;
  return true;
}

namespace {

// A variable set to an empty text counts as unset, as the XDG folder variables require.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The first line of a test switch's file ("" when there is none).
std::string switch_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (in) std::getline(in, line);
  // getline keeps the carriage return of a Windows line end, which would spoil a path or the
  // comparison with "yes".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<fw::Context> make_context(const Settings& s, const fw::AssetTable& assets) {
  if (!is_semver(kVersion)) return Status::error(std::string("invalid version ") + kVersion);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  if (s.text("updaterEndpoint").rfind("https://", 0) != 0)
    return Status::error("invalid updater endpoint " + s.text("updaterEndpoint"));
  if (!assets.find(main_window().url)) return Status::error("the embedded page has no " + main_window().url);
  // Compiled here only to report a bad expression early; services compiles the policy that is
  // used.
  if (auto links = fw::LinkPolicy::compile(kLinkPattern); !links) return links.status();

  fw::Context c;
  c.package = {kProductName, kVersion, kIdentifier, kAuthors};
  c.window = main_window();
  // Only the address is kept, so the table must outlive the context.
  c.assets = &assets;
  c.generated["__bv/settings.js"] = {"text/javascript; charset=utf-8", page_settings_script(s)};
  c.csp = page_policy(s);
  c.asset_origin = kAssetOrigin;
  c.frame_origins = frame_origins(s);
  c.icon = app_icon();
  const char* automation = std::getenv(kAutomationVariable);
  // Only the exact value "1" switches automation on.
  c.automation = automation && std::string(automation) == "1";
  std::string home = env_or("HOME", ".");
  c.web_data_dir = env_or("XDG_DATA_HOME", home + "/.local/share") + "/velmora-app/webview";
  c.web_cache_dir = env_or("XDG_CACHE_HOME", home + "/.cache") + "/velmora-app/webview";
  return c;
}

Result<fw::ServicesConfig> services(bool automation) {
  auto links = fw::LinkPolicy::compile(kLinkPattern);
  if (!links) return links.status();
  fw::ServicesConfig c;
  c.data_dir = fw::user_data_dir();
  c.cache_dir = fw::user_cache_dir();
  c.asset_scheme = kAssetScheme;
  // Both the asset scheme and shell openFile work on this folder.
  c.assets_dir = c.data_dir + "/" + kDbFolderName + "/assets";
  c.os_type = "Linux";
  c.links = std::move(*links);
  // Past this point the test variables count; in an ordinary run the fields stay empty, which
  // selects the desktop's own handlers and dialogs.
  if (!automation) return c;
  if (const char* file = std::getenv(kTestLinksVariable); file && *file) c.open_link = fw::link_recorder(file);
  if (const char* file = std::getenv(kTestSaveDialogVariable); file && *file) {
    // The file is read at each dialog, so its answer can change between calls. A first line that
    // is no absolute path cancels.
    c.save_dialog = [file = std::string(file)](fw::Window*, const fw::SaveDialogOptions&, fw::SaveDialogAnswer answer) {
      std::string line = switch_line(file);
      if (!line.empty() && line.front() == '/') answer(line);
      else answer(std::nullopt);
    };
  }
  if (const char* file = std::getenv(kTestPrintDialogVariable); file && *file) {
    c.print_answer = [file = std::string(file)]() -> std::optional<std::string> {
      std::string line = switch_line(file);
      if (!line.empty() && line.front() == '/') return line;
      return std::nullopt;
    };
  }
  return c;
}

// Without automation or the variable the result is an empty function. Otherwise the offer itself
// is ignored: a first line of exactly "yes" accepts it, and a missing file declines.
updater::AskUser test_update_answer(bool automation) {
  const char* file = automation ? std::getenv(kTestUpdateDialogVariable) : nullptr;
  if (!file || !*file) return {};
  return [file = std::string(file)](const updater::Offer&) { return switch_line(file) == "yes"; };
}

}  // namespace bv::config

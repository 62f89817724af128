/*
 * Lays a settings file over built-in defaults and turns the result into look-ups by key, origins
 * and a script for the page. load_settings reads the file and passes its text to
 * settings_from_text, which starts from default_settings and replaces a default only when the key
 * stands in kKeys and the value passes check. A refused entry is noted twice, as a report line for
 * the diagnostics and as an item in `ignored` for the page, and the default stays. The same table
 * decides through its page flag what page_settings hands out. Nothing is cached here, so each load
 * reads the file again.
 */
#include "main/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/diag.h"

namespace bv {

namespace {

// Selects the rule that check applies to a value. A new kind needs its own case there, or its
// values are refused as "unknown kind".
enum class Kind { Text, Host, HostList, StorageHostList, Origin, OriginList, HttpsUrl, ServerOrigin, ServerUrl, OptionalServerUrl, Millis };

struct Key {
  const char* name;
  Kind kind;
  bool page;  // handed to the page
};

// A name missing here is refused as unknown in the file. A row with page set to true also needs an
// entry in default_settings, since page_settings reads it with at(), which throws on a missing
// key.
constexpr Key kKeys[] = {
    {"serverOrigin", Kind::ServerOrigin, true},
    {"serverDomains", Kind::HostList, true},
    {"apiKey", Kind::Text, true},
    {"storageBucket", Kind::Text, true},
    {"storageRegion", Kind::Text, true},
    {"storageHosts", Kind::StorageHostList, true},
    {"signInFrameOrigins", Kind::OriginList, true},
    {"wechatAppId", Kind::Text, true},
    {"alipayAppId", Kind::Text, true},
    {"wechatWidgetScript", Kind::ServerUrl, true},
    {"alipayAuthorizeUrl", Kind::ServerUrl, true},
    {"formulaImageBase", Kind::OptionalServerUrl, true},
    {"requestTimeoutMs", Kind::Millis, true},
    {"connectTimeoutMs", Kind::Millis, true},
    {"socketWriteTimeoutMs", Kind::Millis, false},
    {"updaterEndpoint", Kind::HttpsUrl, false},
    {"updaterPublicKey", Kind::Text, false},
    {"updaterCaFile", Kind::Text, false},
};

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// and null means an unknown key.
const Key* find_key(std::string_view name) {
  for (const auto& k : kKeys)
    if (name == k.name) return &k;
  return nullptr;
}

// The cast matters: isalnum is undefined for a negative char, which a byte of non-ASCII text can
// be.
bool host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

bool is_host(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-' || h.back() == '.') return false;
  for (char c : h)
    if (!host_char(c)) return false;
  return true;
}

bool is_port(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // The cap of five digits above keeps stoi in range: 99999 is the largest number that gets here,
  // and 65536 is already refused.
  return std::stoi(std::string(p)) <= 65535;
}

// "scheme://host[:port]" with no path.
bool is_origin(std::string_view o) {
  size_t sep = o.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  // Any scheme made of these characters passes, not just http and https; is_server_origin narrows
  // that down.
  for (char c : o.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
  // A path needs no test of its own: "/" is neither a host character nor a digit, so "host/x"
  // fails in is_host and "host:80/x" in is_port.
  std::string_view rest = o.substr(sep + 3);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return is_host(rest);
  return is_host(rest.substr(0, colon)) && is_port(rest.substr(colon + 1));
}

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

// "host" or, for this machine only (a local stand-in), "host:port".
bool is_storage_host(std::string_view h) {
  // "localhost:9000" passes and "files.example:9000" does not, because a port is accepted only
  // after a loopback name.
  size_t colon = h.find(':');
  if (colon == std::string_view::npos) return is_host(h);
  return is_loopback(h.substr(0, colon)) && is_port(h.substr(colon + 1));
}

// The host of "scheme://host[:port]..." (empty when there is none).
std::string_view host_of(std::string_view u) {
  size_t sep = u.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = u.substr(sep + 3);
  // Whichever of ":" and "/" comes first ends the host: "localhost:8080/x" gives "localhost". If
  // neither occurs, both finds return npos and the whole rest is the host.
  return rest.substr(0, std::min(rest.find(':'), rest.find('/')));
}

// Tokens and sign-in codes travel to these: https, or plain http only to
// this machine.
bool secure_or_loopback(std::string_view u) {
  if (u.substr(0, 8) == "https://") return true;
  return u.substr(0, 7) == "http://" && is_loopback(host_of(u));
}

// An address whose characters are safe anywhere, after `scheme_len`
// characters of "https://" or "http://".
bool is_safe_url(std::string_view u, size_t scheme_len) {
  std::string_view rest = u.substr(scheme_len);
  size_t slash = rest.find('/');
  // Everything before the first "/" must be a host with an optional port. User information
  // ("user@host") and a query directly after the host ("host?x=1") therefore fail.
  std::string_view authority = rest.substr(0, slash);
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos ? !is_host(authority)
                                      : !(is_host(authority.substr(0, colon)) && is_port(authority.substr(colon + 1))))
    return false;
  if (slash == std::string_view::npos) return true;
  // Quotation marks, angle brackets, backslashes, spaces, "#" and control characters are not in
  // the list, so an address holding one of them is refused.
  for (char c : rest.substr(slash))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/-._~%!$&'()*+,;=:@?").find(c) !=
                                                               std::string_view::npos))
      return false;
  return true;
}

bool is_https_url(std::string_view u) { return u.substr(0, 8) == "https://" && is_safe_url(u, 8); }

// Both tests are needed: the first limits the scheme, the second refuses a path and checks host
// and port.
bool is_server_origin(std::string_view o) { return secure_or_loopback(o) && is_origin(o); }

// These addresses also stand in the security policy as sources, where ";",
// "," and "'" would end or change a directive.
bool is_server_url(std::string_view u) {
  if (!secure_or_loopback(u) || u.find_first_of(";,'") != std::string_view::npos) return false;
  return is_safe_url(u, u.substr(0, 8) == "https://" ? 8 : 7);
}

// Returns an empty string for an acceptable value, otherwise the reason, which settings_from_text
// puts in the report and in `ignored`.
std::string check(const json& v, Kind kind) {
  // An empty list passes. The first bad item ends the check and is quoted in the message; a single
  // bad item refuses the whole list.
  auto each = [&](bool (*ok)(std::string_view), const char* what) -> std::string {
    if (!v.is_array()) return fmt::format("expected a list of {}", what);
    // is_string has to come first, because get_ref throws when the value has another type.
    for (const auto& item : v)
      if (!item.is_string() || !ok(item.get_ref<const std::string&>()))
        return fmt::format("expected a list of {}, got {}", what, dump_json(item));
    return {};
  };
  switch (kind) {
    case Kind::Text:
      return v.is_string() ? "" : "expected a text";
    case Kind::Host:
      return v.is_string() && is_host(v.get_ref<const std::string&>()) ? "" : "expected a host name";
    case Kind::HostList:
      return each(is_host, "host names");
    case Kind::StorageHostList:
      return each(is_storage_host, "host names (a port only for 127.0.0.1 or localhost)");
    case Kind::Origin:
      return v.is_string() && is_origin(v.get_ref<const std::string&>()) ? "" : "expected an origin";
    case Kind::OriginList:
      return each(is_origin, "origins");
    case Kind::HttpsUrl:
      return v.is_string() && is_https_url(v.get_ref<const std::string&>()) ? "" : "expected an https address";
    case Kind::ServerOrigin:
      return v.is_string() && is_server_origin(v.get_ref<const std::string&>())
                 ? ""
                 : "expected an https origin (http only for 127.0.0.1 or localhost)";
    case Kind::ServerUrl:
      return v.is_string() && is_server_url(v.get_ref<const std::string&>())
                 ? ""
                 : "expected an https address (http only for 127.0.0.1 or localhost)";
    case Kind::OptionalServerUrl:
      // The empty text is tested first because is_server_url would refuse it. "?" needs its own
      // test here, since is_safe_url allows it in a path.
      return v.is_string() && (v.get_ref<const std::string&>().empty() ||
                               (is_server_url(v.get_ref<const std::string&>()) &&
                                v.get_ref<const std::string&>().find('?') == std::string::npos))
                 ? ""
                 : "expected an empty text or an https address without a query (http only for 127.0.0.1 or localhost)";
    case Kind::Millis:
      // The parser stores a negative number as signed and "1.5" or "1e3" as floating point, so
      // is_number_unsigned refuses them before the range is looked at.
      return v.is_number_unsigned() && v.get<uint64_t>() >= 1 && v.get<uint64_t>() <= 3600000
                 ? ""
                 : "expected milliseconds from 1 to 3600000";
  }
  return "unknown kind";
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

// A missing key and a value that is not a string both give an empty string; the caller cannot tell
// them apart.
std::string Settings::text(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Items that are not strings are skipped, so the result may be shorter than the stored list.
std::vector<std::string> Settings::list(std::string_view key) const {
  std::vector<std::string> out;
  auto it = values.find(std::string(key));
  if (it == values.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Returns 0 for a missing key or a value not stored as an unsigned integer. check refuses 0 in the
// file, so a caller can take 0 as "nothing set", as the updater's config_from does.
uint64_t Settings::number(std::string_view key) const {
  auto it = values.find(std::string(key));
  return it != values.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

Settings default_settings() {
  Settings s;
  json& v = s.values;
  v["serverOrigin"] = "https://www.velmora.co";
  v["serverDomains"] = json::array({"velmora.co", "www.velmora.co"});
  v["apiKey"] = "brisvane-desktop";
  v["storageBucket"] = "velmora-1300000000";
  v["storageRegion"] = "ap-shanghai";
  // Written out in full, not derived from the bucket and region above: a file that changes only
  // storageBucket leaves these hosts as they are.
  v["storageHosts"] =
      json::array({"velmora-1300000000.cos.ap-shanghai.myqcloud.com", "velmora-1300000000.cos.accelerate.myqcloud.com"});
  v["signInFrameOrigins"] = json::array({"https://openauth.alipay.com", "https://authweb.alipay.com",
                                         "https://excashier.alipay.com", "https://open.weixin.qq.com"});
  v["wechatAppId"] = "";
  v["alipayAppId"] = "";
  v["wechatWidgetScript"] = "https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js";
  v["alipayAuthorizeUrl"] = "https://openauth.alipay.com/oauth2/publicAppAuthorize.htm";
  // No formula picture service: formulas show their source and stay here.
  v["formulaImageBase"] = "";
  v["requestTimeoutMs"] = 15000;
  v["connectTimeoutMs"] = 10000;
  v["socketWriteTimeoutMs"] = 30000;
  v["updaterEndpoint"] = "https://velmora-1300000000.cos.ap-shanghai.myqcloud.com/1.0.0.json";
  v["updaterPublicKey"] = "";
  v["updaterCaFile"] = "";  // the system's certificates
  return s;
}

// `report` may be null only when `text` is nullopt; otherwise it must point to a vector, to which
// lines are appended.
Settings settings_from_text(std::optional<std::string_view> text, std::vector<std::string>* report) {
  Settings s = default_settings();
  if (!text) return s;
  std::string err;
  auto file = parse_json(*text, &err);
  auto ignore = [&](const std::string& key, const char* why, const std::string& detail) {
    s.ignored.push_back({{"key", key}, {"why", why}, {"detail", detail}});
  };
  if (!file || !file->is_object()) {
    report->push_back(file ? "Settings: the file is not a JSON object; defaults used"
                           : "Settings: the file is not JSON (" + err + "); defaults used");
    if (file) ignore("", "notObject", "");
    else ignore("", "notJson", err);
    return s;
  }
  // Each entry is judged by itself, so one bad value does not cost the user the others.
  for (auto it = file->begin(); it != file->end(); ++it) {
    const Key* key = find_key(it.key());
    if (!key) {
      report->push_back(fmt::format("Settings: unknown key {} ignored", it.key()));
      ignore(it.key(), "unknownKey", "");
      continue;
    }
    std::string problem = check(it.value(), key->kind);
    if (!problem.empty()) {
      report->push_back(fmt::format("Settings: {} ignored: {}", it.key(), problem));
      ignore(it.key(), "badValue", problem);
      continue;
    }
    // The value replaces the default as a whole: a list from the file is not merged with the
    // built-in one.
    s.values[it.key()] = it.value();
  }
  return s;
}

std::string settings_path() {
  // With XDG_CONFIG_HOME unset and HOME at /home/u the base is /home/u/.config; with neither set
  // it is ./.config, relative to the working directory.
  std::string base = env_or("XDG_CONFIG_HOME", env_or("HOME", ".") + "/.config");
  return base + "/velmora-app/settings.json";
}

Settings load_settings() {
  std::ifstream in(settings_path(), std::ios::binary);
  std::optional<std::string> text;
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file gives an empty text here, not nullopt, so it goes to the parser instead of
    // counting as no file.
    text = ss.str();
  }
  std::vector<std::string> report;
  Settings s = settings_from_text(text, &report);
  if (text) s.file = settings_path();
  // The line is passed as an argument, not as the format, because it can quote braces from the
  // file.
  for (const auto& line : report) diag::print("{}\n", line);
  return s;
}

std::string storage_origin(std::string_view host) {
  // The port is cut off just for the test and kept in the result: "localhost:9000" becomes an http
  // origin with port 9000.
  return (is_loopback(host.substr(0, host.find(':'))) ? "http://" : "https://") + std::string(host);
}

std::string url_origin(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  // The search starts behind "://" so that its slashes do not end the origin. If nothing follows
  // the host, `end` is npos and the whole address is returned.
  size_t end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

std::string websocket_origin(std::string_view origin) {
  // Only the scheme changes; host and port are kept. An origin with another scheme comes back
  // unchanged.
  if (origin.substr(0, 8) == "https://") return "wss://" + std::string(origin.substr(8));
  if (origin.substr(0, 7) == "http://") return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

json page_settings(const Settings& s) {
  json out = json::object();
  for (const auto& k : kKeys)
    if (k.page) out[k.name] = s.values.at(k.name);
  return out;
}

std::string page_settings_script(const Settings& s) {
  // ASCII-only JSON is a valid script literal as it stands.
  const auto literal = [](const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); };
  // Keys and details can hold arbitrary text from the file. The replace handler in `literal` turns
  // invalid UTF-8 into a replacement character where dump would otherwise throw.
  const json ignored = {{"file", s.file}, {"items", s.ignored}};
  // Object.freeze is shallow: the top-level members are fixed, but the lists inside them can still
  // be changed by the page's scripts.
  return "globalThis.__BRISVANE_SETTINGS__ = Object.freeze(" + literal(page_settings(s)) + ");\n" +
         "globalThis.__BRISVANE_SETTINGS_IGNORED__ = Object.freeze(" + literal(ignored) + ");\n";
}

}  // namespace bv

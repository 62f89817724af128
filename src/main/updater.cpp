/*
 * Looks for a newer version in a manifest fetched over HTTPS, asks the user, downloads the package
 * and keeps it only if its minisign signature verifies. check_for_update runs these steps in a
 * fixed order and stops at the first that fails; nothing is installed. https_get serves both
 * downloads and writes through a Sink, either into a string or into a file. Every way out of
 * check_for_update passes through finish, which logs the message of the Outcome. The once-only
 * set-up of libcurl is the one piece of state shared between calls.
 */
#include "main/updater.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "framework/fs_scope.h"
#include "main/config.h"
#include "main/minisign.h"
#include "base/diag.h"
#include "base/json.h"

namespace bv::updater {

namespace {

constexpr size_t kMaxManifestBytes = 1 << 20;
// The shift is done in curl_off_t because 2 << 30 does not fit a 32-bit int. The result,
// 2147483648, still fits the 32-bit size_t of an i686 build, to which it is cast for the Sink.
constexpr curl_off_t kMaxPackageBytes = curl_off_t(2) << 30;

// Where a response body goes and how it ended. The caller sets `text` or `file` and must set
// `limit`, since the default of 0 refuses the first byte. The file stays the caller's to close.
struct Sink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  size_t limit = 0;
  size_t seen = 0;
  bool too_large = false;
  bool write_failed = false;
};

// libcurl may call this many times per response. Returning a count other than the one delivered
// makes it abort the transfer, and the flag records why.
size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // Tested before anything is stored, so a block that would pass the limit is dropped whole and
  // `seen` never exceeds `limit`.
  if (s->seen + len > s->limit) {
    s->too_large = true;
    return 0;
  }
  s->seen += len;
  if (s->text) s->text->append(data, len);
  if (s->file && std::fwrite(data, 1, len, s->file) != len) {
    s->write_failed = true;
    return 0;
  }
  return len;
}

// call_once lets concurrent first requests share a single initialisation.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET over HTTPS with the certificate checked; the body goes to the sink.
Status https_get(const Config& cfg, const std::string& url, Sink& sink, bool whole_request_timeout) {
  if (url.rfind("https://", 0) != 0) return Status::error("not an https address: " + url);
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return Status::error("no HTTP client");
  char err[CURL_ERROR_SIZE] = {0};
  std::string agent = std::string(config::kProductName) + "/" + cfg.current_version;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so their targets need the same restriction as the first address.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process when
  // several threads run.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!cfg.ca_file.empty()) {
    // Only the configured certificates are trusted then.
    curl_easy_setopt(h, CURLOPT_CAINFO, cfg.ca_file.c_str());
    // Without this, a certificate directory built into libcurl as a default could still be
    // consulted beside the file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, cfg.connect_timeout_ms);
  if (whole_request_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, cfg.request_timeout_ms);
  } else {
    // A package may take long; a stalled one may not.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above: a transfer that stays below 1 byte per second for 60 seconds
    // is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // Refuses a package whose announced length is too large before its body is fetched; the Sink's
    // limit also covers a response that announces none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, kMaxPackageBytes);
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // The Sink's flags are looked at before `rc`, because libcurl reports both cases just as a write
  // error.
  if (sink.too_large) return Status::error("the answer is too large");
  if (sink.write_failed) return Status::error("cannot write the download");
  if (rc != CURLE_OK) return Status::error(err[0] ? std::string(err) : std::string(curl_easy_strerror(rc)));
  // The body of an error page has already gone to the sink by now, so a caller must discard what
  // it holds when this fails.
  if (status != 200) return Status::error("the server answered " + std::to_string(status));
  return Status::ok();
}

struct Version {
  std::vector<uint64_t> core;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// parse_version relies on this to refuse such input.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::optional<Version> parse_version(std::string_view v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  // Cut before the dash is searched, so that a "-" inside the build metadata, as in "1.0.0+a-b",
  // does not start a pre-release.
  v = v.substr(0, v.find('+'));  // build metadata does not count
  size_t dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  Version out;
  for (auto part : split(core, '.')) {
    // At most 18 digits always fit in 64 bits, so stoull cannot overflow. A leading zero, as in
    // "1.02.0", makes the text no version.
    if (!all_digits(part) || part.size() > 18 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    out.core.push_back(std::stoull(std::string(part)));
  }
  if (out.core.size() != 3) return std::nullopt;
  if (dash != std::string_view::npos) {
    // Splits behind the first dash only, so later dashes belong to the identifiers: "1.0.0-rc-x.2"
    // gives "rc-x" and "2".
    for (auto id : split(v.substr(dash + 1), '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      out.pre.emplace_back(id);
    }
  }
  return out;
}

int compare_ids(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Comparing lengths first ranks "9" below "10", which a plain text comparison would reverse,
    // and needs no conversion that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank lower
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string text_member(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last part of the address's path, reduced to safe characters.
std::string package_name(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string last = path.substr(path.find_last_of('/') + 1);
  // Dropping other characters and leading dots keeps the name inside the download directory:
  // "a%20b.zip" becomes "a20b.zip", and ".." leaves nothing and becomes "package".
  std::string out;
  for (char c : last)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') out += c;
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? "package" : out.substr(0, 120);
}

Outcome finish(Outcome o) {
  diag::print("Updater: {}\n", o.message);
  return o;
}

Outcome failed(std::string why, std::string version = {}) {
  Outcome o;
  o.verdict = Verdict::Failed;
  o.message = "the check failed: " + why;
  o.version = std::move(version);
  return finish(std::move(o));
}

}  // namespace

std::string target_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Config config_from(const Settings& s) {
  Config c;
  c.endpoint = s.text("updaterEndpoint");
  c.public_key = s.text("updaterPublicKey");
  c.ca_file = s.text("updaterCaFile");
  c.current_version = config::kVersion;
  c.target = target_name();
  c.download_dir = fw::user_cache_dir() + "/velmora-app/updates";
  // number gives 0 when it finds no usable value; the time-out that Config itself starts with then
  // stays.
  if (uint64_t ms = s.number("connectTimeoutMs")) c.connect_timeout_ms = static_cast<long>(ms);
  if (uint64_t ms = s.number("requestTimeoutMs")) c.request_timeout_ms = static_cast<long>(ms);
  return c;
}

// Returns -1, 0 or 1 as `a` ranks below, equal to or above `b`. The core numbers decide first, as
// numbers: "1.10.0" is above "1.9.3".
Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va) return Status::error("not a version: " + std::string(a));
  if (!vb) return Status::error("not a version: " + std::string(b));
  for (size_t i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  // A pre-release ranks below its release.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  // The first differing identifier decides: "1.0.0-beta.2" ranks below "1.0.0-beta.11".
  for (size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
    if (int c = compare_ids(va->pre[i], vb->pre[i])) return c;
  if (va->pre.size() == vb->pre.size()) return 0;
  // With all shared identifiers equal, the shorter list ranks lower: "1.0.0-beta" comes before
  // "1.0.0-beta.1".
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

// A usable version is required, but a missing package for `target` is no error: url and signature
// just stay empty. check_for_update can thus report "up to date" even when the manifest has
// nothing for this platform.
Result<Offer> parse_manifest(std::string_view text, std::string_view target) {
  std::string err;
  auto m = parse_json(text, &err);
  if (!m) return Status::error("not JSON: " + err);
  if (!m->is_object()) return Status::error("not a JSON object");
  Offer o;
  o.version = text_member(*m, "version");
  if (o.version.empty()) return Status::error("no version");
  if (!parse_version(o.version)) return Status::error("not a version: " + o.version);
  o.notes = text_member(*m, "notes");
  o.pub_date = text_member(*m, "pub_date");
  auto platforms = m->find("platforms");
  if (platforms != m->end() && platforms->is_object()) {
    auto p = platforms->find(std::string(target));
    if (p != platforms->end() && p->is_object()) {
      o.url = text_member(*p, "url");
      o.signature = text_member(*p, "signature");
    }
  }
  return o;
}

// Blocks while it downloads and while `ask` runs. The key is parsed before the first request, so a
// missing or unusable key costs no network traffic.
Outcome check_for_update(const Config& cfg, const AskUser& ask) {
  if (cfg.public_key.empty()) return failed("no public key is set, so no package could be verified");
  auto key = minisign::parse_public_key(cfg.public_key);
  if (!key) return failed("the public key setting is not usable: " + key.error());

  std::string body;
  Sink manifest_sink;
  manifest_sink.text = &body;
  manifest_sink.limit = kMaxManifestBytes;
  if (Status st = https_get(cfg, cfg.endpoint, manifest_sink, true); !st)
    return failed("the manifest could not be fetched: " + st.message());
  auto offer = parse_manifest(body, cfg.target);
  if (!offer) return failed("the manifest is not readable: " + offer.error());
  auto cmp = compare_versions(offer->version, cfg.current_version);
  if (!cmp) return failed(cmp.error());
  // Equal and older offers both end here; with 1.2.0 running, an offered 1.2.0-rc.1 compares as
  // -1.
  if (*cmp <= 0) {
    Outcome o;
    o.verdict = Verdict::UpToDate;
    o.version = offer->version;
    o.message = cfg.current_version + " is up to date (the manifest offers " + offer->version + ")";
    return finish(std::move(o));
  }
  if (offer->url.empty() || offer->signature.empty())
    return failed("the manifest has no package for " + cfg.target, offer->version);
  if (offer->url.rfind("https://", 0) != 0) return failed("the package address is not https", offer->version);
  // Parsed before the user is asked, so that nobody agrees to a download whose signature cannot
  // even be read.
  auto sig = minisign::parse_signature(offer->signature);
  if (!sig) return failed("the package's signature is not readable: " + sig.error(), offer->version);

  // An empty `ask` counts as a refusal, so nothing is downloaded without consent.
  if (!ask || !ask(*offer)) {
    Outcome o;
    o.verdict = Verdict::Declined;
    o.version = offer->version;
    o.message = offer->version + " was offered and declined";
    return finish(std::move(o));
  }

  std::error_code ec;
  std::filesystem::create_directories(cfg.download_dir, ec);
  if (ec) return failed("cannot make " + cfg.download_dir + ": " + ec.message(), offer->version);
  std::string final_path = cfg.download_dir + "/" + package_name(offer->url);
  // The download goes to a ".part" name, and the final name is given only after verification. Both
  // lie in one directory, so the rename needs no copying.
  std::string part_path = final_path + ".part";
  // Mode "w" empties a partial file left from an earlier run; "e" keeps the descriptor from being
  // inherited by programs this process starts.
  std::FILE* f = std::fopen(part_path.c_str(), "wbe");
  if (!f) return failed("cannot write " + part_path + ": " + std::strerror(errno), offer->version);
  Sink package_sink;
  package_sink.file = f;
  package_sink.limit = static_cast<size_t>(kMaxPackageBytes);
  Status got = https_get(cfg, offer->url, package_sink, false);
  // fclose stands first so that the file is closed after a failed download too, while `&& got`
  // keeps the earlier error. It must precede verify_file, which reads by path and would miss bytes
  // still buffered.
  if (std::fclose(f) != 0 && got) got = Status::error("cannot write " + part_path);
  if (!got) {
    std::remove(part_path.c_str());
    return failed("the package could not be downloaded: " + got.message(), offer->version);
  }

  Status good = minisign::verify_file(*key, *sig, part_path);
  if (!good) {
    std::remove(part_path.c_str());
    Outcome o;
    o.verdict = Verdict::BadSignature;
    o.version = offer->version;
    o.message = "the package of " + offer->version + " was refused: " + good.message() + "; the file was removed";
    return finish(std::move(o));
  }
  // On Linux this replaces a file of the same name from an earlier check.
  if (std::rename(part_path.c_str(), final_path.c_str()) != 0) {
    std::remove(part_path.c_str());
    return failed("cannot keep " + final_path + ": " + std::strerror(errno), offer->version);
  }
  Outcome o;
  o.verdict = Verdict::Verified;
  o.version = offer->version;
  o.package_path = final_path;
  o.message = "the package of " + offer->version + " is verified and kept at " + final_path +
              "; installing is not supported on this platform";
  return finish(std::move(o));
}

}  // namespace bv::updater

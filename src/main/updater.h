// The updater's check: fetches the release manifest over HTTPS, compares its
// version with the running one, asks the user when it is newer, downloads the
// package on consent and verifies its minisign signature. The installer is a
// Windows program: here a verified package is kept and reported, since
// installing is not supported on this platform; a package whose signature
// fails is removed.
//
// The manifest (JSON):
//   {"version": "1.0.3", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": S}}}
// S is the package's minisign signature file, as text or as its Base64.
//
// Threading: check_for_update blocks (network, the user's answer) and runs on
// a worker thread; a failure ends only the check.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "main/settings.h"
#include "base/status.h"

namespace bv::updater {

struct Config {
  std::string endpoint;         // the manifest's https address
  std::string public_key;       // the minisign key setting
  std::string ca_file;          // trusted CA certificates; empty: the system's
  std::string current_version;  // the running version
  std::string target;           // the manifest's platform key
  std::string download_dir;     // where packages are kept
  long connect_timeout_ms = 10000;
  long request_timeout_ms = 15000;
};

// From the settings, the running version and the user's cache folder.
Config config_from(const Settings& s);

// The platform key of this build, e.g. "linux-x86_64".
std::string target_name();

struct Offer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Semantic version precedence: <0, 0, >0; a failure for a text that is not a
// version (a leading "v" is allowed).
Result<int> compare_versions(std::string_view a, std::string_view b);

// The manifest's offer for the target. The package is needed only when the
// version is newer, so a missing platform entry is no failure here (url and
// signature stay empty).
Result<Offer> parse_manifest(std::string_view text, std::string_view target);

enum class Verdict { Failed, UpToDate, Declined, Verified, BadSignature };

struct Outcome {
  Verdict verdict = Verdict::Failed;
  std::string message;       // the diagnostic line, without "Updater: "
  std::string version;       // the offered version, when one was read
  std::string package_path;  // the kept package (Verified)
};

// Asked, on the check's thread, whether to download and install the offer.
using AskUser = std::function<bool(const Offer&)>;

// One check from start to end; writes one diagnostic line.
Outcome check_for_update(const Config& cfg, const AskUser& ask);

}  // namespace bv::updater

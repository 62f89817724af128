// The updater: version order, the manifest, minisign keys and signatures made
// with the minisign tool, and whole checks against a loopback HTTPS server
// whose certificate comes from a throwaway CA made with openssl.
#include "main/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "main/minisign.h"
#include "main/settings.h"
#include "test_support.h"

using namespace bv;
using updater::Verdict;
namespace fs = std::filesystem;

namespace {

// Works in binary mode so package bytes survive unchanged. A file that cannot be opened gives an
// empty string instead of an error, which then shows up as a mismatch in the caller's comparison.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A failing command is recorded as a non-fatal failure and the caller goes on with whatever was
// produced. Callers chain their steps with &&, so the first tool that fails decides the exit code
// checked here.
std::string sh(const std::string& cmd) {
  std::string out;
  int rc = bvtest::run_shell(cmd + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

// ---- a loopback HTTPS server ----------------------------------------------

class TlsServer {
 public:
  // Throws when the certificate or the port is unusable. The serving thread is started last,
  // because loop() reads the context and the descriptor as soon as it runs.
  TlsServer(const std::string& cert, const std::string& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("server certificate not usable");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one and servers of
    // different tests cannot collide. getsockname then reads the chosen port back for origin().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The thread must be joined before the descriptor and the context are released, since loop() and
  // serve() use both. An idle loop sees the flag within one 50 ms poll; one that is serving
  // finishes that connection first.
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  // Uses the numeric address, which the certificate made in Material names as an IP entry; a
  // client that verifies the host needs that match.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Replaces an earlier answer for the same path and may be called while the server runs; the next
  // request sees the new answer.
  void route(const std::string& path, std::string body, int status = 200) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = {status, std::move(body)};
  }
  // Returns a copy taken under the lock, so the caller can walk it while the server thread goes on
  // adding paths.
  std::vector<std::string> hits() {
    std::lock_guard<std::mutex> l(mu_);
    return hits_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout is what lets the loop look at stop_ again when no client comes.
      // Connections are served one after another on this single thread.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    // Without a receive timeout, a client that connects and then stays silent would block the only
    // serving thread, and with it the destructor's join.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    // When the handshake fails, for example because the client rejects the certificate, the block
    // is skipped: no path is added to hits_ and nothing is answered.
    if (SSL_accept(ssl) == 1) {
      std::string req;
      char buf[2048];
      // Reads until the blank line that ends the headers, which may take several reads. A request
      // body is not looked at, so this serves plain downloads only.
      while (req.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Takes the text between the first two spaces: "GET /1.0.0.json HTTP/1.1" gives
      // "/1.0.0.json". If nothing was read, find returns npos, adding 1 wraps to 0, and the path
      // is empty.
      std::string path = req.substr(req.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      std::pair<int, std::string> answer{404, "not here"};
      {
        // The path is recorded even when no route matches, so tests can also count requests that
        // got a 404. The answer is copied out so that the slow write happens without the lock.
        std::lock_guard<std::mutex> l(mu_);
        hits_.push_back(path);
        if (auto it = routes_.find(path); it != routes_.end()) answer = it->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(answer.first) +
                         " X\r\nContent-Length: " + std::to_string(answer.second.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string all = head + answer.second;
      // The socket is blocking and partial writes are not enabled, so one call sends the whole
      // answer, including the 300000-byte package.
      SSL_write(ssl, all.data(), static_cast<int>(all.size()));
      // Sends the TLS closing alert, which lets the client tell a complete answer from a cut
      // connection.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards routes_ and hits_, the two members that the test and the server thread both touch after
  // construction.
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::vector<std::string> hits_;
};

// ---- keys, certificates and the package, made once ------------------------

struct Material {
  // Owns the folder that all the files below live in, so the PEM paths are valid only as long as
  // this object.
  bvtest::ScratchDir dir;
  std::string ca, cert, key;  // PEM files
  std::string pub_a, pub_b;   // minisign public key files
  std::string package;        // the package's bytes
  std::string sig_prehashed, sig_legacy, sig_other_key;
  Material() {
    std::string d = dir.path();
    sh("cd " + d +
       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
       " -days 2 -subj '/CN=Brisvane test CA' -addext basicConstraints=critical,CA:TRUE"
       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
       " -subj /CN=127.0.0.1"
       " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
       " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
       " -extfile ext.cnf");
    ca = d + "/ca.pem";
    cert = d + "/srv.pem";
    key = d + "/srv.key";
    // -W makes key pairs without a password, so nothing waits for input. Pair a is the one the
    // updater is configured with; pair b only produces signatures and keys that must be refused.
    sh("cd " + d + " && minisign -G -W -p a.pub -s a.key && minisign -G -W -p b.pub -s b.key");
    pub_a = read(d + "/a.pub");
    pub_b = read(d + "/b.pub");
    package.assign(300000, '\0');
    // A fixed pattern with varied bytes, the same on each run: index 0 gives 0x00, index 1 gives
    // 7919 >> 3 = 989, so 0xDD, and index 2 gives 1979, so 0xBB. At 300000 bytes the package needs
    // many TLS records, which hold at most 16384 bytes each.
    for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 7919) >> 3);
    put(d + "/pkg.bin", package);
    // Three signatures over the same file: the default prehashed form, the legacy form chosen by
    // -l, and one by the other key. Tests search for the trusted comment set with -t, so its text
    // must stay in step with them.
    sh("cd " + d + " && minisign -S -s a.key -m pkg.bin -x pre.minisig -t 'Brisvane 1.0.3'" +
       " && minisign -S -l -s a.key -m pkg.bin -x legacy.minisig -t 'Brisvane 1.0.3'" +
       " && minisign -S -s b.key -m pkg.bin -x other.minisig");
    sig_prehashed = read(d + "/pre.minisig");
    sig_legacy = read(d + "/legacy.minisig");
    sig_other_key = read(d + "/other.minisig");
  }
};

// Built on first use, so the external tools run once per process; a failure in them is reported in
// whichever test asks first. The object is never deleted, so references to it stay valid until the
// process ends.
Material& material() {
  static Material* m = new Material();
  return *m;
}

// Passes the text through a file, so newlines and quotes in it need no shell quoting. -w0 turns
// line wrapping off, which yields one unbroken line as a setting or a manifest field needs it.
std::string base64_of(const std::string& text) {
  bvtest::ScratchDir d;
  put(d / "in", text);
  std::string out;
  bvtest::run_shell("base64 -w0 " + d / "in", &out);
  return out;
}

// ---- versions, manifests, keys --------------------------------------------

TEST(UpdaterVersions, OrderFollowsSemanticVersioning) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // The pairs cover numeric parts (10 is above 9), a leading v, a pre-release below its release,
  // numeric identifiers compared as numbers (2 below 10) and below words, a longer identifier list
  // above its prefix, and build metadata that does not count.
  const std::vector<Case> cases = {
      {"1.0.2", "1.0.2", 0},        {"1.0.3", "1.0.2", 1},          {"1.0.1", "1.0.2", -1},
      {"1.0.10", "1.0.9", 1},       {"2.0.0", "1.99.99", 1},        {"v1.0.3", "1.0.2", 1},
      {"1.0.2-beta", "1.0.2", -1},  {"1.0.3-beta", "1.0.2", 1},     {"1.0.2-alpha", "1.0.2-beta", -1},
      {"1.0.2-2", "1.0.2-10", -1},  {"1.0.2-1", "1.0.2-alpha", -1}, {"1.0.2-a.1", "1.0.2-a", 1},
      {"1.0.2+build7", "1.0.2", 0},
  };
  for (const auto& c : cases) {
    auto r = updater::compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << c.a << " " << c.b << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
  }
  // Each malformed version must give an error and not an order, since an order could be taken for
  // "newer" or "up to date".
  for (const char* bad : {"", "1.0", "1.0.2.3", "01.0.2", "1.0.x", "1.0.2-", "1.0.2-a..b", "1.0.-2"})
    EXPECT_FALSE(updater::compare_versions(bad, "1.0.2")) << bad;
}

TEST(UpdaterManifest, TheTargetsPackageIsTakenAndBadManifestsFail) {
  auto o = updater::parse_manifest(
      R"({"version":"1.0.3","notes":"快","pub_date":"2024-01-01",
          "platforms":{"windows-x86_64":{"url":"https://w/x.exe","signature":"W"},
                       "linux-x86_64":{"url":"https://l/x.tar.gz","signature":"L"}}})",
      "linux-x86_64");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->version, "1.0.3");
  EXPECT_EQ(o->notes, "快");
  EXPECT_EQ(o->url, "https://l/x.tar.gz");
  EXPECT_EQ(o->signature, "L");
  // A manifest without a package for the target still parses, with an empty url. It is the whole
  // check that turns this into a failure, and only when the version is newer.
  auto no_pkg = updater::parse_manifest(R"({"version":"1.0.1"})", "linux-x86_64");
  ASSERT_TRUE(no_pkg);
  EXPECT_EQ(no_pkg->url, "");
  // The top level must be an object, and its version must be present, a text and a well-formed
  // version.
  for (const char* bad : {"", "[]", "not json", R"({"version":3})", R"({"version":"soon"})", R"({"notes":"x"})"})
    EXPECT_FALSE(updater::parse_manifest(bad, "linux-x86_64")) << bad;
}

TEST(Minisign, TheKeySettingIsReadInEachOfItsForms) {
  const std::string& file = material().pub_a;
  // A public key file is a comment line followed by the key line; this keeps the key line with its
  // newline.
  std::string line = file.substr(file.find('\n') + 1);
  auto from_file = minisign::parse_public_key(file);
  ASSERT_TRUE(from_file) << from_file.error();
  std::string encoded = base64_of(file);
  // The setting's usual form: the whole file, comment line included (whose
  // key id the tool prints without leading zeros, so its length varies).
  EXPECT_EQ(encoded.size(), 4 * ((file.size() + 2) / 3));
  for (const std::string& form : {encoded, line, std::string("  ") + line + "\n"}) {
    auto k = minisign::parse_public_key(form);
    ASSERT_TRUE(k) << form << ": " << k.error();
    EXPECT_EQ(k->key, from_file->key);
    EXPECT_EQ(k->id, from_file->id);
  }
  // The id as the tool prints it in the untrusted comment.
  EXPECT_NE(file.find(minisign::key_id_hex(from_file->id)), std::string::npos) << file;
  // The id's bytes are stored lowest first: reversed they read 0114F54BADA0ADC0, and dropping the
  // leading zero leaves 15 digits.
  EXPECT_EQ(minisign::key_id_hex({0xC0, 0xAD, 0xA0, 0xAD, 0x4B, 0xF5, 0x14, 0x01}), "114F54BADA0ADC0");
  // The last one has the right two-line shape, but its key line decodes to only three bytes.
  for (const std::string& bad : {std::string(), std::string("RWQ-key"), base64_of("untrusted comment: x\nAAAA\n")})
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
}

TEST(Minisign, SignaturesOfBothFormsVerifyAndEveryTamperingFails) {
  auto& m = material();
  auto key = *minisign::parse_public_key(m.pub_a);
  auto pre = minisign::parse_signature(m.sig_prehashed);
  auto legacy = minisign::parse_signature(base64_of(m.sig_legacy));  // the manifest's Base64 form
  ASSERT_TRUE(pre) << pre.error();
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_TRUE(pre->prehashed);
  EXPECT_FALSE(legacy->prehashed);
  EXPECT_EQ(pre->trusted_comment, "Brisvane 1.0.3");
  EXPECT_TRUE(minisign::verify(key, *pre, m.package));
  EXPECT_TRUE(minisign::verify(key, *legacy, m.package));
  EXPECT_TRUE(minisign::verify_file(key, *pre, m.dir / "pkg.bin"));
  EXPECT_TRUE(minisign::verify_file(key, *legacy, m.dir / "pkg.bin"));

  // One flipped bit keeps the length the same, so only the signature can reveal it.
  std::string tampered = m.package;
  tampered[1234] ^= 1;
  for (const auto* s : {&*pre, &*legacy}) {
    Status st = minisign::verify(key, *s, tampered);
    EXPECT_EQ(st.message(), "the signature does not match the file");
  }
  // A signature file carries a second signature that covers the trusted comment. Changing the
  // comment alone leaves the file's signature valid, so this must fail with its own message.
  auto comment = *pre;
  comment.trusted_comment = "Brisvane 9.9.9";
  EXPECT_EQ(minisign::verify(key, comment, m.package).message(), "the trusted comment's signature does not match");
  // A different key id is reported as such, not as damaged content.
  auto other = *minisign::parse_signature(m.sig_other_key);
  Status st = minisign::verify(key, other, m.package);
  EXPECT_NE(st.message().find("another key"), std::string::npos) << st.message();
  // The same key id with another key's bytes still fails on the signature.
  auto impostor = *minisign::parse_public_key(m.pub_b);
  impostor.id = key.id;
  EXPECT_FALSE(minisign::verify(impostor, *pre, m.package));

  // The Base64 of a 74-byte signature takes 100 characters, so a text cut at 60 cannot hold a
  // complete one.
  for (const std::string& bad : {std::string(), std::string("garbage"), m.sig_prehashed.substr(0, 60)})
    EXPECT_FALSE(minisign::parse_signature(bad)) << bad;
}

// ---- whole checks ----------------------------------------------------------

class UpdaterCheck : public ::testing::Test {
 protected:
  // Must stay declared before server, whose initializer reads the certificate and key paths from
  // it. The material is shared by all tests, while the members below are new for each test.
  Material& m = material();
  TlsServer server{m.cert, m.key};
  bvtest::ScratchDir downloads;
  int asked = 0;
  updater::Offer offered;
  // The answer that ask() gives; a test sets it to false before the check to play a user who
  // declines.
  bool consent = true;

  // Returns a fresh configuration that would succeed, so a test can spoil one field at a time. The
  // download folder is named but not created here.
  updater::Config config() {
    updater::Config c;
    c.endpoint = server.origin() + "/1.0.0.json";
    c.public_key = base64_of(m.pub_a);
    c.ca_file = m.ca;
    c.current_version = "1.0.2";
    c.target = "linux-x86_64";
    c.download_dir = downloads / "updates";
    c.connect_timeout_ms = 3000;
    c.request_timeout_ms = 5000;
    return c;
  }
  // The callback stores the offer and counts the prompt in the fixture, so it must not be called
  // after the fixture is gone.
  updater::AskUser ask() {
    return [this](const updater::Offer& o) {
      ++asked;
      offered = o;
      return consent;
    };
  }
  // Publishes only the manifest; the package itself needs its own route() call. The signature is
  // passed as minisign wrote it and encoded here, and an empty url stands for the usual package
  // path on this server.
  void offer(const std::string& version, const std::string& signature, const std::string& url = "") {
    json manifest = {{"version", version}, {"notes", "Faster sync"}, {"pub_date", "2024-05-01T00:00:00Z"}};
    manifest["platforms"]["linux-x86_64"] = {
        {"url", url.empty() ? server.origin() + "/pkg/brisvane-1.0.3.tar.gz" : url},
        {"signature", base64_of(signature)}};
    server.route("/1.0.0.json", manifest.dump());
  }
  // A download folder that does not exist counts as empty, so the same check holds whether nothing
  // was fetched or a refused file was removed.
  std::vector<std::string> kept() {
    std::vector<std::string> names;
    if (fs::exists(downloads / "updates"))
      for (const auto& e : fs::directory_iterator(downloads / "updates")) names.push_back(e.path().filename().string());
    return names;
  }
  int package_requests() {
    int n = 0;
    // rfind with position 0 matches only a prefix, and the comparison adds 1 or 0 to the count.
    for (const auto& h : server.hits()) n += h.rfind("/pkg/", 0) == 0;
    return n;
  }
};

TEST_F(UpdaterCheck, WithoutNetworkTheCheckEndsQuietly) {
  auto cfg = config();
  {
    TlsServer gone(m.cert, m.key);  // a port that nobody listens on afterwards
    cfg.endpoint = gone.origin() + "/1.0.0.json";
  }
  bvtest::CaptureDiag diag;
  auto out = updater::check_for_update(cfg, ask());
  EXPECT_EQ(out.verdict, Verdict::Failed);
  EXPECT_NE(out.message.find("the manifest could not be fetched"), std::string::npos) << out.message;
  EXPECT_EQ(asked, 0);
  EXPECT_NE(diag.text().find("Updater: the check failed: "), std::string::npos) << diag.text();
}

TEST_F(UpdaterCheck, AManifestAtOrBelowTheRunningVersionAsksNothing) {
  // A release candidate of 1.0.2 ranks below 1.0.2, and the leading v is ignored, so none of these
  // counts as newer. The signature is a good one, which leaves the version as the only reason to
  // stop.
  for (const char* v : {"1.0.2", "1.0.1", "0.9.0", "1.0.2-rc.1", "v1.0.2"}) {
    offer(v, m.sig_prehashed);
    auto out = updater::check_for_update(config(), ask());
    EXPECT_EQ(out.verdict, Verdict::UpToDate) << v << ": " << out.message;
  }
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(package_requests(), 0);
}

TEST_F(UpdaterCheck, ANewerVersionIsOfferedAndADeclineDownloadsNothing) {
  offer("1.0.3", m.sig_prehashed);
  // The package is available, so its absence afterwards can only come from the decline.
  server.route("/pkg/brisvane-1.0.3.tar.gz", m.package);
  consent = false;
  auto out = updater::check_for_update(config(), ask());
  EXPECT_EQ(out.verdict, Verdict::Declined) << out.message;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(offered.version, "1.0.3");
  EXPECT_EQ(offered.notes, "Faster sync");
  EXPECT_EQ(package_requests(), 0);
  EXPECT_TRUE(kept().empty());
}

TEST_F(UpdaterCheck, AGoodSignatureKeepsThePackageAndReportsThatItCannotBeInstalled) {
  for (const std::string* sig : {&m.sig_prehashed, &m.sig_legacy}) {
    // Clears the previous round's package, so that the listing below shows only what this round
    // left.
    fs::remove_all(downloads / "updates");
    offer("1.0.3", *sig);
    server.route("/pkg/brisvane-1.0.3.tar.gz", m.package);
    auto out = updater::check_for_update(config(), ask());
    ASSERT_EQ(out.verdict, Verdict::Verified) << out.message;
    // The stored name is the last part of the package's URL.
    EXPECT_EQ(out.package_path, downloads / "updates/brisvane-1.0.3.tar.gz");
    EXPECT_EQ(read(out.package_path), m.package);
    EXPECT_NE(out.message.find("installing is not supported on this platform"), std::string::npos) << out.message;
    EXPECT_EQ(kept(), std::vector<std::string>{"brisvane-1.0.3.tar.gz"}) << "no partial file left";
  }
}

TEST_F(UpdaterCheck, ARefusedPackageIsRemoved) {
  std::string tampered = m.package;
  tampered[77] ^= 0x20;
  struct Case {
    const char* name;
    std::string body;
    const std::string* sig;
    const char* why;
  };
  // The first two carry good signatures over other bytes; the third has the right bytes but the
  // signature of key b. All must end in the same verdict, with the reason in the message.
  const std::vector<Case> cases = {
      {"a tampered package", tampered, &m.sig_prehashed, "the signature does not match the file"},
      {"a tampered legacy package", tampered, &m.sig_legacy, "the signature does not match the file"},
      {"another key's signature", m.package, &m.sig_other_key, "the signature was made with another key"},
  };
  for (const auto& c : cases) {
    offer("1.0.3", *c.sig);
    server.route("/pkg/brisvane-1.0.3.tar.gz", c.body);
    auto out = updater::check_for_update(config(), ask());
    EXPECT_EQ(out.verdict, Verdict::BadSignature) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find(c.why), std::string::npos) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find("the file was removed"), std::string::npos) << out.message;
    EXPECT_TRUE(kept().empty()) << c.name;
  }
  // A forged trusted comment on a good signature.
  std::string forged = m.sig_prehashed;
  // The old and new comments both have 14 characters, so the rest of the signature file keeps its
  // layout. The package matches its signature here; only the comment's own signature can fail.
  size_t at = forged.find("Brisvane 1.0.3");
  forged.replace(at, 14, "Brisvane 9.9.9");
  offer("1.0.3", forged);
  server.route("/pkg/brisvane-1.0.3.tar.gz", m.package);
  auto out = updater::check_for_update(config(), ask());
  EXPECT_EQ(out.verdict, Verdict::BadSignature) << out.message;
  EXPECT_TRUE(kept().empty());
}

TEST_F(UpdaterCheck, FailuresBeforeAndDuringTheDownloadEndOnlyTheCheck) {
  struct Case {
    const char* name;
    std::function<void(updater::Config&)> arrange;
    const char* why;
    // The expected number of prompts: 0 where the check must fail before the user is bothered, 1
    // where the failure comes after consent, as with the missing package.
    int asked;
  };
  const std::vector<Case> cases = {
      {"the system's certificates do not know the test CA", [](updater::Config& c) { c.ca_file.clear(); },
       "the manifest could not be fetched", 0},
      {"no public key", [](updater::Config& c) { c.public_key.clear(); }, "no public key is set", 0},
      {"an unusable public key", [](updater::Config& c) { c.public_key = "RWQ-not-a-key"; }, "public key", 0},
      {"a malformed manifest", [this](updater::Config&) { server.route("/1.0.0.json", "{\"version\":"); },
       "the manifest is not readable", 0},
      {"a package over plain http",
       [this](updater::Config&) { offer("1.0.3", m.sig_prehashed, "http://127.0.0.1:1/pkg/x.tar.gz"); }, "not https",
       0},
      {"no package for this platform",
       [this](updater::Config&) { server.route("/1.0.0.json", R"({"version":"1.0.3","platforms":{}})"); },
       "no package for linux-x86_64", 0},
      {"a package the server does not have",
       [this](updater::Config&) { offer("1.0.3", m.sig_prehashed, server.origin() + "/pkg/missing.tar.gz"); },
       "the server answered 404", 1},
  };
  for (const auto& c : cases) {
    asked = 0;
    // Each round first restores a manifest and package that would pass, then arrange() breaks one
    // thing. It has to run last, since it may overwrite the manifest route or a field of cfg.
    offer("1.0.3", m.sig_prehashed);
    server.route("/pkg/brisvane-1.0.3.tar.gz", m.package);
    auto cfg = config();
    c.arrange(cfg);
    size_t hits_before = server.hits().size();
    auto out = updater::check_for_update(cfg, ask());
    EXPECT_EQ(out.verdict, Verdict::Failed) << c.name;
    EXPECT_NE(out.message.find(c.why), std::string::npos) << c.name << ": " << out.message;
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_TRUE(kept().empty()) << c.name;
    // A missing key must be noticed before any network traffic, so the server's hit count may not
    // move.
    if (std::string(c.name) == "no public key") {
      EXPECT_EQ(server.hits().size(), hits_before) << "no request without a key";
    }
  }
}

TEST(UpdaterConfig, SettingsGiveTheEndpointKeyAndCaFile) {
  // The download folder is derived from this variable, so it has to be set before config_from()
  // runs; the old value comes back at the end of the scope.
  bvtest::EnvVar cache("XDG_CACHE_HOME", "/srv/cache");
  std::vector<std::string> report;
  Settings s = settings_from_text(
      R"({"updaterEndpoint":"https://127.0.0.1:8443/1.0.0.json","updaterPublicKey":"KEY","updaterCaFile":"/etc/test-ca.pem"})",
      &report);
  EXPECT_TRUE(report.empty()) << report.front();
  auto c = updater::config_from(s);
  EXPECT_EQ(c.endpoint, "https://127.0.0.1:8443/1.0.0.json");
  EXPECT_EQ(c.public_key, "KEY");
  EXPECT_EQ(c.ca_file, "/etc/test-ca.pem");
  // This value does not come from the settings text, so the expectation must move along with the
  // program's version.
  EXPECT_EQ(c.current_version, "1.0.2");
  EXPECT_EQ(c.download_dir, "/srv/cache/velmora-app/updates");
  EXPECT_EQ(updater::config_from(default_settings()).ca_file, "") << "the system's certificates by default";
  // A value of the wrong type is dropped with a report line instead of failing the whole text. The
  // report was empty until now, so the single line belongs to this call.
  settings_from_text(R"({"updaterCaFile":7})", &report);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "Settings: updaterCaFile ignored: expected a text");
}

}  // namespace

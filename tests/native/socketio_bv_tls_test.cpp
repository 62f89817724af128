// wss through the bridge against a TLS peer on 127.0.0.1, with a throwaway CA
// and certificates made by the openssl command and trusted through
// SSL_CERT_FILE: the peer's certificate and host name are both checked.
#include <gtest/gtest.h>

#include <fstream>

#include "socketio_bv_support.h"
#include "test_support.h"

using namespace wstest;
using bv::socketio::Bridge;

namespace {

class SocketioBvTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new bvtest::ScratchDir();
    const std::string d = dir_->path();
    std::string out;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // A CA, and certificates it signs for localhost, for 127.0.0.1 and for another host.
    std::string script =
        "set -e; cd '" + d + "';"
        "openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Brisvane Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
        "sign() { printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' \"$2\" > $1.ext;"
        "  openssl req " + key + " -keyout $1.key -out $1.csr -subj \"/CN=$1\" 2>/dev/null;"
        "  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem -days 2"
        "   -extfile $1.ext 2>/dev/null; };"
        "sign localhost DNS:localhost; sign ip IP:127.0.0.1; sign other DNS:other.example;"
        // A certificate for localhost that signs itself.
        "openssl req -x509 " + key + " -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost 2>/dev/null";
    ASSERT_EQ(bvtest::run_shell(script, &out), 0) << out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return *dir_ / name; }

  // A server context presenting the named certificate.
  static std::unique_ptr<ssl::context> server_tls(const std::string& name) {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    ctx->use_certificate_chain_file(file(name + ".pem"));
    ctx->use_private_key_file(file(name + ".key"), ssl::context::pem);
    return ctx;
  }

  static bvtest::ScratchDir* dir_;
};

bvtest::ScratchDir* SocketioBvTls::dir_ = nullptr;

json connect_args(const std::string& url) {
  json a = json::object();
  a["url"] = url;
  a["callbackFunction"] = 3;
  return a;
}

json send_args(const json& id, const char* message) {
  json a = json::object();
  a["id"] = id;
  a["message"] = json::parse(message);
  return a;
}

TEST_F(SocketioBvTls, ACertificateFromTheTrustedCaConnectsWithSni) {
  struct Case {
    const char* cert;
    const char* host;
    const char* sni;  // what the peer was told; empty for an address
  };
  const Case cases[] = {{"localhost", "localhost", "localhost"}, {"ip", "127.0.0.1", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    auto tls = server_tls(c.cert);
    TestServer server([](PeerConn& p, TestServer&) { p.echo(); }, TestServer::Options{tls.get(), 0});
    bvtest::EnvVar trust("SSL_CERT_FILE", file("ca.pem"));
    Bridge bridge;
    auto page = std::make_shared<RecordingSink>();
    Outcome o = invoke(bridge, "connect", connect_args(server.url("/secure", c.host)), page);
    ASSERT_TRUE(o.resolved) << o.error;
    // The client may finish its handshake before the peer's thread records it.
    ASSERT_TRUE(server.wait_peers(1));
    EXPECT_EQ(server.last_sni(), c.sni);
    EXPECT_TRUE(invoke(bridge, "send", send_args(o.value, R"({"type":"Text","data":"over tls"})")).resolved);
    EXPECT_TRUE(invoke(bridge, "send", send_args(o.value, R"({"type":"Binary","data":[0,255]})")).resolved);
    ASSERT_TRUE(page->wait_for(2));
    EXPECT_EQ(page->texts(), (std::vector<std::string>{R"({"type":"Text","data":"over tls"})",
                                                       R"({"type":"Binary","data":[0,255]})"}));
    // The page's close runs the closing handshake over TLS.
    EXPECT_TRUE(invoke(bridge, "send", send_args(o.value, R"({"type":"Close","data":{"code":1000,"reason":""}})"))
                    .resolved);
    ASSERT_TRUE(page->wait_for(3));
    EXPECT_EQ(page->texts()[2], R"({"type":"Close","data":{"code":1000,"reason":""}})");
  }
}

TEST_F(SocketioBvTls, UntrustedOrMisnamedCertificatesAreRefused) {
  struct Case {
    const char* cert;
    const char* host;
    bool trust_test_ca;
    const char* detail;  // OpenSSL's reason for the failed check
  };
  const Case cases[] = {
      {"self", "localhost", true, "self-signed certificate"},
      {"other", "localhost", true, "hostname mismatch"},
      {"localhost", "127.0.0.1", true, "IP address mismatch"},
      {"ip", "localhost", true, "hostname mismatch"},
      // The system's own store does not know the test CA.
      {"localhost", "localhost", false, "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " as " + c.host);
    auto tls = server_tls(c.cert);
    TestServer server([](PeerConn& p, TestServer&) { p.echo(); }, TestServer::Options{tls.get(), 0});
    bvtest::EnvVar trust("SSL_CERT_FILE",
                         c.trust_test_ca ? std::optional<std::string>(file("ca.pem")) : std::nullopt);
    Bridge bridge;
    Outcome o = invoke(bridge, "connect", connect_args(server.url("/", c.host)));
    EXPECT_FALSE(o.resolved);
    EXPECT_EQ(o.error.rfind("TLS error: ", 0), 0u) << o.error;
    EXPECT_NE(o.error.find("certificate verify failed"), std::string::npos) << o.error;
    EXPECT_NE(o.error.find(c.detail), std::string::npos) << o.error;
    EXPECT_EQ(bridge.connection_count(), 0u);
    EXPECT_TRUE(server.peers().empty());
  }
}

}  // namespace

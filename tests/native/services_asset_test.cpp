// The asset scheme: the addresses convertFileSrc makes, and what a request
// for one is answered with, inside and outside the assets folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/asset_scheme.h"
#include "framework/context.h"
#include "test_support.h"

using namespace bv::fw;
namespace fs = std::filesystem;

namespace {

const std::string kOrigin = "bv-asset://localhost";

std::string header(const SchemeAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "<none>";
}

// The streamed body, read and closed.
std::string body_of(SchemeAnswer& a) {
  if (a.body_fd < 0) return a.body;
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(a.body_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(a.body_fd);
  a.body_fd = -1;
  return out;
}

class AssetSchemeTest : public ::testing::Test {
 protected:
  bvtest::ScratchDir dir;
  std::string root = dir / "velmora-app/assets";
  void SetUp() override {
    fs::create_directories(root + "/sub");
    fs::create_directories(dir / "velmora-app/private");
    std::ofstream(root + "/42_a b.png", std::ios::binary) << "\x89PNG-bytes";
    std::ofstream(root + "/sub/x.mp4", std::ios::binary) << "video";
    std::ofstream(dir / "velmora-app/private/secret.txt") << "secret";
    std::ofstream(dir / "velmora-app/assets.db") << "db";
    fs::create_symlink(dir / "velmora-app/private/secret.txt", root + "/leak.txt");
    fs::create_symlink(root + "/sub/x.mp4", root + "/alias.mp4");
  }
  SchemeAnswer get(const std::string& path, const std::string& method = "GET", const std::string& host = "localhost") {
    SchemeRequest r;
    r.uri = "bv-asset://" + host + path;
    r.method = method;
    r.host = host;
    r.path = path;
    return serve_local_file(r, root, kAppOrigin);
  }
  // The request path of an address (what follows the origin).
  static std::string path_of(const std::string& address) { return address.substr(kOrigin.size()); }
};

TEST_F(AssetSchemeTest, AnAddressOfConvertFileSrcNamesItsPathAgain) {
  std::string file = root + "/42_a b.png";
  std::string address = asset_address(kOrigin, file);
  EXPECT_EQ(address.rfind(kOrigin + "/%2F", 0), 0u) << address;
  EXPECT_NE(address.find("42_a%20b.png"), std::string::npos) << address;
  auto back = asset_path_of(path_of(address));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, file);
  // encodeURIComponent leaves these alone; the page's own form reads back too.
  EXPECT_EQ(asset_address(kOrigin, "/a-b_c.d!~*'()"), kOrigin + "/%2Fa-b_c.d!~*'()");
  EXPECT_EQ(*asset_path_of("/%2Fa%2Fb"), "/a/b");
  EXPECT_FALSE(asset_path_of("/a/b")) << "the path after the origin's slash is absolute";
}

TEST_F(AssetSchemeTest, AFileInTheAssetsFolderIsServedWithItsTypeAndCors) {
  auto a = get(path_of(asset_address(kOrigin, root + "/42_a b.png")));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "image/png");
  EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "brisvane://app");
  EXPECT_NE(header(a, "Content-Security-Policy").find("sandbox"), std::string::npos);
  EXPECT_EQ(body_of(a), "\x89PNG-bytes");

  auto v = get(path_of(asset_address(kOrigin, root + "/alias.mp4")));  // a link that stays inside
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.content_type, "video/mp4");
  EXPECT_EQ(body_of(v), "video");

  auto head = get(path_of(asset_address(kOrigin, root + "/sub/x.mp4")), "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body_fd, -1);
}

TEST_F(AssetSchemeTest, AddressesOutsideTheAssetsFolderAreRefused) {
  bvtest::CaptureDiag diag;
  const std::string enc_root = asset_address(kOrigin, root).substr(kOrigin.size());
  struct Case {
    std::string name;
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {"dot dot", enc_root + "%2F..%2Fprivate%2Fsecret.txt", 403},
      {"encoded dot dot", enc_root + "%2F%2e%2e%2Fprivate%2Fsecret.txt", 403},
      {"upper-case encoded dot dot", enc_root + "%2F%2E%2E%2Fassets.db", 403},
      {"plain dot dot", "/" + root + "/../private/secret.txt", 403},
      {"a link out of the folder", enc_root + "%2Fleak.txt", 403},
      {"the database beside the folder", path_of(asset_address(kOrigin, dir / "velmora-app/assets.db")), 403},
      {"another folder", path_of(asset_address(kOrigin, "/etc/passwd")), 403},
      {"a sibling with the folder's name as prefix", path_of(asset_address(kOrigin, root + "2/x")), 403},
      {"the folder itself", enc_root, 403},
      {"a relative path", "/velmora-app%2Fassets%2Fx.png", 403},
      {"bad percent-encoding", enc_root + "%2F%zz", 403},
      {"a NUL byte", enc_root + "%2Fa%00.png", 403},
      {"a folder", enc_root + "%2Fsub", 404},
      {"a missing file", enc_root + "%2Fmissing.png", 404},
  };
  for (const auto& c : cases) {
    auto a = get(c.path);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body_fd, -1) << c.name;
    EXPECT_EQ(body_of(a).find("secret"), std::string::npos) << c.name;
  }
  EXPECT_EQ(get(path_of(asset_address(kOrigin, root + "/42_a b.png")), "GET", "elsewhere").status, 403);
  EXPECT_EQ(get(path_of(asset_address(kOrigin, root + "/42_a b.png")), "POST").status, 405);
  // Refusals are logged by address, never with a file's contents.
  std::string log = diag.text();
  EXPECT_NE(log.find("Refused asset request"), std::string::npos) << log;
  EXPECT_NE(log.find("leads outside the assets folder"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret\n"), std::string::npos) << log;
}

}  // namespace

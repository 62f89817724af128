// Where the page may write files: path normalisation, the cache-folder scope
// with its symbolic links, the save dialog's one-time grant, the write itself
// and the Base64 reading of the page's contents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/fs_scope.h"
#include "test_support.h"

using namespace bv::fw;
namespace fs = std::filesystem;

namespace {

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

TEST(FsPaths, NormalisingRefusesRelativePathsAndDotDot) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"/a/b/c.png", "/a/b/c.png"},
      {"/a//b/./c.png", "/a/b/c.png"},
      {"/a/b/", "/a/b"},
      {"/", "/"},
      {"a/b", std::nullopt},
      {"", std::nullopt},
      {"/a/../etc/passwd", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a/..b/c", "/a/..b/c"},  // a name that merely starts with dots
      {std::string("/a/b\0c", 6), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_path(c.in), c.want) << c.in;
}

TEST(FsPaths, WithinMeansTheFolderOrBelowIt) {
  EXPECT_TRUE(path_within("/home/u/.cache/x", "/home/u/.cache"));
  EXPECT_TRUE(path_within("/home/u/.cache", "/home/u/.cache"));
  EXPECT_FALSE(path_within("/home/u/.cache2/x", "/home/u/.cache"));
  EXPECT_FALSE(path_within("/home/u", "/home/u/.cache"));
  EXPECT_FALSE(path_within("/x", ""));
  EXPECT_TRUE(path_within("/x", "/"));
}

TEST(FsPaths, XdgFoldersFallBackToHomeWhenUnsetOrRelative) {
  bvtest::EnvVar home("HOME", "/home/someone");
  {
    bvtest::EnvVar data("XDG_DATA_HOME", "/srv/data/");
    bvtest::EnvVar cache("XDG_CACHE_HOME", "/srv/cache");
    EXPECT_EQ(user_data_dir(), "/srv/data");
    EXPECT_EQ(user_cache_dir(), "/srv/cache");
  }
  bvtest::EnvVar data("XDG_DATA_HOME", "relative/data");
  bvtest::EnvVar cache("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(user_data_dir(), "/home/someone/.local/share");
  EXPECT_EQ(user_cache_dir(), "/home/someone/.cache");
}

TEST(FsBase64, DecodesPaddedStandardBase64Only) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
      {"+/+/", "\xfb\xff\xbf"},
      {"YQ", std::nullopt},        // unpadded
      {"YQ=a", std::nullopt},      // data after padding
      {"Y===", std::nullopt},      // too much padding
      {"YQ==YQ==", std::nullopt},  // padding inside
      {"-_-_", std::nullopt},      // the URL alphabet
      {"YW J", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in), c.want) << c.in;
}

class FsScopeTest : public ::testing::Test {
 protected:
  bvtest::ScratchDir dir;
  std::string cache = dir / "cache";
  std::string outside = dir / "outside";
  void SetUp() override {
    fs::create_directories(cache + "/sub");
    fs::create_directories(outside);
  }
};

TEST_F(FsScopeTest, OnlyPathsInsideTheCacheFolderAreAdmitted) {
  FsScope scope(cache);
  fs::create_symlink(outside, cache + "/out");        // a folder link leading out
  fs::create_symlink(cache + "/sub", cache + "/in");  // one that stays inside
  struct Case {
    std::string path;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {cache + "/a.png", true},      {cache + "/sub/a.png", true},
      {cache + "/in/a.png", true},   {cache, false},
      {cache + "2/a.png", false},    {outside + "/a.png", false},
      {cache + "/out/a.png", false}, {cache + "/missing/a.png", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.admit(c.path).empty(), c.admitted) << c.path;
  EXPECT_EQ(scope.admit(outside + "/a.png"), "the path is outside the cache folder");
}

TEST_F(FsScopeTest, TheSaveDialogsPathIsAdmittedOnceAndOnlyTheLastOne) {
  FsScope scope(cache);
  std::string picked = outside + "/picked.png";
  scope.grant_once(outside + "/first.png");
  scope.grant_once(picked);  // a later dialog replaces the earlier answer
  EXPECT_FALSE(scope.admit(outside + "/first.png").empty());
  EXPECT_TRUE(scope.admit(picked).empty());
  EXPECT_FALSE(scope.admit(picked).empty()) << "a second write to the same answer";

  scope.grant_once(picked);
  scope.grant_once(std::nullopt);  // a cancelled dialog leaves nothing behind
  EXPECT_FALSE(scope.admit(picked).empty());
}

TEST_F(FsScopeTest, WritingReplacesTheTargetAndLeavesNoTemporaryFile) {
  std::string target = cache + "/a.bin";
  std::string bytes("\0\x01\x02\xff", 4);
  ASSERT_TRUE(write_file(target, bytes)) << "first write";
  EXPECT_EQ(read(target), bytes);
  ASSERT_TRUE(write_file(target, "second"));
  EXPECT_EQ(read(target), "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "sub"}));
}

TEST_F(FsScopeTest, ALinkAtTheTargetIsReplacedNotFollowed) {
  put(outside + "/victim.txt", "keep me");
  fs::create_symlink(outside + "/victim.txt", cache + "/link.txt");
  ASSERT_TRUE(write_file(cache + "/link.txt", "new"));
  EXPECT_EQ(read(outside + "/victim.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(cache + "/link.txt"));
  EXPECT_EQ(read(cache + "/link.txt"), "new");
}

TEST_F(FsScopeTest, AWriteIntoAMissingFolderFailsAndCreatesNothing) {
  bv::Status st = write_file(cache + "/nope/a.bin", "x");
  EXPECT_FALSE(st);
  EXPECT_NE(st.message().find("cannot open the folder"), std::string::npos) << st.message();
  EXPECT_FALSE(fs::exists(cache + "/nope"));
  EXPECT_FALSE(write_file(cache + "/", "x"));
}

}  // namespace

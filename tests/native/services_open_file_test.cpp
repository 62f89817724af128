// Which files the page may have opened with the desktop's program: only a
// written-out attachment, a regular file directly inside an account's
// folder of the assets folder, reached without a symbolic link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/open_file.h"
#include "test_support.h"

using namespace bv::fw;
namespace fs = std::filesystem;

namespace {

const std::string kAccount = "0123456789abcdef0123456789abcdef";

TEST(OpenFile, OnlyAWrittenOutAttachmentIsOpenedAndNoLinkIsFollowed) {
  bvtest::ScratchDir d;
  const std::string assets = d / "assets";
  const std::string mine = assets + "/" + kAccount;
  fs::create_directories(mine + "/sub");
  fs::create_directories(d / "elsewhere");
  for (const std::string& f : {mine + "/1_report.pdf", mine + "/sub/1_x.txt", assets + "/loose.txt",
                               d / "elsewhere/secret.txt", d / "assets.db"})
    std::ofstream(f) << "x";
  ASSERT_EQ(::symlink((d / "elsewhere/secret.txt").c_str(), (mine + "/1_link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((d / "elsewhere").c_str(), (assets + "/fedcba9876543210fedcba9876543210").c_str()), 0);
  std::ofstream(d / "elsewhere/1_other.txt") << "x";
  fs::create_directories(d / "linked");
  ASSERT_EQ(::symlink(assets.c_str(), (d / "linked/assets").c_str()), 0);

  struct Case {
    std::string path;
    std::string refusal;  // empty: admitted
  };
  const std::vector<Case> cases = {
      {mine + "/1_report.pdf", ""},
      {mine + "//./1_report.pdf", ""},
      {d / "elsewhere/secret.txt", "the file lies outside the attachments folder"},
      {"/etc/passwd", "the file lies outside the attachments folder"},
      {mine + "/../../elsewhere/secret.txt", "the path is not a plain absolute path"},
      {"1_report.pdf", "the path is not a plain absolute path"},
      {"", "the path is not a plain absolute path"},
      {assets, "the file lies outside the attachments folder"},
      {assets + "/loose.txt", "the file lies outside an account's attachments folder"},
      {mine + "/sub/1_x.txt", "the file lies outside an account's attachments folder"},
      {assets + "/not-an-account/1_report.pdf", "the file lies outside an account's attachments folder"},
      {mine + "/1_link.txt", "the file is a symbolic link"},
      {assets + "/fedcba9876543210fedcba9876543210/1_other.txt",
       "the account's attachments folder cannot be opened: Not a directory"},
      {mine + "/sub", "the path is not a file"},
      {mine + "/1_missing.pdf", "the file cannot be found: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = admit_attachment(assets, c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      EXPECT_EQ(*got, mine + "/1_report.pdf");
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.refusal) << c.path;
    }
  }
  // An assets folder that is itself a link opens nothing.
  auto through = admit_attachment(d / "linked/assets", d / ("linked/assets/" + kAccount + "/1_report.pdf"));
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), "the attachments folder cannot be opened: Not a directory");
}

}  // namespace

// Links: the link expression as the program compiles it, the opener seam with
// its recorder, and the configuration of the page's interfaces with the test
// switches.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/links.h"
#include "main/config.h"
#include "test_support.h"

using namespace bv;

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fw::LinkPolicy program_policy() {
  auto p = fw::LinkPolicy::compile(config::kLinkPattern);
  EXPECT_TRUE(p) << p.error();
  return *p;
}

TEST(Links, TheExpressionAcceptsOnlyWebMailAndTelephoneTargets) {
  auto policy = program_policy();
  struct Case {
    std::string target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://a", false},  // one character after the beginning
      {"https://ab", true},
      {"http://ab", true},
      {"https://velmora.co/terms?x=1", true},
      {"mailto:a", false},
      {"mailto:ab@example.com", true},
      {"tel:12", true},
      {"tel:+8613800000000", false},  // "+" is no word character
      {"https://-a", false},
      {"https:///ab", false},
      {"HTTPS://ab", false},  // the expression is case-sensitive
      {"ftp://ab", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"javascript:alert(1)", false},
      {"javascript:https://ab", false},
      {" https://ab", false},
      {"data:text/html,<b>x</b>", false},
      {"bv-asset://localhost/%2Fetc%2Fpasswd", false},
      {"", false},
      {"https://ab\n--option", false},  // control characters are refused
      {"https://a\tb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.allows(c.target), c.allowed) << c.target;
}

TEST(Links, AMailLinkReachesTheHandlerOnlyAsAddressesAndTheMessageFields) {
  auto policy = program_policy();
  struct Case {
    std::string target;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"mailto:ab@example.com", true},
      {"mailto:a.b+tag@mail.example.com,c_d@example.org", true},
      {"mailto:ab%40example.com", true},  // an escaped "@" is still one address
      {"mailto:ab@example.com?subject=Hi%20there&body=line%0D%0Aline", true},
      {"mailto:ab@example.com?cc=c@example.com&bcc=d@example.com,e@example.com", true},
      {"mailto:ab@example.com?SUBJECT=x&Body=", true},  // field names are case-blind
      {"mailto:ab@example.com?subject=a%3Fb%26attach%3Dx", true},  // escaped, part of the subject
      {"mailto:x@example.org?attach=/etc/passwd", false},
      {"mailto:x@example.org?subject=hi&attach=/etc/passwd", false},
      {"mailto:x@example.org?Attachment=%2Fetc%2Fpasswd", false},
      {"mailto:x@example.org?%61ttach=/etc/passwd", false},  // an escaped name is read decoded
      {"mailto:x@example.org?to=y@example.org", false},
      {"mailto:x@example.org?in-reply-to=%3Cid%3E", false},
      {"mailto:x@example.org?subject", true},
      {"mailto:x@example.org?cc=", false},
      {"mailto:x@example.org?cc=--attach", false},
      {"mailto:x@example.org?", false},
      {"mailto:x@example.org?&subject=x", false},
      {"mailto:x@example.org#frag", false},
      {"mailto:x@example.org?subject=%zz", false},
      {"mailto:ab", false},
      {"mailto:ab@", false},
      {"mailto:ab@example..com", false},
      {"mailto:a b@example.com", false},
      {"mailto:a<b>@example.com", false},
      {"mailto:ab@example.com,", false},
      {"mailto:ab@example.com,,c@example.com", false},
      {"tel:12", true},  // telephone links keep the expression alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.allows(c.target), c.allowed) << c.target;
    if (c.target.rfind("mailto:", 0) == 0) {
      EXPECT_EQ(fw::mail_link_allowed(c.target), c.allowed) << c.target;
    }
  }
}

TEST(Links, ARefusedMailLinkIsLoggedAndNeverReachesTheOpener) {
  bvtest::ScratchDir dir;
  std::string file = dir / "links.txt";
  auto policy = program_policy();
  bvtest::CaptureDiag diag;
  EXPECT_FALSE(fw::open_link(policy, fw::link_recorder(file), "mailto:x@example.org?attach=/etc/passwd"));
  EXPECT_EQ(read(file), "");
  EXPECT_NE(diag.text().find("a mail link takes only addresses, subject, body, cc and bcc"), std::string::npos)
      << diag.text();
}

TEST(Links, AVeryLongTargetIsRefusedWithoutRunningTheExpression) {
  auto policy = program_policy();
  EXPECT_TRUE(policy.allows("https://ab" + std::string(fw::kMaxLinkLength - 10, 'x')));
  // Long enough to exhaust the matcher's stack if it ran.
  EXPECT_FALSE(policy.allows("https://ab" + std::string(fw::kMaxLinkLength, 'x')));
  EXPECT_FALSE(policy.allows("https://" + std::string(300000, 'a')));
}

TEST(Links, AnInvalidExpressionFailsToCompile) {
  auto p = fw::LinkPolicy::compile("^((https?://\\w+");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("invalid link expression"), std::string::npos) << p.error();
}

TEST(Links, OnlyAllowedTargetsReachTheOpenerAndRefusalsAreLogged) {
  bvtest::ScratchDir dir;
  std::string file = dir / "links.txt";
  auto policy = program_policy();
  auto opener = fw::link_recorder(file);
  bvtest::CaptureDiag diag;
  EXPECT_TRUE(fw::open_link(policy, opener, "https://ab"));
  Status refused = fw::open_link(policy, opener, "file:///etc/passwd");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.message(), "the target is not allowed");
  EXPECT_TRUE(fw::open_link(policy, opener, "mailto:someone@example.com"));
  EXPECT_EQ(read(file), "https://ab\nmailto:someone@example.com\n");
  EXPECT_NE(diag.text().find("Refused to open \"file:///etc/passwd\": not an allowed link"), std::string::npos)
      << diag.text();

  // A failing opener is reported as a failure, not as success.
  auto broken = [](const std::string&) { return Status::error("no handler for it"); };
  Status st = fw::open_link(policy, broken, "https://ab");
  EXPECT_FALSE(st);
  EXPECT_EQ(st.message(), "no handler for it");
}

TEST(ServicesConfig, FoldersComeFromXdgAndSwitchesOnlyWithAutomation) {
  bvtest::ScratchDir dir;
  bvtest::EnvVar data("XDG_DATA_HOME", dir / "data");
  bvtest::EnvVar cache("XDG_CACHE_HOME", dir / "cache");
  bvtest::EnvVar links(config::kTestLinksVariable, dir / "links.txt");
  bvtest::EnvVar save(config::kTestSaveDialogVariable, dir / "save.txt");
  bvtest::EnvVar update(config::kTestUpdateDialogVariable, dir / "update.txt");
  bvtest::EnvVar print(config::kTestPrintDialogVariable, dir / "print.txt");

  auto plain = config::services(false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->data_dir, dir / "data");
  EXPECT_EQ(plain->cache_dir, dir / "cache");
  EXPECT_EQ(plain->assets_dir, dir / "data/velmora-app/assets");
  EXPECT_EQ(plain->asset_scheme, "bv-asset");
  EXPECT_EQ(plain->os_type, "Linux");
  EXPECT_FALSE(plain->open_link) << "without automation the desktop's handler is used";
  EXPECT_FALSE(plain->save_dialog);
  EXPECT_FALSE(plain->print_answer);
  EXPECT_FALSE(config::test_update_answer(false));

  auto tested = config::services(true);
  ASSERT_TRUE(tested);
  ASSERT_TRUE(tested->open_link);
  ASSERT_TRUE(tested->save_dialog);
  EXPECT_TRUE(tested->open_link("https://ab"));
  EXPECT_EQ(read(dir / "links.txt"), "https://ab\n");

  // The save dialog's switch answers with its file's first line.
  std::vector<std::optional<std::string>> answers;
  auto answer = [&](std::optional<std::string> p) { answers.push_back(p); };
  tested->save_dialog(nullptr, {}, answer);  // no file yet: cancelled
  std::ofstream(dir / "save.txt") << dir / "picked.png"
                                  << "\n";
  tested->save_dialog(nullptr, {}, answer);
  std::ofstream(dir / "save.txt") << "cancel\n";
  tested->save_dialog(nullptr, {}, answer);
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, dir / "picked.png", std::nullopt}));

  // So does the print dialog's: a PDF path prints there, anything else cancels.
  ASSERT_TRUE(tested->print_answer);
  std::vector<std::optional<std::string>> printed{tested->print_answer()};
  std::ofstream(dir / "print.txt") << dir / "note.pdf" << "\n";
  printed.push_back(tested->print_answer());
  std::ofstream(dir / "print.txt") << "note.pdf\n";
  printed.push_back(tested->print_answer());
  EXPECT_EQ(printed, (std::vector<std::optional<std::string>>{std::nullopt, dir / "note.pdf", std::nullopt}));

  auto ask = config::test_update_answer(true);
  ASSERT_TRUE(ask);
  std::ofstream(dir / "update.txt") << "yes\n";
  EXPECT_TRUE(ask(updater::Offer{}));
  std::ofstream(dir / "update.txt") << "no\n";
  EXPECT_FALSE(ask(updater::Offer{}));
}

}  // namespace

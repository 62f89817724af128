// The set-up hook's events: the background colour rule, the payloads and
// connection options of "connect_client", and what the listeners print.
#include <gtest/gtest.h>

#include "events/inits/shell_events.h"
#include "framework/event_bus.h"
#include "test_support.h"
#include "win/window/bg_colour.h"

namespace {

TEST(BgColour, ThreeOrSixHexDigitsAfterAHash) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"("#fff")", true},        {R"("#A1b2C3")", true},    {R"("  #abc\t\n")", true},  {R"(" #123456 ")", true},
      {R"("#ffff")", false},      {R"("#11223344")", false}, {R"("#12345")", false},     {R"("#1234567")", false},
      {R"("abc")", false},        {R"("123456")", false},    {R"("#ggg")", false},       {R"("#")", false},
      {R"("")", false},           {R"("# abc")", false},     {R"("#abc;")", false},      {R"x("rgb(0,0,0)")x", false},
      {R"(["#fff"])", false},     {"#fff", false},           {"", false},                {R"({"message":"#fff"})", false},
  };
  for (const auto& [payload, ok] : cases) EXPECT_EQ(bv::is_accepted_colour(payload), ok) << payload;
}

TEST(BgColour, AColourThatDoesNotPassIsReportedAndNothingElseHappens) {
  bvtest::CaptureDiag diag;
  bv::on_bg_changed(std::string(R"("#abc")"));
  bv::on_bg_changed(std::string(R"("#abcd")"));
  bv::on_bg_changed(std::nullopt);
  EXPECT_EQ(diag.text(), "hopp-bg-changed: not a colour: \"#abcd\"\nhopp-bg-changed without a payload\n");
}

std::string options(const std::string& attempts, bool with_delay_max = true) {
  std::string s = R"({"query":{"token":"t"},"reconnection":true,"reconnectionAttempts":)" + attempts +
                  R"(,"reconnectionDelay":1000)";
  if (with_delay_max) s += R"(,"reconnectionDelayMax":5000)";
  return s + R"(,"extra":[1,2]})";
}

TEST(ConnectOptions, ReconnectionAttemptsIsAnUnsigned8BitNumber) {
  auto ok = bv::read_connect_options(options("255"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->reconnection_attempts, 255);
  EXPECT_EQ(bv::diagnostic_form(*ok),
            "ConnectOptions { query: {\"token\":\"t\"}, reconnection: true, reconnection_attempts: 255, "
            "reconnection_delay: 1000, reconnection_delay_max: 5000 }");
  EXPECT_TRUE(bv::read_connect_options(options("0")));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {options("256"), "invalid value: integer `256`, expected u8"},
      {options("-1"), "invalid value: integer `-1`, expected u8"},
      {options("1.5"), "invalid type: floating-point number, expected u8"},
      {options("\"5\""), "invalid type: string, expected u8"},
      {options("5", false), "missing field `reconnectionDelayMax`"},
      {R"({"reconnection":true})", "missing field `query`"},
      {R"({"query":null,"reconnection":"yes"})", "invalid type: string, expected a boolean"},
      {R"({"query":1,"reconnection":false,"reconnectionAttempts":1,"reconnectionDelay":-5,"reconnectionDelayMax":1})",
       "invalid value: integer `-5`, expected u64"},
      {R"([1,2])", "invalid type: array, expected struct ConnectOptions"},
      {R"("text")", "invalid type: string, expected struct ConnectOptions"},
  };
  for (const auto& [text, why] : refused) {
    auto r = bv::read_connect_options(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
  auto big = bv::read_connect_options(
      R"({"query":null,"reconnection":false,"reconnectionAttempts":1,"reconnectionDelay":18446744073709551615,"reconnectionDelayMax":0})");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->reconnection_delay, UINT64_MAX);
  EXPECT_FALSE(bv::read_connect_options("{not json"));
}

TEST(Payload, ReadAndWritten) {
  EXPECT_EQ(bv::payload_json({std::string(bv::kGreeting)}), R"({"message":"Hello from shell!"})");
  EXPECT_EQ(bv::kGreeting.size(), 17u);
  EXPECT_EQ(bv::kGreeting.back(), '!');
  auto p = bv::read_payload(R"({"message":"hi","other":1})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->message, "hi");
  EXPECT_EQ(bv::read_payload("[]").error(), "invalid type: array, expected struct Payload");
  EXPECT_EQ(bv::read_payload("{}").error(), "missing field `message`");
  EXPECT_EQ(bv::read_payload(R"({"message":3})").error(), "invalid type: integer, expected a string");
}

TEST(ShellListeners, PrintWhatTheyGet) {
  bv::fw::EventBus bus;
  bv::init_socket_events(bus);
  const char* events[] = {"connect_client",    "ready_client",   "reconnect_client",   "disconnect_client",
                          "collabroom_client", "message_client", "off_message_client", "diagnostic_info_client"};
  for (const char* e : events) EXPECT_EQ(bus.listener_count(e), 1u) << e;

  bvtest::CaptureDiag diag;
  bus.notify("ready_client", std::nullopt);
  bus.notify("message_client", std::string(R"({"a":1})"));
  bus.notify("off_message_client", std::string("null"));
  bus.notify("diagnostic_info_client", std::string(R"("x")"));
  EXPECT_EQ(diag.text(),
            "got ready_client with payload (none)\n"
            "got message_client with payload {\"a\":1}\n"
            "got off_message_client with payload null\n"
            "got diagnostic_info_client with payload \"x\"\n");
}

TEST(ShellListeners, ConnectClientPrintsTheMessageAndThenTheOptions) {
  bv::json payload = {{"message", options("3")}};
  bvtest::CaptureDiag diag;
  bv::on_connect_client(bv::dump_json(payload));
  EXPECT_EQ(diag.text(),
            "got connect_client with payload " + options("3") +
                "\ngot connect_client with payload 2 ConnectOptions { query: {\"token\":\"t\"}, reconnection: true, "
                "reconnection_attempts: 3, reconnection_delay: 1000, reconnection_delay_max: 5000 }\n");
}

TEST(ShellListeners, ConnectClientWithBadInputReportsAndGoesOn) {
  bvtest::CaptureDiag diag;
  bv::on_connect_client(std::nullopt);
  bv::on_connect_client(std::string("[]"));
  bv::on_connect_client(bv::dump_json(bv::json{{"message", options("256")}}));
  bv::on_connect_client(bv::dump_json(bv::json{{"message", "not json"}}));
  EXPECT_EQ(diag.text(),
            "connect_client without a payload\n"
            "connect_client payload not read: invalid type: array, expected struct Payload\n"
            "got connect_client with payload " + options("256") + "\n"
            "connect_client options not read: invalid value: integer `256`, expected u8\n"
            "got connect_client with payload not json\n"
            "connect_client options not read: " +
                bv::read_connect_options("not json").error() + "\n");
}

}  // namespace

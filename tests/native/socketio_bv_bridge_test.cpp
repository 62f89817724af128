// The WebSocket bridge against a real peer on 127.0.0.1, through the plugin's
// command entry, with a page that records the scripts it would evaluate.
//
// Each test declares its servers before the bridge, so the bridge (and its
// sockets) goes first and the peers' threads see their streams end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "socketio_bv_support.h"

using namespace wstest;
using bv::socketio::Bridge;
using bv::socketio::Settings;

namespace {

// Builds JSON arguments for connect and send, passes them to the bridge, and checks two separate
// results: the Outcome that settles the command and the values that reach the page's
// RecordingSink. A typical test plays the peer in a TestServer callback, gets an id from open()
// and uses that id in later sends. Peers run on threads of their own, so the tests wait on the
// page, the peer list or a signal before they look at what arrived. Settings shrinks queue marks
// and time limits, or fixes the drawn ids, where a test needs a rare state to come about quickly.
json J(const std::string& text) { return json::parse(text); }

// Without a config the key is left out altogether instead of being set to null. The size-limit
// test relies on this to tell a connect with no config from one with an empty object.
json connect_args(const std::string& url, uint32_t callback = 1, std::optional<json> config = std::nullopt) {
  json a = json::object();
  a["url"] = url;
  a["callbackFunction"] = callback;
  if (config) a["config"] = *config;
  return a;
}

json send_args(const json& id, const std::string& message) {
  json a = json::object();
  a["id"] = id;
  a["message"] = J(message);
  return a;
}

// Builds the message without parsing, so the text may have any length and needs no hand-written
// escapes. The type goes in before the data, and dump() of the result is compared directly with
// the raw text the page received.
json text_message(const std::string& t) {
  json m = json::object();
  m["type"] = "Text";
  m["data"] = t;
  return m;
}

// Opens a connection and returns its id (null on failure, with a test failure).
json open(Bridge& b, const std::string& url, std::shared_ptr<RecordingSink> page, uint32_t callback = 1,
          std::optional<json> config = std::nullopt) {
  Outcome o = invoke(b, "connect", connect_args(url, callback, config), page);
  // The ASSERT macros return from the enclosing function without a value, so a helper with a
  // result cannot use them. The failure is recorded here, and the null result tells the caller to
  // stop with an ASSERT of its own.
  EXPECT_TRUE(o.resolved) << o.error;
  if (!o.resolved) return nullptr;
  EXPECT_TRUE(o.value.is_number_unsigned()) << o.value.dump();
  return o.value;
}

const auto kEcho = [](PeerConn& p, TestServer&) { p.echo(); };

TEST(SocketioBvBridge, TextAndBinaryRoundTripReachThePageFunction) {
  TestServer server(kEcho);
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  json id = open(bridge, server.url("/chat?room=1"), page, 17);
  ASSERT_FALSE(id.is_null());
  ASSERT_TRUE(server.wait_peers(1));
  EXPECT_EQ(std::string(server.peers()[0]->request().target()), "/chat?room=1");
  EXPECT_EQ(server.peers()[0]->request()[http::field::host], "127.0.0.1:" + std::to_string(server.port()));

  Outcome t = invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"hi"})"));
  EXPECT_TRUE(t.resolved) << t.error;
  EXPECT_TRUE(t.value.is_null());
  Outcome b = invoke(bridge, "send", send_args(id, R"({"type":"Binary","data":[0,255]})"));
  EXPECT_TRUE(b.resolved) << b.error;
  ASSERT_TRUE(page->wait_for(2));
  EXPECT_EQ(page->texts(),
            (std::vector<std::string>{R"({"type":"Text","data":"hi"})", R"({"type":"Binary","data":[0,255]})"}));
  // Each delivery carries the callbackFunction number given at connect, here 17, which is how the
  // page knows the function to run.
  EXPECT_EQ(page->ids(), (std::vector<uint32_t>{17, 17}));
}

TEST(SocketioBvBridge, SendsOnOneConnectionArriveInTheOrderMade) {
  TestServer server(kEcho);
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  json id = open(bridge, server.url(), page);
  ASSERT_FALSE(id.is_null());
  // Fired without waiting for each other, from one thread.
  std::vector<Call> calls(50);
  for (int i = 0; i < 50; ++i) {
    json a = json::object();
    a["id"] = id;
    a["message"] = text_message("m" + std::to_string(i));
    bridge.invoke("send", a, page, calls[i].settle());
  }
  for (auto& c : calls) EXPECT_TRUE(c.get().resolved);
  ASSERT_TRUE(page->wait_for(50));
  auto texts = page->texts();
  // The peer sends back what it reads, so an unbroken m0 to m49 at the page shows that neither the
  // sends nor the deliveries overtook one another.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(texts[i], text_message("m" + std::to_string(i)).dump());
}

TEST(SocketioBvBridge, PingsAndPongsBothWays) {
  TestServer server([](PeerConn& p, TestServer& s) {
    // The ping is held until the test has the peer object in hand. After it, echo() keeps reading,
    // and that matters even for control frames: the WebSocket stream handles pings and pongs only
    // while a read is running.
    if (!s.wait_signal()) return;
    p.ping("abc");
    p.echo();
  });
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  json id = open(bridge, server.url(), page);
  ASSERT_FALSE(id.is_null());
  ASSERT_TRUE(server.wait_peers(1));
  auto peer = server.peers()[0];

  // The peer pings; the page sees the ping and the client answers it.
  server.signal();
  ASSERT_TRUE(page->wait_for(1));
  EXPECT_EQ(page->texts()[0], R"({"type":"Ping","data":[97,98,99]})");

  // The page pings; the peer's automatic pong comes back to the page.
  EXPECT_TRUE(invoke(bridge, "send", send_args(id, R"({"type":"Ping","data":[1,2,3]})")).resolved);
  ASSERT_TRUE(page->wait_for(2));
  EXPECT_EQ(page->texts()[1], R"({"type":"Pong","data":[1,2,3]})");
  EXPECT_EQ(peer->pings(), (std::vector<std::string>{"\x01\x02\x03"}));

  // An unsolicited pong from the page, then a text to know the peer has read it all.
  EXPECT_TRUE(invoke(bridge, "send", send_args(id, R"({"type":"Pong","data":[7]})")).resolved);
  EXPECT_TRUE(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"done"})")).resolved);
  ASSERT_TRUE(page->wait_for(3));
  EXPECT_EQ(page->texts()[2], R"({"type":"Text","data":"done"})");
  // "abc" is the client's own answer to the peer's ping, sent without the page asking for it, and
  // the single byte 7 is the pong the page sent. Frames keep their order on one connection, so
  // both are recorded once the later text has come back.
  EXPECT_EQ(peer->pongs(), (std::vector<std::string>{"abc", "\x07"}));

  // A control frame holds at most 125 bytes: refused, and the connection stays.
  json big = json::object();
  big["id"] = id;
  big["message"] = {{"type", "Ping"}, {"data", json(std::vector<int>(126, 1))}};
  Outcome o = invoke(bridge, "send", big);
  EXPECT_FALSE(o.resolved);
  EXPECT_NE(o.error.find("at most 125 bytes"), std::string::npos) << o.error;
  EXPECT_TRUE(bridge.has_connection(id.get<uint32_t>()));
}

TEST(SocketioBvBridge, PeerCloseReachesThePageAndEndsTheConnection) {
  TestServer server([](PeerConn& p, TestServer&) {
    // The peer holds its close until a message arrives, so the connection is known to be in use
    // before it ends.
    if (!p.read()) return;
    p.close(4000, "bye");
  });
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  json id = open(bridge, server.url(), page, 5);
  ASSERT_FALSE(id.is_null());
  EXPECT_TRUE(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"close me"})")).resolved);
  ASSERT_TRUE(page->wait_for(1));
  EXPECT_EQ(page->texts(), (std::vector<std::string>{R"({"type":"Close","data":{"code":4000,"reason":"bye"}})"}));
  EXPECT_EQ(page->ids(), (std::vector<uint32_t>{5}));
  // Out of the map before the page heard of it.
  EXPECT_FALSE(bridge.has_connection(id.get<uint32_t>()));
  Outcome o = invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"late"})"));
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.error, "connection not found for the given id: " + std::to_string(id.get<uint32_t>()));
}

TEST(SocketioBvBridge, PageCloseGetsThePeersAnswer) {
  struct Case {
    const char* message;
    uint16_t peer_sees_code;  // 0: a close frame without code
    const char* peer_sees_reason;
    const char* page_gets;
  };
  // A close payload may be an object, a [code, reason] pair or null. What the page gets is the
  // peer's reply, not its own message: the pair [4001,"later"] reaches the peer whole, but comes
  // back as code 4001 with an empty reason.
  const Case cases[] = {
      {R"({"type":"Close","data":{"code":1000,"reason":""}})", 1000, "",
       R"({"type":"Close","data":{"code":1000,"reason":""}})"},
      {R"({"type":"Close","data":[4001,"later"]})", 4001, "later",
       R"({"type":"Close","data":{"code":4001,"reason":""}})"},
      // The peer answers a close without code with 1000.
      {R"({"type":"Close","data":null})", 0, "", R"({"type":"Close","data":{"code":1000,"reason":""}})"},
  };
  // A close ends the connection, so each case needs a fresh one; the new server also makes
  // peers()[0] the peer of this very case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TestServer server(kEcho);
    Bridge bridge;
    auto page = std::make_shared<RecordingSink>();
    json id = open(bridge, server.url(), page);
    ASSERT_FALSE(id.is_null());
    ASSERT_TRUE(server.wait_peers(1));
    Outcome o = invoke(bridge, "send", send_args(id, c.message));
    EXPECT_TRUE(o.resolved) << o.error;
    ASSERT_TRUE(page->wait_for(1));
    EXPECT_EQ(page->texts(), (std::vector<std::string>{c.page_gets}));
    EXPECT_FALSE(bridge.has_connection(id.get<uint32_t>()));
    // The close reason is looked at after the server has stopped, not while the peer's handler may
    // still be finishing the close.
    server.stop();
    auto r = server.peers()[0]->reason();
    EXPECT_EQ(static_cast<uint16_t>(r.code), c.peer_sees_code);
    EXPECT_EQ(std::string(r.reason.data(), r.reason.size()), c.peer_sees_reason);
  }
}

TEST(SocketioBvBridge, CloseCodesAndReasonsTheWireCannotCarryAreRefused) {
  TestServer server(kEcho);
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  json id = open(bridge, server.url(), page);
  ASSERT_FALSE(id.is_null());
  json a = send_args(id, R"({"type":"Close","data":{"code":0,"reason":"x"}})");
  EXPECT_EQ(invoke(bridge, "send", a).error, "WebSocket protocol error: close code 0 cannot be sent");
  // A close frame carries at most 125 bytes and the code takes two of them, which leaves 123 for
  // the reason. 124 is therefore the first length to be refused.
  a["message"]["data"] = {{"code", 1000}, {"reason", std::string(124, 'r')}};
  EXPECT_EQ(invoke(bridge, "send", a).error, "WebSocket protocol error: a close reason holds at most 123 bytes");
  // Neither refused close may have touched the stream: the connection still takes a text and the
  // echo still comes back.
  EXPECT_TRUE(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"still open"})")).resolved);
  ASSERT_TRUE(page->wait_for(1));
}

TEST(SocketioBvBridge, CommandAndArgumentRefusals) {
  Bridge bridge;
  const std::string text = R"({"type":"Text","data":"x"})";
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // The rows also fix the order of the checks. The command name is matched first, with case, then
  // the arguments: with both keys missing, send reports id, not message. For the id, 4294967296 is
  // one more than a u32 holds, and 1.0 is refused for its type although its value is whole. An id
  // that is well formed but unknown gets past all this and fails at the connection lookup.
  const Case cases[] = {
      {"shout", json::object(), "command shout not found"},
      {"Connect", json::object(), "command Connect not found"},
      {"send", send_args(12345, text), "connection not found for the given id: 12345"},
      {"send", send_args(0, text), "connection not found for the given id: 0"},
      {"send", J(R"({"message":{"type":"Text","data":"x"}})"), "command send missing required key id"},
      {"send", J(R"({"id":1})"), "command send missing required key message"},
      {"send", json::array(), "command send missing required key id"},
      {"send", J(R"({"id":"1","message":{"type":"Text","data":"x"}})"),
       "invalid args `id` for command `send`: invalid type: string, expected u32"},
      {"send", J(R"({"id":-1,"message":{"type":"Text","data":"x"}})"),
       "invalid args `id` for command `send`: invalid value: integer `-1`, expected u32"},
      {"send", J(R"({"id":4294967296,"message":{"type":"Text","data":"x"}})"),
       "invalid args `id` for command `send`: invalid value: integer `4294967296`, expected u32"},
      {"send", J(R"({"id":1.0,"message":{"type":"Text","data":"x"}})"),
       "invalid args `id` for command `send`: invalid type: number, expected u32"},
      {"send", J(R"({"id":1,"message":{"type":"Shout","data":"x"}})"),
       "invalid args `message` for command `send`: unknown variant `Shout`, expected one of `Text`, `Binary`, "
       "`Ping`, `Pong`, `Close`"},
      {"send", J(R"({"id":1,"message":{"type":"Binary","data":[256]}})"),
       "invalid args `message` for command `send`: invalid value: integer `256`, expected a byte (0 to 255)"},
      {"connect", json::object(), "command connect missing required key url"},
      {"connect", J(R"({"url":"ws://127.0.0.1:1/"})"), "command connect missing required key callbackFunction"},
      {"connect", J(R"({"url":5,"callbackFunction":1})"),
       "invalid args `url` for command `connect`: invalid type: number, expected a string"},
      {"connect", J(R"({"url":"ws://127.0.0.1:1/","callbackFunction":null})"),
       "invalid args `callbackFunction` for command `connect`: invalid type: null, expected u32"},
      {"connect", J(R"({"url":"ws://127.0.0.1:1/","callbackFunction":1,"config":[]})"),
       "invalid args `config` for command `connect`: invalid type: array, expected a ConnectionConfig object"},
      {"connect", J(R"({"url":"ws://127.0.0.1:1/","callbackFunction":1,"config":{"headers":[["a\nb","1"]]}})"),
       "invalid HTTP header name"},
      {"connect", J(R"({"url":"ws://127.0.0.1:1/","callbackFunction":1,"config":{"headers":[["X","a\nb"]]}})"),
       "failed to parse header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // These are answered at once, before anything reaches the network.
    Call call;
    bridge.invoke(c.command, c.args, std::make_shared<RecordingSink>(), call.settle());
    // ready() does not wait, so the refusal has to be settled by the time invoke returns. A bridge
    // that passed these errors through a worker thread could fail here.
    ASSERT_TRUE(call.ready());
    Outcome o = call.get();
    EXPECT_FALSE(o.resolved);
    EXPECT_EQ(o.error, c.error);
  }
  EXPECT_EQ(bridge.connection_count(), 0u);
}

// A peer that answers the opening request with a plain HTTP refusal.
class RefusingServer {
 public:
  // Port 0 lets the system choose a free port. It is read back before the thread starts, so port()
  // is valid as soon as the constructor returns. The thread then serves a single connection and
  // ends.
  RefusingServer() : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      beast::error_code ec;
      tcp::socket s(ioc_);
      acceptor_.accept(s, ec);
      if (ec) return;
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      // The request is read in full before the answer goes out. Closing a socket with unread input
      // can reset the connection, and the client would then report an IO error in place of the
      // 403.
      http::read(s, buf, req, ec);
      std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      net::write(s, net::buffer(answer), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
    });
  }
  // Shutting down the listening socket makes a blocked accept return with an error. Without that,
  // join() would wait forever in a test where no client ever connected.
  ~RefusingServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  // Declared before acceptor_ because the acceptor is built from it and has to be destroyed before
  // it.
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  uint16_t port_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t closed_port() {
  // The acceptor closes on return, which leaves a port number that was just valid but has no
  // listener. A connect to it is refused at once and does not run into a timeout.
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

TEST(SocketioBvBridge, ConnectFailuresCarryTheClientsTextAndLeaveNothingBehind) {
  RefusingServer refusing;
  TestServer server(kEcho);
  Bridge bridge;
  struct Case {
    std::string url;
    std::optional<json> config;
    std::string error_start;
  };
  const Case cases[] = {
      {"http://127.0.0.1/", std::nullopt, "URL error: URL scheme not supported: http"},
      {"ws://", std::nullopt, "URL error: no host name in the URL"},
      {"ws://127.0.0.1:" + std::to_string(closed_port()) + "/", std::nullopt, "IO error: Connection refused"},
      {"ws://127.0.0.1:" + std::to_string(refusing.port()) + "/", std::nullopt, "HTTP error: 403 Forbidden"},
      // Headers are checked before anything is sent.
      {server.url(), J(R"({"headers":[["X-Ok","1"],["X-Bad","line\nfeed"]]})"), "failed to parse header value"},
      {server.url(), J(R"({"headers":[["bad name","1"]]})"), "invalid HTTP header name"},
      {server.url(), J(R"({"headers":[["","1"]]})"), "invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Outcome o = invoke(bridge, "connect", connect_args(c.url, 1, c.config));
    EXPECT_FALSE(o.resolved);
    // With start position 0, rfind can match only at the beginning, so this is a prefix test. The
    // text after the prefix, such as the system's own error detail, is left open.
    EXPECT_EQ(o.error.rfind(c.error_start, 0), 0u) << o.error;
  }
  // The header cases point at this live server, so zero accepted connections shows that they
  // failed before a TCP connection was made.
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_EQ(bridge.connection_count(), 0u);
}

TEST(SocketioBvBridge, ConfigHeadersReachTheHandshakeAndReplaceTheClients) {
  TestServer server(kEcho);
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  // The tab inside the first value has to pass the value check, although a line feed does not. The
  // last entry repeats the first name in other letter case to see whether it replaces the earlier
  // one or is added beside it.
  json id = open(bridge, server.url(), page, 1,
                 J(R"({"headers":[["X-Token","abc\tdef"],["User-Agent","brisvane-test"],["x-token","second"]]})"));
  ASSERT_FALSE(id.is_null());
  ASSERT_TRUE(server.wait_peers(1));
  const auto& req = server.peers()[0]->request();
  EXPECT_EQ(req[http::field::user_agent], "brisvane-test");
  EXPECT_EQ(req["X-Token"], "second");
  // Looking up one value would not reveal a duplicate field, so the matching fields are counted.
  // Header names compare without regard to case, and X-Token and x-token must have become a single
  // field.
  EXPECT_EQ(std::distance(req.equal_range("X-Token").first, req.equal_range("X-Token").second), 1);
}

TEST(SocketioBvBridge, MessagesOverTheLimitEndTheConnectionWithAnError) {
  struct Case {
    const char* config;  // nullptr: connect without config
    size_t size;
    bool accepted;
  };
  // Both limits are inclusive: 10 bytes pass a limit of 10 and 11 do not. The frame limit works by
  // itself, so 11 bytes fail against a frame size of 10 even though the message limit is 1000. A
  // missing config and an empty one both fall back to kDefaultMessageLimit.
  const Case cases[] = {
      {R"({"maxMessageSize":10})", 10, true},
      {R"({"maxMessageSize":10})", 11, false},
      {R"({"maxMessageSize":1000,"maxFrameSize":10})", 11, false},
      {R"({"maxFrameSize":10})", 10, true},
      {nullptr, bv::socketio::kDefaultMessageLimit + 1, false},
      {"{}", bv::socketio::kDefaultMessageLimit + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.config ? c.config : "no config") + " size " + std::to_string(c.size));
    // Declared before the server because the handler writes it from the server's side. In the
    // accepted cases that happens late: the handler's read ends only when the bridge is destroyed
    // at the end of the round.
    std::atomic<int> peer_saw_code{-1};
    TestServer server([&](PeerConn& p, TestServer& s) {
      auto m = p.read();
      if (!m) return;
      // The client's text is the number of bytes to send back, so one handler serves all the rows:
      // "11" is answered with eleven letters.
      p.write(std::string(std::stoul(m->data), 'a'));
      // The client's answer to an oversized message is a close frame.
      while (p.read()) {
      }
      peer_saw_code = static_cast<int>(p.reason().code);
      s.signal();
    });
    Bridge bridge;
    auto page = std::make_shared<RecordingSink>();
    std::optional<json> config;
    if (c.config) config = J(c.config);
    json id = open(bridge, server.url(), page, 1, config);
    ASSERT_FALSE(id.is_null());
    json a = json::object();
    a["id"] = id;
    a["message"] = text_message(std::to_string(c.size));
    EXPECT_TRUE(invoke(bridge, "send", a).resolved);
    ASSERT_TRUE(page->wait_for(1));
    if (c.accepted) {
      EXPECT_EQ(page->texts()[0], text_message(std::string(c.size, 'a')).dump());
      EXPECT_TRUE(bridge.has_connection(id.get<uint32_t>()));
      // Nothing has closed the connection in an accepted case, so the handler is still reading and
      // waiting for its signal here would not succeed.
      continue;
    }
    ASSERT_TRUE(server.wait_signal());
    EXPECT_EQ(peer_saw_code.load(), 1009);
    // One delivery, the error text, and nothing else.
    ASSERT_EQ(page->count(), 1u);
    json v = J(page->texts()[0]);
    // An error reaches the page as a bare JSON string, while a WebSocket message is an object with
    // type and data. That difference lets the page tell them apart.
    ASSERT_TRUE(v.is_string()) << v.dump();
    EXPECT_EQ(v.get<std::string>().rfind("WebSocket protocol error: ", 0), 0u) << v.dump();
    EXPECT_FALSE(bridge.has_connection(id.get<uint32_t>()));
  }
}

TEST(SocketioBvBridge, SendRightAfterConnectFindsTheConnection) {
  TestServer server(kEcho);
  Bridge bridge;
  constexpr int kConnections = 8;
  std::vector<std::shared_ptr<RecordingSink>> pages;
  std::vector<Call> sends(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    auto page = std::make_shared<RecordingSink>();
    pages.push_back(page);
    // The send goes out from inside the connect's own settlement, the earliest moment the id exists.
    Call& sent = sends[i];
    // The callback may run after the loop has moved on, so i and page are captured by value. The
    // Call is captured by reference, which works because the vector has its full size from the
    // start and its elements do not move. The callback enters the bridge again, so the bridge must
    // not hold a lock here that invoke needs.
    bridge.invoke("connect", connect_args(server.url(), 100 + i), page, [&bridge, &sent, page, i](Outcome o) {
      if (!o.resolved) {
        // A failed connect is passed on to the waiting Call. Otherwise its get() below would wait
        // for a send that was never made.
        sent.settle()(o);
        return;
      }
      json a = json::object();
      a["id"] = o.value;
      a["message"] = text_message("first " + std::to_string(i));
      bridge.invoke("send", a, page, sent.settle());
    });
  }
  for (int i = 0; i < kConnections; ++i) {
    Outcome o = sends[i].get();
    EXPECT_TRUE(o.resolved) << o.error;
    ASSERT_TRUE(pages[i]->wait_for(1));
    EXPECT_EQ(pages[i]->texts()[0], text_message("first " + std::to_string(i)).dump());
    EXPECT_EQ(pages[i]->ids()[0], static_cast<uint32_t>(100 + i));
  }
  EXPECT_EQ(bridge.connection_count(), static_cast<size_t>(kConnections));
}

TEST(SocketioBvBridge, AnIdStillInUseIsDrawnAgain) {
  TestServer server(kEcho);
  std::mutex mu;
  // The first connect takes 7. The second draws 7, finds it in use and draws again for 9. The
  // third comes after 7 has ended and takes the last 7.
  std::vector<uint32_t> draws = {7, 7, 9, 7};
  size_t next = 0;
  Settings s;
  // The list and its position are shared by all draws, and the lock keeps them correct whichever
  // thread the bridge draws on. They are captured by reference, so they are declared before the
  // bridge and outlive it.
  s.draw_id = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return draws[next++ % draws.size()];
  };
  Bridge bridge(s);
  auto page = std::make_shared<RecordingSink>();
  EXPECT_EQ(open(bridge, server.url(), page), json(7));
  EXPECT_EQ(open(bridge, server.url(), page), json(9));  // 7 drawn again, then 9
  // Once 7 has ended, it may be issued again.
  EXPECT_TRUE(invoke(bridge, "send", send_args(7, R"({"type":"Close","data":null})")).resolved);
  ASSERT_TRUE(page->wait_for(1));
  EXPECT_FALSE(bridge.has_connection(7));
  EXPECT_EQ(open(bridge, server.url(), page), json(7));
  EXPECT_TRUE(invoke(bridge, "send", send_args(9, R"({"type":"Text","data":"nine"})")).resolved);
  EXPECT_TRUE(invoke(bridge, "send", send_args(7, R"({"type":"Text","data":"seven"})")).resolved);
  // All the connections share this page, so the count is the answer to the earlier close plus the
  // two echoes.
  ASSERT_TRUE(page->wait_for(3));
  EXPECT_EQ(bridge.connection_count(), 2u);
}

TEST(SocketioBvBridge, AStreamThatEndsWithoutCloseIsRemoved) {
  TestServer server([](PeerConn& p, TestServer& s) {
    if (s.wait_signal()) p.drop();
  });
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  json id = open(bridge, server.url(), page);
  ASSERT_FALSE(id.is_null());
  server.signal();
  ASSERT_TRUE(page->wait_for(1));
  json v = J(page->texts()[0]);
  // The peer sent no close frame, so there is no code or reason to report. The page gets an error
  // string here, not a Close object.
  ASSERT_TRUE(v.is_string()) << v.dump();
  EXPECT_EQ(v.get<std::string>().rfind("IO error: ", 0), 0u) << v.dump();
  EXPECT_FALSE(bridge.has_connection(id.get<uint32_t>()));
  EXPECT_EQ(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"x"})")).error,
            "connection not found for the given id: " + std::to_string(id.get<uint32_t>()));
}

TEST(SocketioBvBridge, AStalledPeerHoldsUpOnlyItsOwnConnection) {
  // A peer that never reads, with a small receive window: a large send cannot finish.
  TestServer stalled([](PeerConn&, TestServer& s) { s.wait_until_stopped(); }, TestServer::Options{nullptr, 4096});
  TestServer echo(kEcho);
  Settings s;
  // This limit is what ends the stalled send. It also has to leave enough time for three round
  // trips on the other connection, since the test expects the big send to be still pending after
  // them.
  s.write_timeout = std::chrono::milliseconds(3000);
  Bridge bridge(s);
  auto page_a = std::make_shared<RecordingSink>();
  auto page_b = std::make_shared<RecordingSink>();
  json a = open(bridge, stalled.url(), page_a, 1);
  json b = open(bridge, echo.url(), page_b, 2);
  ASSERT_FALSE(a.is_null());
  ASSERT_FALSE(b.is_null());

  Call big;
  json args = json::object();
  args["id"] = a;
  // 32u << 20 is 33554432 bytes, far more than the socket buffers can take in while the peer does
  // not read.
  args["message"] = text_message(std::string(32u << 20, 'x'));
  bridge.invoke("send", args, page_a, big.settle());
  Call queued;
  bridge.invoke("send", send_args(a, R"({"type":"Text","data":"behind the big one"})"), page_a, queued.settle());

  // The other connection goes on meanwhile.
  for (int i = 0; i < 3; ++i) {
    json m = json::object();
    m["id"] = b;
    m["message"] = text_message("b" + std::to_string(i));
    EXPECT_TRUE(invoke(bridge, "send", m).resolved);
  }
  ASSERT_TRUE(page_b->wait_for(3));
  EXPECT_FALSE(big.ready()) << "the stalled send settled before the other connection's round trips";

  Outcome o = big.get();
  EXPECT_FALSE(o.resolved);
  EXPECT_EQ(o.error, "IO error: the write did not finish within 3000 ms");
  // The queued text was never written, so it does not report a timeout of its own. It fails
  // because the send ahead of it brought the connection down.
  Outcome q = queued.get();
  EXPECT_FALSE(q.resolved);
  EXPECT_NE(q.error.find("the connection was closed"), std::string::npos) << q.error;
  // The stalled connection is closed and gone; the page heard why.
  ASSERT_TRUE(page_a->wait_for(1));
  // The page receives JSON text, so the expected sentence is dumped as a JSON string, quotes
  // included.
  EXPECT_EQ(page_a->texts()[0], json("IO error: the write did not finish within 3000 ms; the connection was closed").dump());
  EXPECT_FALSE(bridge.has_connection(a.get<uint32_t>()));
  EXPECT_EQ(invoke(bridge, "send", send_args(a, R"({"type":"Text","data":"x"})")).error,
            "connection not found for the given id: " + std::to_string(a.get<uint32_t>()));
  EXPECT_TRUE(invoke(bridge, "send", send_args(b, R"({"type":"Text","data":"still here"})")).resolved);
  ASSERT_TRUE(page_b->wait_for(4));
}

// The frames a page held back let through, batch by batch, until n values arrived.
void release_until(RecordingSink& page, size_t n) {
  while (page.count() < n) {
    // A failed ASSERT leaves only this helper, not the test that called it. The caller carries on,
    // and its comparison of the received values then fails as well.
    ASSERT_TRUE(page.wait_held()) << page.count() << " of " << n << " values";
    page.release();
  }
}

TEST(SocketioBvBridge, APeerIsReadOnlyAsFastAsThePageRunsItsMessagesAndNothingIsLostOrReordered) {
  constexpr int kFrames = 100;
  // Text messages and pings in turn, all written before the page runs any.
  TestServer server([](PeerConn& p, TestServer& s) {
    for (int i = 0; i < kFrames; ++i) {
      if (i % 2 == 0) {
        // The test waits for all frames to be written before it releases the page, so the writes
        // must finish while nobody takes them in. Fifty texts of about 1000 bytes are few enough
        // to rest in the socket buffers.
        p.write(std::to_string(i) + std::string(1000, '.'));
      } else {
        p.ping(std::to_string(i));
      }
    }
    s.signal();
    // Reading on takes in the client's pongs and keeps the connection open for the last check of
    // the test.
    while (p.read()) {}
  });
  Settings settings;
  // Marks this small fill the queue after a few frames, so reading has to stop and resume many
  // times within the hundred.
  settings.queue.high_frames = 4;
  settings.queue.low_frames = 1;
  Bridge bridge(settings);
  auto page = std::make_shared<RecordingSink>();
  page->hold(true);
  json id = open(bridge, server.url(), page, 3);
  ASSERT_FALSE(id.is_null());
  ASSERT_TRUE(server.wait_signal());
  release_until(*page, kFrames);

  std::vector<std::string> expected;
  for (int i = 0; i < kFrames; ++i) {
    std::string n = std::to_string(i);
    if (i % 2 == 0) {
      expected.push_back(text_message(n + std::string(1000, '.')).dump());
    } else {
      json ping = json::object();
      ping["type"] = "Ping";
      // A ping's payload reaches the page as byte values, not as text: "17" becomes [49,55].
      ping["data"] = json(std::vector<int>(n.begin(), n.end()));
      expected.push_back(ping.dump());
    }
  }
  EXPECT_EQ(page->texts(), expected);
  // Everything the peer wrote was already there to read; a batch larger than
  // the high mark and what one read of the socket holds means reading went on
  // while the page was behind.
  auto sizes = page->batch_sizes();
  // 100 / 12 is 8 in integer division, so at least nine batches are required. That agrees with the
  // cap below, since batches of at most 12 cannot carry 100 frames in fewer than nine.
  EXPECT_GT(sizes.size(), static_cast<size_t>(kFrames / 12));
  for (size_t n : sizes) EXPECT_LE(n, 12u) << "a batch of " << n;
  EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), 1u) << "waiting frames go out together";
  EXPECT_TRUE(bridge.has_connection(id.get<uint32_t>()));
}

TEST(SocketioBvBridge, AConnectionWhosePageLeavesItsQueueFullIsClosedWithAnErrorOfItsOwn) {
  // A peer that writes until its connection is taken from it.
  TestServer server([](PeerConn& p, TestServer& s) {
    for (int i = 0;; ++i) {
      beast::error_code ec;
      // The error code overload keeps a failed write from throwing, so the loop can end normally.
      // Once the client stops reading and the buffers are full, this write blocks until the socket
      // is shut.
      p.visit([&](auto& ws) { ws.write(net::buffer(std::to_string(i)), ec); });
      if (ec) break;
    }
    s.signal();
  });
  Settings settings;
  settings.queue.high_frames = 4;
  settings.queue.low_frames = 1;
  // The page is held from the start and never empties the queue in time, so 50 ms after it fills
  // the bridge has to give the connection up.
  settings.queue.full_limit = std::chrono::milliseconds(50);
  Bridge bridge(settings);
  auto page = std::make_shared<RecordingSink>();
  page->hold(true);
  json id = open(bridge, server.url(), page, 1);
  ASSERT_FALSE(id.is_null());
  ASSERT_TRUE(server.wait_signal()) << "the connection stayed open";
  // The peer's write fails once the socket is shut; the bridge's thread
  // forgets the connection a moment later.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (bridge.has_connection(id.get<uint32_t>()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(bridge.has_connection(id.get<uint32_t>()));
  EXPECT_EQ(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"x"})")).error,
            "connection not found for the given id: " + std::to_string(id.get<uint32_t>()));

  // The page still gets what was read, in order, and then why the connection ended.
  const std::string why = json(bv::socketio::page_fell_behind(50)).dump();
  EXPECT_EQ(json::parse(why).get<std::string>(),
            "the page did not take the connection's messages within 50 ms; the connection was closed");
  for (;;) {
    ASSERT_TRUE(page->wait_held());
    page->release();
    auto t = page->texts();
    // The error is the last value, so seeing it ends the loop. Until then the newest value must
    // start with a brace, as message objects do; an error string starts with a quote, so a
    // different error fails the next check.
    if (t.back() == why) break;
    ASSERT_EQ(t.back().front(), '{') << t.back();
  }
  auto t = page->texts();
  // The last value is the error and is left out. The peer numbered its messages from 0, so a match
  // at each index shows that none was lost, repeated or moved.
  for (size_t i = 0; i + 1 < t.size(); ++i) EXPECT_EQ(t[i], text_message(std::to_string(i)).dump());
  // Past the mark by at most what one read of the socket held (the client
  // reads 1536 bytes at a time; a frame here takes 3 bytes or more).
  EXPECT_LE(t.size(), 4u + 1536 / 3 + 1) << "the queue grew past its mark";
  // The batch that held the error may still be out; nothing follows it.
  while (page->release()) {}
  EXPECT_EQ(page->texts().size(), t.size());
  EXPECT_EQ(page->texts().back(), why);
}

TEST(SocketioBvBridge, AMessageLargerThanTheWriteBufferLimitIsRefused) {
  TestServer server(kEcho);
  Bridge bridge;
  auto page = std::make_shared<RecordingSink>();
  // The limit counts the text alone and is inclusive: nine characters are refused and eight pass,
  // although the frame header adds bytes on the wire. The refusal leaves the connection usable, as
  // the second send shows.
  json id = open(bridge, server.url(), page, 1, J(R"({"maxWriteBufferSize":8})"));
  ASSERT_FALSE(id.is_null());
  EXPECT_EQ(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"123456789"})")).error,
            "Space limit exceeded: the write buffer is full");
  EXPECT_TRUE(invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"12345678"})")).resolved);
  ASSERT_TRUE(page->wait_for(1));
  EXPECT_EQ(page->texts()[0], R"({"type":"Text","data":"12345678"})");
}

TEST(SocketioBvBridge, ShutdownWithLiveConnectionsAndAStalledSendReturns) {
  TestServer stalled([](PeerConn&, TestServer& s) { s.wait_until_stopped(); }, TestServer::Options{nullptr, 4096});
  TestServer echo(kEcho);
  auto page = std::make_shared<RecordingSink>();
  // Lives outside the block so that it outlasts the bridge, which holds the callback that settles
  // it.
  Call big;
  {
    Bridge bridge;
    json a = open(bridge, stalled.url(), page);
    json b = open(bridge, echo.url(), page);
    ASSERT_FALSE(a.is_null());
    ASSERT_FALSE(b.is_null());
    json args = json::object();
    args["id"] = a;
    args["message"] = text_message(std::string(32u << 20, 'x'));
    bridge.invoke("send", args, page, big.settle());
    // The 32 MiB write can make no progress at this point, so shutdown has to abandon it; waiting
    // for it to finish would hang the test.
    bridge.shutdown();
    bridge.shutdown();  // idempotent
    EXPECT_EQ(invoke(bridge, "connect", connect_args(echo.url())).error, "IO error: the plugin has shut down");
  }
  // The abandoned send stays unsettled: neither shutdown nor the bridge's destructor has called
  // its callback. A get() here would therefore have nothing to return.
  EXPECT_FALSE(big.ready());
}

}  // namespace

// The first close frame in bytes a client sent (masked), or -1.
int client_close_code(const std::string& wire) {
  size_t i = 0;
  while (i + 2 <= wire.size()) {
    auto op = static_cast<uint8_t>(wire[i]) & 0x0f;
    // The low seven bits are the length itself up to 125. The value 126 means that the real length
    // follows in two bytes, high byte first, so 00 7e gives 126.
    size_t len = static_cast<uint8_t>(wire[i + 1]) & 0x7f;
    size_t at = i + 2;
    if (len == 126) len = (static_cast<uint8_t>(wire[at]) << 8) | static_cast<uint8_t>(wire[at + 1]), at += 2;
    const bool masked = static_cast<uint8_t>(wire[i + 1]) & 0x80;
    std::string key = masked ? wire.substr(at, 4) : std::string(4, '\0');
    if (masked) at += 4;
    if (at + len > wire.size()) return -1;
    // A close frame without a body carries no code, so it is stepped over like any other frame and
    // the search goes on.
    if (op == 0x8 && len >= 2) {
      // Payload bytes are masked by XOR with the key, so the first two are unmasked before they
      // are joined high byte first: 03 and ea give 3 * 256 + 234 = 1002.
      auto b0 = static_cast<uint8_t>(wire[at] ^ key[0]);
      auto b1 = static_cast<uint8_t>(wire[at + 1] ^ key[1]);
      return (b0 << 8) | b1;
    }
    i = at + len;
  }
  return -1;
}

TEST(SocketioBvBridge, APeerThatBreaksTheProtocolIsClosedAtOnceAndThePageHearsWhy) {
  struct Case {
    const char* what;
    std::string bytes;  // written raw after the opening handshake
    int code;
  };
  const std::string ping_126 = std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p');
  // Most rows pass a length to std::string because a literal alone would end at its first zero
  // byte. The letter a stands in a literal of its own since it is also a hex digit and would
  // otherwise be read as part of the escape before it. Invalid UTF-8 is the one case closed with
  // 1007; the others get 1002.
  const Case cases[] = {
      {"reserved opcode", std::string("\x83\x00", 2), 1002},
      {"invalid UTF-8 in a text frame", std::string("\x81\x02\xc3\x28", 4), 1007},
      {"lone continuation frame", std::string("\x80\x01" "a", 3), 1002},
      {"masked frame from the server", std::string("\x81\x81\x01\x02\x03\x04" "a", 7), 1002},
      {"ping over 125 bytes", ping_126, 1002},
      {"close frame of one byte", std::string("\x88\x01\x03", 3), 1002},
      {"close code 999", std::string("\x88\x02\x03\xe7", 4), 1002},
      {"bytes that are not WebSocket", "HTTP/1.1 200 OK\r\n\r\n", 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire;  // what the client sent back, up to the end of its socket
    std::mutex wire_mu;
    TestServer server([&](PeerConn& p, TestServer& s) {
      p.visit([&](auto& ws) {
        auto& sock = beast::get_lowest_layer(ws);
        beast::error_code ec;
        // Writing to the lowest layer goes around the WebSocket framing, which would refuse to
        // produce frames like these.
        net::write(sock, net::buffer(c.bytes), ec);
        // Never answers the close and never ends TCP itself.
        char buf[512];
        // The loop ends only when the client closes its side. A client that waited for the peer's
        // close reply would leave this handler reading and the signal unsent.
        for (;;) {
          size_t n = sock.read_some(net::buffer(buf), ec);
          if (ec) break;
          std::lock_guard<std::mutex> lock(wire_mu);
          wire.append(buf, n);
        }
      });
      s.signal();
    });
    Bridge bridge;
    auto page = std::make_shared<RecordingSink>();
    json id = open(bridge, server.url(), page);
    ASSERT_FALSE(id.is_null());
    ASSERT_TRUE(page->wait_for(1, std::chrono::milliseconds(1000))) << "no word within 1 s";
    json v = J(page->texts()[0]);
    // Unlike a message over the size limit, a protocol violation reaches the page as a Close
    // object, with the code that was sent to the peer and the error text as its reason.
    EXPECT_EQ(v["type"], "Close") << v.dump();
    EXPECT_EQ(v["data"]["code"], c.code) << v.dump();
    EXPECT_EQ(v["data"]["reason"].get<std::string>().rfind("WebSocket protocol error: ", 0), 0u) << v.dump();
    const auto before = std::chrono::steady_clock::now();
    Outcome o = invoke(bridge, "send", send_args(id, R"({"type":"Text","data":"late"})"));
    EXPECT_FALSE(o.resolved);
    EXPECT_EQ(o.error, "connection not found for the given id: " + std::to_string(id.get<uint32_t>()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    // The peer got the close frame with the code, then the end of the socket.
    ASSERT_TRUE(server.wait_signal());
    std::lock_guard<std::mutex> lock(wire_mu);
    // The signal comes after the handler's last read, so wire is complete here and a missing close
    // frame shows up as -1.
    EXPECT_EQ(client_close_code(wire), c.code);
    EXPECT_EQ(page->count(), 1u);
  }
}

// Fixtures of the WebSocket bridge tests: a blocking WebSocket peer on
// 127.0.0.1 (plain or TLS) whose behaviour each test scripts, a page sink that
// records the scripts the window would evaluate, and a way to wait for a
// command to settle.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "ws_bridge.h"

namespace wstest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using bv::socketio::json;
using bv::socketio::Outcome;

constexpr auto kWait = std::chrono::seconds(20);  // a bound against hanging, not a speed check

// The window of the tests: keeps each delivery and the text of each batch. It runs a batch at once, or, once held,
// keeps it out until the test releases it (a page that has fallen behind).
class RecordingSink : public bv::socketio::PageSink {
 public:
  void deliver(uint32_t callback_id, std::vector<json> values, Done done) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      batches_.push_back(bv::socketio::values_text(values));
      batch_sizes_.push_back(values.size());
      for (auto& v : values) values_.emplace_back(callback_id, std::move(v));
      if (held_) {
        pending_.push_back(std::move(done));
        done = nullptr;
      }
      cv_.notify_all();
    }
    if (done) done();
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = on;
  }
  // Runs the batch out (false when there is none).
  bool release() {
    Done done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (pending_.empty()) return false;
      done = std::move(pending_.front());
      pending_.erase(pending_.begin());
    }
    done();
    return true;
  }
  // Waits until a batch is out and held.
  bool wait_held(std::chrono::milliseconds limit = kWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !pending_.empty(); });
  }
  std::vector<size_t> batch_sizes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return batch_sizes_;
  }
  // Waits until at least n deliveries arrived.
  bool wait_for(size_t n, std::chrono::milliseconds limit = kWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return values_.size() >= n; });
  }
  // One text per batch.
  std::vector<std::string> batches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return batches_;
  }
  // The callback id each value went to.
  std::vector<uint32_t> ids() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint32_t> out;
    for (const auto& [id, v] : values_) out.push_back(id);
    return out;
  }
  // The compact JSON text of each delivered value.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [id, v] : values_) out.push_back(v.dump());
    return out;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return values_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> batches_;
  std::vector<size_t> batch_sizes_;
  std::vector<std::pair<uint32_t, json>> values_;
  bool held_ = false;
  std::vector<Done> pending_;
};

// One command call: hand settle() to the bridge, then get() its outcome.
class Call {
 public:
  Call() : p_(std::make_shared<State>()), f_(p_->promise.get_future().share()) {}
  bv::socketio::Settle settle() const {
    auto p = p_;
    return [p](Outcome o) {
      if (p->done.exchange(true)) {
        ADD_FAILURE() << "a command settled twice";
        return;
      }
      p->promise.set_value(std::move(o));
    };
  }
  bool ready() const { return f_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Outcome get(std::chrono::milliseconds limit = kWait) const {
    if (f_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the command did not settle";
      return Outcome::fail("<not settled>");
    }
    return f_.get();
  }

 private:
  struct State {
    std::promise<Outcome> promise;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> p_;
  std::shared_future<Outcome> f_;
};

inline Outcome invoke(bv::socketio::Bridge& b, std::string_view cmd, const json& args,
                      std::shared_ptr<bv::socketio::PageSink> page = nullptr) {
  Call c;
  b.invoke(cmd, args, page ? page : std::make_shared<RecordingSink>(), c.settle());
  return c.get();
}

// The peer side of one accepted connection, blocking.
class PeerConn {
 public:
  using Plain = websocket::stream<tcp::socket>;
  using Tls = websocket::stream<beast::ssl_stream<tcp::socket>>;

  explicit PeerConn(std::unique_ptr<Plain> s) : ws_(std::move(s)) {}
  explicit PeerConn(std::unique_ptr<Tls> s) : ws_(std::move(s)) {}

  template <typename F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& p) -> decltype(auto) { return f(*p); }, ws_);
  }

  // The next message: its text or bytes and whether it was text; nullopt when
  // the stream ended (reason() then holds a close frame's code and reason).
  struct Msg {
    std::string data;
    bool text = true;
  };
  std::optional<Msg> read() {
    return visit([&](auto& ws) -> std::optional<Msg> {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) {
        error_ = ec;
        return std::nullopt;
      }
      return Msg{beast::buffers_to_string(buf.data()), ws.got_text()};
    });
  }
  // Echoes every message with its kind until the stream ends.
  void echo() {
    while (auto m = read()) write(m->data, m->text);
  }
  void write(const std::string& data, bool text = true) {
    visit([&](auto& ws) {
      ws.text(text);
      beast::error_code ec;
      ws.write(net::buffer(data), ec);
    });
  }
  void ping(const std::string& payload) {
    visit([&](auto& ws) {
      beast::error_code ec;
      ws.ping(websocket::ping_data(payload), ec);
    });
  }
  void close(uint16_t code, const std::string& reason) {
    visit([&](auto& ws) {
      beast::error_code ec;
      websocket::close_reason cr;
      cr.code = code;
      cr.reason = reason;
      ws.close(cr, ec);
    });
  }
  // Ends the TCP connection with no close frame.
  void drop() {
    visit([&](auto& ws) {
      beast::error_code ec;
      beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws).close(ec);
    });
  }
  websocket::close_reason reason() {
    return visit([&](auto& ws) { return ws.reason(); });
  }
  beast::error_code error() const { return error_; }
  const http::request<http::string_body>& request() const { return request_; }
  // The payloads of the pings and pongs this side received.
  std::vector<std::string> pings() {
    std::lock_guard<std::mutex> lock(mu_);
    return pings_;
  }
  std::vector<std::string> pongs() {
    std::lock_guard<std::mutex> lock(mu_);
    return pongs_;
  }
  // Unblocks a read or write in progress on another thread (test teardown).
  void interrupt() {
    visit([&](auto& ws) {
      beast::error_code ec;
      beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
    });
  }

  // Server handshake; false when the client gave up.
  bool accept(std::string* sni) {
    return visit([&](auto& ws) {
      beast::error_code ec;
      using S = std::decay_t<decltype(ws)>;
      if constexpr (std::is_same_v<S, Tls>) {
        ws.next_layer().handshake(ssl::stream_base::server, ec);
        if (ec) return false;
        if (const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name))
          *sni = name;
      }
      ws.control_callback([this](websocket::frame_type k, beast::string_view p) {
        std::lock_guard<std::mutex> lock(mu_);
        if (k == websocket::frame_type::ping) pings_.emplace_back(p);
        if (k == websocket::frame_type::pong) pongs_.emplace_back(p);
      });
      return accept_request(ws, ec);
    });
  }

 private:
  template <typename W>
  bool accept_request(W& ws, beast::error_code& ec) {
    beast::flat_buffer buf;
    http::read(ws.next_layer(), buf, request_, ec);
    if (ec) return false;
    ws.accept(request_, ec);
    return !ec;
  }

  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> ws_;
  http::request<http::string_body> request_;
  beast::error_code error_;
  std::mutex mu_;
  std::vector<std::string> pings_;
  std::vector<std::string> pongs_;
};

// A WebSocket peer on 127.0.0.1: each accepted connection runs `behaviour`
// on its own thread after the opening handshake.
class TestServer {
 public:
  using Behaviour = std::function<void(PeerConn&, TestServer&)>;

  struct Options {
    ssl::context* tls = nullptr;  // set: wss
    int receive_buffer = 0;       // set: a small socket receive buffer, so a peer that stops reading stalls soon
  };

  explicit TestServer(Behaviour behaviour) : TestServer(std::move(behaviour), Options{}) {}
  TestServer(Behaviour behaviour, Options o) : behaviour_(std::move(behaviour)), opt_(o), acceptor_(ioc_) {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    if (opt_.receive_buffer > 0) acceptor_.set_option(net::socket_base::receive_buffer_size(opt_.receive_buffer));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() { stop(); }

  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1") const {
    return std::string(opt_.tls ? "wss" : "ws") + "://" + host + ":" + std::to_string(port_) + path;
  }
  // TCP connections accepted so far.
  int accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }
  std::vector<std::shared_ptr<PeerConn>> peers() {
    std::lock_guard<std::mutex> lock(mu_);
    return peers_;
  }
  // Waits until n connections have finished their handshake.
  bool wait_peers(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return peers_.size() >= n; });
  }
  std::string last_sni() {
    std::lock_guard<std::mutex> lock(mu_);
    return sni_;
  }
  // For behaviours that hold the connection open without reading.
  void wait_until_stopped() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return stopping_; });
  }
  // Lets behaviours wait on a test's signal.
  void signal() {
    std::lock_guard<std::mutex> lock(mu_);
    ++signals_;
    cv_.notify_all();
  }
  bool wait_signal(int n = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return signals_ >= n || stopping_; }) && !stopping_;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      cv_.notify_all();
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& p : all_) p->interrupt();
    }
    for (auto& t : conn_threads_)
      if (t.joinable()) t.join();
  }

 private:
  void accept_loop() {
    for (;;) {
      tcp::socket s(ioc_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (ec || stopping_) return;
        ++accepted_;
      }
      std::shared_ptr<PeerConn> peer;
      if (opt_.tls) {
        peer = std::make_shared<PeerConn>(std::make_unique<PeerConn::Tls>(std::move(s), *opt_.tls));
      } else {
        peer = std::make_shared<PeerConn>(std::make_unique<PeerConn::Plain>(std::move(s)));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        all_.push_back(peer);
      }
      conn_threads_.emplace_back([this, peer] {
        std::string sni;
        if (!peer->accept(&sni)) return;
        {
          std::lock_guard<std::mutex> lock(mu_);
          sni_ = sni;
          peers_.push_back(peer);
          cv_.notify_all();
        }
        behaviour_(*peer, *this);
      });
    }
  }

  Behaviour behaviour_;
  Options opt_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::vector<std::thread> conn_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int accepted_ = 0;
  int signals_ = 0;
  std::vector<std::shared_ptr<PeerConn>> all_;  // accepted, handshake or not
  std::vector<std::shared_ptr<PeerConn>> peers_;
  std::string sni_;
};

}  // namespace wstest

#include "ws_bridge.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

// How a connection's socket ends once its closing handshake is over, or once
// the client has failed the connection and sent its close frame: the socket
// is closed at once. Waiting for the peer to end TCP (or TLS) first would let
// a peer that never does hold the page's callback and every later send up to
// the closing-handshake bound. The client finds these overloads by argument
// lookup; they are more specialised than the library's own.
namespace boost::beast {

template <class TeardownHandler>
void async_teardown(role_type, tcp_stream& s, TeardownHandler&& handler) {
  error_code ignored;
  s.socket().close(ignored);
  net::post(s.get_executor(), beast::bind_front_handler(std::forward<TeardownHandler>(handler), error_code{}));
}

template <class TeardownHandler>
void async_teardown(role_type, ssl_stream<tcp_stream>& s, TeardownHandler&& handler) {
  error_code ignored;
  get_lowest_layer(s).socket().close(ignored);
  net::post(s.get_executor(), beast::bind_front_handler(std::forward<TeardownHandler>(handler), error_code{}));
}

}  // namespace boost::beast

namespace bv::socketio {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

namespace {

constexpr const char* kClosedText = "Trying to work with closed connection";
constexpr const char* kSendAfterClose = "WebSocket protocol error: Sending after closing is not allowed";

void log_line(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// The client's own error text, prefixed with the layer it came from.
std::string socket_error_text(const beast::error_code& ec, SSL* ssl_handle = nullptr) {
  static const auto& ws_cat = websocket::make_error_code(websocket::error::closed).category();
  static const auto& http_cat = http::make_error_code(http::error::end_of_stream).category();
  if (ec.category() == net::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
    std::string t = "TLS error: " + ec.message();
    if (ssl_handle) {
      long v = SSL_get_verify_result(ssl_handle);
      if (v != X509_V_OK) t += std::string(": ") + X509_verify_cert_error_string(v);
    }
    return t;
  }
  if (ec.category() == ws_cat) return "WebSocket protocol error: " + ec.message();
  if (ec.category() == http_cat) return "HTTP error: " + ec.message();
  return "IO error: " + ec.message();
}

// The close code the client sent when it failed the connection for a
// protocol violation of the peer's; nullopt for any other read error.
std::optional<uint16_t> violation_close_code(const beast::error_code& ec) {
  if (ec != websocket::condition::protocol_violation) return std::nullopt;
  if (ec == websocket::error::bad_frame_payload) return static_cast<uint16_t>(websocket::close_code::bad_payload);
  return static_cast<uint16_t>(websocket::close_code::protocol_error);
}

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

ConnectionId random_id() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<ConnectionId>{}(gen);
}

uint64_t payload_bytes(const WebSocketMessage& m) {
  switch (m.type) {
    case WebSocketMessage::Type::Text: return m.text.size();
    case WebSocketMessage::Type::Close: return m.close ? m.close->reason.size() + 2 : 0;
    default: return m.bytes.size();
  }
}

// What the client cannot put on the wire is refused before it is queued.
std::optional<std::string> unsendable(const WebSocketMessage& m) {
  using T = WebSocketMessage::Type;
  if ((m.type == T::Ping || m.type == T::Pong) && m.bytes.size() > 125)
    return "WebSocket protocol error: a control frame carries at most 125 bytes";
  if (m.type == T::Close && m.close) {
    if (m.close->code == 0) return "WebSocket protocol error: close code 0 cannot be sent";
    if (m.close->reason.size() > 123) return "WebSocket protocol error: a close reason holds at most 123 bytes";
  }
  return std::nullopt;
}

websocket::ping_data to_ping_data(const std::vector<uint8_t>& b) {
  websocket::ping_data p;
  p.assign(reinterpret_cast<const char*>(b.data()), b.size());
  return p;
}

std::vector<uint8_t> from_payload(beast::string_view s) {
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()),
                              reinterpret_cast<const uint8_t*>(s.data()) + s.size());
}

class Connection;

// The gate between a connection's socket and its WebSocket reader: while it
// is shut, reads from the socket wait (so the peer meets TCP's back-pressure,
// pings as much as messages); writes always pass. Used on the connection's
// strand only.
struct Gate {
  explicit Gate(Strand ex) : timer(ex) {}
  net::steady_timer timer;
  bool shut = false;
  void open() {
    shut = false;
    timer.cancel();
  }
};

template <class Next>
class Gated {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit Gated(Gate& gate, Args&&... args) : next_(std::forward<Args>(args)...), gate_(&gate) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return net::async_compose<Handler, void(beast::error_code, size_t)>(ReadOp<MutableBuffers>{this, buffers}, handler,
                                                                        next_);
  }
  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  struct ReadOp {
    Gated* s;
    MutableBuffers buffers;
    bool reading = false;
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, size_t n = 0) {
      if (reading) return self.complete(ec, n);
      if (s->gate_->shut) {
        s->gate_->timer.expires_at(net::steady_timer::time_point::max());
        return s->gate_->timer.async_wait(std::move(self));
      }
      reading = true;
      s->next_.async_read_some(buffers, std::move(self));
    }
  };

  Next next_;
  Gate* gate_;
};

// The WebSocket client ends its connections through the layer under the gate.
template <class Next, class TeardownHandler>
void async_teardown(beast::role_type role, Gated<Next>& s, TeardownHandler&& handler) {
  using boost::beast::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<TeardownHandler>(handler));
}

// id -> connection, for every connection between its handshake and the end of its stream.
struct Registry {
  mutable std::mutex mu;
  std::unordered_map<ConnectionId, std::shared_ptr<Connection>> map;
  std::function<ConnectionId()> draw;

  std::optional<ConnectionId> insert(std::shared_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mu);
    // An id still in use is drawn again; the bound only guards a broken generator.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      ConnectionId id = draw ? draw() : random_id();
      if (map.emplace(id, c).second) return id;
    }
    return std::nullopt;
  }
  std::shared_ptr<Connection> find(ConnectionId id) const {
    std::lock_guard<std::mutex> lock(mu);
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  }
  void remove(ConnectionId id, const Connection* c) {
    std::shared_ptr<Connection> dropped;  // released outside the lock
    std::lock_guard<std::mutex> lock(mu);
    auto it = map.find(id);
    if (it != map.end() && it->second.get() == c) {
      dropped = std::move(it->second);
      map.erase(it);
    }
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  virtual void start(Settle settle) = 0;
  virtual void enqueue(WebSocketMessage m, Settle settle) = 0;
};

struct ConnectionParams {
  WsUrl url;
  ClientOptions options;
  bool has_config = false;
  uint32_t callback_id = 0;
  std::shared_ptr<PageSink> page;
  std::weak_ptr<Registry> registry;
  std::chrono::milliseconds write_timeout;
  std::chrono::milliseconds connect_timeout;
  QueueLimits queue;
};

template <bool Tls>
class Session final : public Connection {
  using Socket = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Ws = websocket::stream<Gated<Socket>>;

 public:
  Session(net::io_context& ioc, ssl::context* tls, ConnectionParams p)
      : strand_(net::make_strand(ioc)),
        gate_(strand_),
        ws_(make_ws(gate_, strand_, tls)),
        resolver_(strand_),
        connect_timer_(strand_),
        write_timer_(strand_),
        full_timer_(strand_),
        p_(std::move(p)),
        frames_(p_.queue) {}

  void start(Settle settle) override {
    net::post(strand_, [self = self(), settle = std::move(settle)]() mutable { self->begin(std::move(settle)); });
  }

  void enqueue(WebSocketMessage m, Settle settle) override {
    net::post(strand_, [self = self(), m = std::move(m), settle = std::move(settle)]() mutable {
      self->queue_send(std::move(m), std::move(settle));
    });
  }

 private:
  struct Pending {
    WebSocketMessage msg;
    Settle settle;
    uint64_t bytes = 0;
  };

  static Ws make_ws(Gate& gate, Strand ex, ssl::context* tls) {
    if constexpr (Tls) {
      return Ws(gate, ex, *tls);
    } else {
      (void)tls;
      return Ws(gate, ex);
    }
  }

  std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }

  SSL* ssl_handle() {
    if constexpr (Tls) return ws_.next_layer().next_layer().native_handle();
    return nullptr;
  }

  // ---- opening ----

  void begin(Settle settle) {
    connect_settle_ = std::move(settle);
    connect_timer_.expires_after(p_.connect_timeout);
    connect_timer_.async_wait([self = self()](beast::error_code ec) {
      if (ec || self->opened_ || !self->connect_settle_) return;
      self->timed_out_ = true;
      self->resolver_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
    resolver_.async_resolve(p_.url.host, std::to_string(p_.url.port),
                            [self = self()](beast::error_code ec, tcp::resolver::results_type results) {
                              self->on_resolve(ec, std::move(results));
                            });
  }

  void fail_connect(const beast::error_code& ec) {
    connect_timer_.cancel();
    if (!connect_settle_) return;
    std::string text =
        timed_out_ ? "IO error: connecting timed out after " + ms_text(p_.connect_timeout) : socket_error_text(ec, ssl_handle());
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    std::exchange(connect_settle_, nullptr)(Outcome::fail(std::move(text)));
  }

  void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec || timed_out_) return fail_connect(ec ? ec : net::error::operation_aborted);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = self()](beast::error_code ec, const tcp::endpoint&) { self->on_tcp(ec); });
  }

  void on_tcp(beast::error_code ec) {
    if (ec || timed_out_) return fail_connect(ec ? ec : net::error::operation_aborted);
    if constexpr (Tls) {
      SSL* s = ssl_handle();
      if (p_.url.host_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), p_.url.host.c_str());
      } else {
        // SNI, and the name the certificate must carry.
        SSL_set_tlsext_host_name(s, p_.url.host.c_str());
        SSL_set_hostflags(s, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(s, p_.url.host.c_str());
      }
      ws_.next_layer().next_layer().async_handshake(ssl::stream_base::client,
                                                    [self = self()](beast::error_code ec) { self->on_tls(ec); });
    } else {
      on_tls({});
    }
  }

  void on_tls(beast::error_code ec) {
    if (ec || timed_out_) return fail_connect(ec ? ec : net::error::operation_aborted);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = p_.connect_timeout;  // also bounds the closing handshake
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    if (p_.has_config) ws_.write_buffer_bytes(static_cast<size_t>(p_.options.write_buffer_bytes));
    ws_.read_message_max(static_cast<size_t>(std::min<uint64_t>(p_.options.read_message_max, SIZE_MAX)));
    if (!p_.options.headers.empty()) {
      ws_.set_option(websocket::stream_base::decorator([headers = p_.options.headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
      }));
    }
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      using T = WebSocketMessage::Type;
      if (kind == websocket::frame_type::ping)
        deliver(message_to_json(WebSocketMessage::make_bytes(T::Ping, from_payload(payload))), payload.size());
      else if (kind == websocket::frame_type::pong)
        deliver(message_to_json(WebSocketMessage::make_bytes(T::Pong, from_payload(payload))), payload.size());
      // A close frame is reported when the read ends, with its code.
    });
    ws_.async_handshake(response_, p_.url.host_header, p_.url.target,
                        [self = self()](beast::error_code ec) { self->on_handshake(ec); });
  }

  void on_handshake(beast::error_code ec) {
    if (!ec && timed_out_) ec = net::error::operation_aborted;
    if (ec == websocket::error::upgrade_declined && !timed_out_) {
      connect_timer_.cancel();
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      std::string text = "HTTP error: " + std::to_string(response_.result_int()) + " " +
                         std::string(response_.reason());
      std::exchange(connect_settle_, nullptr)(Outcome::fail(std::move(text)));
      return;
    }
    if (ec) return fail_connect(ec);
    connect_timer_.cancel();
    auto registry = p_.registry.lock();
    if (!registry) return;  // shutting down
    auto id = registry->insert(self());
    if (!id) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      std::exchange(connect_settle_, nullptr)(Outcome::fail("IO error: no free connection id"));
      return;
    }
    id_ = *id;
    opened_ = true;
    // The map holds the connection now, so a send made on this id finds it.
    std::exchange(connect_settle_, nullptr)(Outcome::ok(id_));
    read_next();
  }

  // ---- reading ----

  // Every value for the page goes through the queue, so it keeps its order
  // whatever kind of frame (or end) it came from.
  void deliver(json value, uint64_t bytes = 0) {
    frames_.push(std::move(value), bytes);
    sync_gate();
    pump();
  }

  // Hands the frames waiting to the page when it has no batch of ours to run.
  void pump() {
    if (frames_.batch_out() || frames_.waiting() == 0) return;
    auto batch = frames_.take_batch();
    p_.page->deliver(p_.callback_id, std::move(batch),
                     [self = self()] { net::post(self->strand_, [self] { self->on_batch_done(); }); });
  }

  void on_batch_done() {
    frames_.batch_done();
    sync_gate();
    pump();
  }

  // Reading follows the queue: shut at its high mark, open again at its low
  // mark; an ended stream is never held, so its read can finish.
  void sync_gate() {
    bool hold = frames_.paused() && !ended_;
    if (hold && !gate_.shut) {
      gate_.shut = true;
      arm_full_timer();
    } else if (!hold && gate_.shut) {
      gate_.open();
      full_timer_.cancel();
    }
  }

  void arm_full_timer() {
    auto deadline = frames_.deadline();
    if (!deadline) return;
    full_timer_.expires_at(*deadline);
    full_timer_.async_wait([self = self()](beast::error_code ec) {
      if (!ec) self->on_full_timer();
    });
  }

  // The page has left the queue full for the whole limit: the connection is
  // closed, and the page hears why after the messages still waiting.
  void on_full_timer() {
    if (!gate_.shut || ended_) return;
    if (!frames_.overdue()) return arm_full_timer();
    abort_with(page_fell_behind(frames_.limits().full_limit.count()));
    sync_gate();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = self()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (!ec) {
      std::string data = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      uint64_t bytes = data.size();
      if (ws_.got_text()) {
        deliver(message_to_json(WebSocketMessage::make_text(std::move(data))), bytes);
      } else {
        deliver(message_to_json(WebSocketMessage::make_bytes(WebSocketMessage::Type::Binary, from_payload(data))),
                bytes);
      }
      return read_next();
    }
    read_stopped_ = true;
    if (ec == websocket::error::closed) return finish_closed();
    // While our close is under way the client hands the reading to it and ends
    // this read as aborted; the close's own completion then tells how it went.
    if (ec == net::error::operation_aborted && close_sent_ && !end_reason_) {
      if (close_done_) finish_closed();
      return;
    }
    // The peer broke the protocol: the client has sent its close frame with
    // the code and closed the socket; the page hears it as a close.
    if (auto code = violation_close_code(ec); code && !end_reason_) {
      std::string text = socket_error_text(ec);
      end_reason_ = text;
      end_stream();
      report_end(message_to_json(WebSocketMessage::make_close(CloseFrame{*code, std::move(text)})));
      return;
    }
    std::string text = end_reason_.value_or(socket_error_text(ec, ssl_handle()));
    end_stream();
    report_end(json(std::move(text)));
  }

  // The closing handshake is over: the page gets the peer's close frame.
  void finish_closed() {
    // Out of the map first, so a send made after the page sees Close is not found.
    end_stream();
    const auto& cr = ws_.reason();
    std::optional<CloseFrame> frame;
    if (cr.code != websocket::close_code::none)
      frame = CloseFrame{static_cast<uint16_t>(cr.code), std::string(cr.reason.data(), cr.reason.size())};
    report_end(message_to_json(WebSocketMessage::make_close(std::move(frame))));
  }

  // The last delivery of a connection, made once.
  void report_end(json value) {
    if (reported_) return;
    reported_ = true;
    deliver(std::move(value));
  }

  // The stream is over: out of the map, and the waiting sends fail.
  void end_stream() {
    if (ended_) return;
    ended_ = true;
    if (auto registry = p_.registry.lock()) registry->remove(id_, this);
    std::string text = end_reason_.value_or(kClosedText);
    while (!queue_.empty()) {
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= p.bytes;
      p.settle(Outcome::fail(text));
    }
  }

  // Closes the socket under the page's feet; the page hears `why`, from the
  // read as it ends, or from here when the read is already over.
  void abort_with(std::string why) {
    if (!end_reason_) end_reason_ = std::move(why);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    end_stream();
    if (read_stopped_) report_end(json(*end_reason_));
  }

  // ---- writing ----

  void queue_send(WebSocketMessage m, Settle settle) {
    if (ended_) return settle(Outcome::fail(end_reason_.value_or(kClosedText)));
    if (close_sent_) return settle(Outcome::fail(kSendAfterClose));
    if (auto why = unsendable(m)) return settle(Outcome::fail(*why));
    uint64_t bytes = payload_bytes(m);
    if (bytes > p_.options.max_write_buffer - queued_bytes_)
      return settle(Outcome::fail("Space limit exceeded: the write buffer is full"));
    queued_bytes_ += bytes;
    queue_.push_back(Pending{std::move(m), std::move(settle), bytes});
    if (!current_) write_next();
  }

  void write_next() {
    while (close_sent_ && !queue_.empty()) {
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= p.bytes;
      p.settle(Outcome::fail(kSendAfterClose));
    }
    if (ended_ || queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    uint64_t gen = ++write_gen_;
    write_timer_.expires_after(p_.write_timeout);
    write_timer_.async_wait([self = self(), gen](beast::error_code ec) {
      if (!ec && gen == self->write_gen_ && self->current_) self->on_write_timeout();
    });
    auto done = [self = self(), gen](beast::error_code ec, size_t = 0) { self->on_written(gen, ec); };
    const WebSocketMessage& m = current_->msg;
    using T = WebSocketMessage::Type;
    switch (m.type) {
      case T::Text:
        ws_.text(true);
        ws_.async_write(net::buffer(m.text), done);
        break;
      case T::Binary:
        ws_.binary(true);
        ws_.async_write(net::buffer(m.bytes), done);
        break;
      case T::Ping: ws_.async_ping(to_ping_data(m.bytes), [done](beast::error_code ec) { done(ec); }); break;
      case T::Pong: ws_.async_pong(to_ping_data(m.bytes), [done](beast::error_code ec) { done(ec); }); break;
      case T::Close: {
        close_sent_ = true;
        websocket::close_reason cr;
        if (m.close) {
          cr.code = m.close->code;
          cr.reason = beast::string_view(m.close->reason);
        }
        ws_.async_close(cr, [done](beast::error_code ec) { done(ec); });
        break;
      }
    }
  }

  void on_written(uint64_t gen, beast::error_code ec) {
    if (gen != write_gen_ || !current_) return;  // already failed by the timeout
    write_timer_.cancel();
    Pending p = std::move(*current_);
    current_.reset();
    queued_bytes_ -= p.bytes;
    // The read side may take the peer's answer to our close first and end the
    // stream; the close itself then reports the stream as already gone.
    if (ec && p.msg.type == WebSocketMessage::Type::Close && !end_reason_ &&
        (ec == net::error::operation_aborted || ec == websocket::error::closed))
      ec = {};
    if (ec) {
      std::string text = end_reason_.value_or(socket_error_text(ec, ssl_handle()));
      p.settle(Outcome::fail(text));
      // A failed write leaves the stream unusable.
      abort_with(text);
      return;
    }
    p.settle(Outcome::ok(nullptr));
    if (p.msg.type == WebSocketMessage::Type::Close) {
      close_done_ = true;
      if (read_stopped_) finish_closed();
      return;
    }
    write_next();
  }

  void on_write_timeout() {
    Pending p = std::move(*current_);
    current_.reset();
    ++write_gen_;  // the write's own completion is ignored
    queued_bytes_ -= p.bytes;
    std::string text = "IO error: the write did not finish within " + ms_text(p_.write_timeout);
    p.settle(Outcome::fail(text));
    abort_with(text + "; the connection was closed");
  }

  Strand strand_;
  Gate gate_;  // before ws_, which reads through it
  Ws ws_;
  tcp::resolver resolver_;
  net::steady_timer connect_timer_;
  net::steady_timer write_timer_;
  net::steady_timer full_timer_;
  ConnectionParams p_;
  FrameQueue frames_;  // read, for the page
  websocket::response_type response_;
  beast::flat_buffer buffer_;

  Settle connect_settle_;
  bool timed_out_ = false;
  bool opened_ = false;
  ConnectionId id_ = 0;

  std::deque<Pending> queue_;
  std::optional<Pending> current_;
  uint64_t queued_bytes_ = 0;
  uint64_t write_gen_ = 0;
  bool ended_ = false;
  bool close_sent_ = false;
  bool close_done_ = false;
  bool read_stopped_ = false;
  bool reported_ = false;
  std::optional<std::string> end_reason_;
};

// Reads one key of a command's arguments.
struct ArgReader {
  std::string_view command;
  const json& args;
  std::string error;

  const json* key(const char* name) {
    const json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(name);
      if (it != args.end()) v = &*it;
    }
    if (!v) error = fmt("command ", command, " missing required key ", name);
    return v;
  }
  const json* optional_key(const char* name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
  }
  void invalid(const char* name, const std::string& why) {
    error = fmt("invalid args `", name, "` for command `", command, "`: ", why);
  }
  std::optional<uint32_t> u32(const char* name) {
    const json* v = key(name);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v->get<uint64_t>());
    if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() >= 0 &&
        v->get<int64_t>() <= UINT32_MAX)
      return static_cast<uint32_t>(v->get<int64_t>());
    if (v->is_number_integer()) {
      invalid(name, "invalid value: integer `" + v->dump() + "`, expected u32");
    } else {
      invalid(name, "invalid type: " + std::string(v->type_name()) + ", expected u32");
    }
    return std::nullopt;
  }
  template <typename... A>
  static std::string fmt(A&&... parts) {
    std::string s;
    ((s += parts), ...);
    return s;
  }
};

}  // namespace

struct Bridge::Impl {
  explicit Impl(Settings s) : settings(std::move(s)) {}

  // The client's TLS settings, made at the first secure connection: loading
  // the system's trusted certificates takes a tenth of a second or more,
  // which the program's start need not wait for.
  ssl::context& tls() {
    std::call_once(tls_once, [this] {
      tls_ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
      beast::error_code ec;
      tls_ctx->set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
      if (ec) log_line("socketio-bv: no trusted certificates loaded: " + ec.message());
      tls_ctx->set_verify_mode(ssl::verify_peer);
      SSL_CTX_set_min_proto_version(tls_ctx->native_handle(), TLS1_2_VERSION);
    });
    return *tls_ctx;
  }

  Settings settings;
  net::io_context ioc;
  std::once_flag tls_once;
  std::unique_ptr<ssl::context> tls_ctx;
  // Declared after ioc: connections held here go before the io_context does.
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::mutex stop_mu;
  bool stopped = false;
};

std::string values_text(const std::vector<json>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i].dump(-1, ' ', true, json::error_handler_t::replace);
  }
  out += "]";
  return out;
}

Bridge::Bridge(Settings settings) : impl_(std::make_shared<Impl>(std::move(settings))) {
  Impl& d = *impl_;
  d.registry->draw = d.settings.draw_id;
  d.work.emplace(net::make_work_guard(d.ioc));
  unsigned n = std::max(1u, d.settings.io_threads);
  for (unsigned i = 0; i < n; ++i) {
    d.threads.emplace_back([&ioc = d.ioc] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          // One task's failure must not take the others (or the process) down.
          log_line(std::string("socketio-bv: a task failed: ") + e.what());
        }
      }
    });
  }
}

Bridge::~Bridge() { shutdown(); }

void Bridge::shutdown() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.stop_mu);
  if (d.stopped) return;
  d.stopped = true;
  d.work.reset();
  d.ioc.stop();
  for (auto& t : d.threads)
    if (t.joinable()) t.join();
  std::unordered_map<ConnectionId, std::shared_ptr<Connection>> dropped;
  {
    std::lock_guard<std::mutex> reg_lock(d.registry->mu);
    dropped.swap(d.registry->map);
  }
}

void Bridge::connect(const std::string& url, uint32_t callback_id, const std::optional<ConnectionConfig>& config,
                     std::shared_ptr<PageSink> page, Settle settle) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return settle(Outcome::fail(parsed.error));
  ClientOptions options = client_options(config);
  for (const auto& [name, value] : options.headers) {
    if (!valid_header_name(name)) return settle(Outcome::fail(kInvalidHeaderName));
    if (!valid_header_value(value)) return settle(Outcome::fail(kInvalidHeaderValue));
  }
  {
    std::lock_guard<std::mutex> lock(impl_->stop_mu);
    if (impl_->stopped) return settle(Outcome::fail("IO error: the plugin has shut down"));
  }
  ConnectionParams p{std::move(*parsed.value),
                     std::move(options),
                     config.has_value(),
                     callback_id,
                     std::move(page),
                     impl_->registry,
                     impl_->settings.write_timeout,
                     impl_->settings.connect_timeout,
                     impl_->settings.queue};
  std::shared_ptr<Connection> c;
  if (p.url.secure) {
    c = std::make_shared<Session<true>>(impl_->ioc, &impl_->tls(), std::move(p));
  } else {
    c = std::make_shared<Session<false>>(impl_->ioc, nullptr, std::move(p));
  }
  c->start(std::move(settle));
}

void Bridge::send(ConnectionId id, WebSocketMessage message, Settle settle) {
  auto c = impl_->registry->find(id);
  if (!c) return settle(Outcome::fail(connection_not_found(id)));
  c->enqueue(std::move(message), std::move(settle));
}

size_t Bridge::connection_count() const {
  std::lock_guard<std::mutex> lock(impl_->registry->mu);
  return impl_->registry->map.size();
}

bool Bridge::has_connection(ConnectionId id) const { return impl_->registry->find(id) != nullptr; }

void Bridge::invoke(std::string_view command, const json& args, std::shared_ptr<PageSink> page, Settle settle) {
  ArgReader r{command, args, {}};
  if (command == "connect") {
    const json* url = r.key("url");
    if (!url) return settle(Outcome::fail(r.error));
    if (!url->is_string()) {
      r.invalid("url", "invalid type: " + std::string(url->type_name()) + ", expected a string");
      return settle(Outcome::fail(r.error));
    }
    auto callback = r.u32("callbackFunction");
    if (!callback) return settle(Outcome::fail(r.error));
    std::optional<ConnectionConfig> config;
    if (const json* c = r.optional_key("config")) {
      auto parsed = parse_config(*c);
      if (!parsed) {
        r.invalid("config", parsed.error);
        return settle(Outcome::fail(r.error));
      }
      config = std::move(*parsed.value);
    }
    return connect(url->get<std::string>(), *callback, config, std::move(page), std::move(settle));
  }
  if (command == "send") {
    auto id = r.u32("id");
    if (!id) return settle(Outcome::fail(r.error));
    const json* m = r.key("message");
    if (!m) return settle(Outcome::fail(r.error));
    auto parsed = parse_message(*m);
    if (!parsed) {
      r.invalid("message", parsed.error);
      return settle(Outcome::fail(r.error));
    }
    return send(*id, std::move(*parsed.value), std::move(settle));
  }
  settle(Outcome::fail("command " + std::string(command) + " not found"));
}

}  // namespace bv::socketio

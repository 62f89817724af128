// The WebSocket bridge plugin's core: WebSocket client connections (ws and
// wss) opened for the page, frames relayed both ways. The page calls
// `connect` {url, callbackFunction, config?} and gets a connection id; every
// incoming message then goes to the page function "_<callbackFunction>";
// `send` {id, message} sends one message.
//
// No GTK here. The window is reached through a PageSink, which the shell
// implements by handing each batch of deliveries to its main loop. Incoming
// frames wait in a bounded queue per connection (ws_queue.h) until the page
// has run the previous batch; reading pauses while the queue is full, so a
// peer that sends faster than the page takes its messages is slowed down by
// TCP instead of growing memory.
//
// Threading: the Bridge owns an io_context and its threads, started by the
// constructor and stopped and joined by shutdown() or the destructor. Each
// connection runs on its own strand; its sends go out one at a time through a
// write queue, never waiting on another connection. A send that has not gone
// out within the write timeout fails and closes its connection. invoke(),
// connect() and send() may be called from any thread; calls from one thread
// reach a connection in the order they were made. PageSink::deliver and the
// Settle callbacks run on the I/O threads (argument failures settle before
// invoke returns, on the caller's thread), so neither may touch GTK directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ws_messages.h"
#include "ws_queue.h"

namespace bv::socketio {

using ConnectionId = uint32_t;

// The window a connection delivers to.
class PageSink {
 public:
  using Done = std::function<void()>;
  virtual ~PageSink() = default;
  // Hands the values to the page function registered under callback_id, one
  // call of it per value, in order; `done` is called once the page has run
  // them, from any thread (after the bridge's shutdown it does nothing). A
  // connection has one batch out at a time and holds its later frames (and
  // then its reading) until `done`. Called on an I/O thread; must not block
  // and must not call into the window from this thread.
  virtual void deliver(uint32_t callback_id, std::vector<json> values, Done done) = 0;
};

// The page side of a batch: a function body, the same for every batch (so
// the window compiles it once), run with the arguments `id` (the callback id
// in decimal) and `values` (values_text of the batch). It calls the page
// function "_<id>" once with each value, in order, and warns on the page's
// console when there is no such function (once a batch, so a flood to a page
// that went away does not flood the console too); a call that throws does
// not keep the later values from theirs.
inline constexpr const char* kBatchBody =
    "const vs = JSON.parse(values);"
    "let missed = 0;"
    "for (const v of vs) {"
    "  const f = window['_' + id];"
    "  if (typeof f === 'function') {"
    "    try { f(v); } catch (e) { setTimeout(() => { throw e; }); }"
    "  } else {"
    "    missed++;"
    "  }"
    "}"
    "if (missed) console.warn('[socketio-bv] no page function _' + id + ' for ' +"
    "  (missed === 1 ? 'a message' : missed + ' messages'));";

// The values of a batch as one JSON array text, ASCII only.
std::string values_text(const std::vector<json>& values);

// How a command ends: resolved with a value, or rejected with a text.
struct Outcome {
  bool resolved = false;
  json value;
  std::string error;
  static Outcome ok(json v) { return Outcome{true, std::move(v), {}}; }
  static Outcome fail(std::string e) { return Outcome{false, nullptr, std::move(e)}; }
};
using Settle = std::function<void(Outcome)>;

struct Settings {
  unsigned io_threads = 2;
  // A send not written by then fails, and its connection is closed.
  std::chrono::milliseconds write_timeout{30000};
  // The whole opening (resolve, TCP, TLS, opening handshake); also bounds a
  // closing handshake.
  std::chrono::milliseconds connect_timeout{30000};
  // The marks of each connection's queue of frames for the page, and how
  // long reading may stay paused before the connection is closed.
  QueueLimits queue;
  // Draws connection ids; a uniform random 32-bit number when empty.
  std::function<ConnectionId()> draw_id;
};

class Bridge {
 public:
  static constexpr const char* kPluginName = "socketio-bv";

  explicit Bridge(Settings settings = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The plugin's command entry: "connect" settles with the connection id,
  // "send" with null; any other name is rejected with "command {} not found",
  // a missing key with "command {} missing required key {}", a value that does
  // not read with "invalid args `{}` for command `{}`: {}". `page` is the
  // calling window (used by connect).
  void invoke(std::string_view command, const json& args, std::shared_ptr<PageSink> page, Settle settle);

  // The connection is in the map before the id is settled, so a send made as
  // soon as the id is known finds it.
  void connect(const std::string& url, uint32_t callback_id, const std::optional<ConnectionConfig>& config,
               std::shared_ptr<PageSink> page, Settle settle);
  void send(ConnectionId id, WebSocketMessage message, Settle settle);

  // Connections in the map (handshake done, stream not ended).
  size_t connection_count() const;
  bool has_connection(ConnectionId id) const;

  // Stops the I/O threads and joins them; connections end with their sockets.
  // Idempotent. Sends and connects still pending are dropped unsettled.
  void shutdown();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace bv::socketio

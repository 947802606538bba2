// Invalidations: the connection on which the server reports changed keys (client tracking).
//
// A dedicated connection asks for its client id (CLIENT ID) and subscribes to the channel
// "__redis__:invalidate". Reading connections that turn tracking on with REDIRECT <that id>
// (client.h) have every later change of a key they read in tracked mode reported here: a
// message with the changed keys, or a null message when the database was flushed.
//
// A background thread keeps the connection: it dials, subscribes, then waits for messages,
// sending a PING after each quiet heartbeat and declaring the connection lost when the next
// heartbeat passes without an answer, when the server closes it (CLIENT KILL), or when bytes
// do not parse. It then dials again after a backoff (10 ms doubling to 1 s).
//
// Generations. Each time the connection is up and subscribed it gets a new generation
// number (1, 2, ...); while it is down the generation is 0. A read tracked under generation g
// is covered by the reports only while the generation is still g. The listener is told
// InvalidatedAll whenever the generation changes (lost, and up again), after the change is
// visible through Current(), so that everything read before is dropped.
//
// With a key prefix, only reports of keys that begin with it are passed on, without it.
//
// Thread-safety: safe for concurrent use. The listener is called on the background thread.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_VALKEY
#error "internal to davsite_valkey: include it from the module's own sources only"
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/conn.h"
#include "platform/errors.h"
#include "valkey/client.h"

namespace davsite::valkey {

class Invalidations {
 public:
  // dial opens a ready connection (authenticated) or fails; heartbeat is the quiet time
  // after which the connection is probed with PING; key_prefix is stripped from reported keys.
  Invalidations(std::function<platform::Result<std::unique_ptr<Conn>>()> dial, std::chrono::milliseconds heartbeat,
                std::string key_prefix = {});
  // Stops the background thread and closes the connection.
  ~Invalidations();
  Invalidations(const Invalidations&) = delete;
  Invalidations& operator=(const Invalidations&) = delete;

  // The current generation and the connection's client id; {0, 0} while down.
  struct State {
    std::uint64_t generation = 0;
    std::int64_t client_id = 0;
  };
  State Current() const;

  // Waits until the connection is up or until passes; returns whether it is up.
  bool WaitUp(Clock::time_point until) const;

  // Sets who is told about changes (held weakly: a listener that is gone is not called).
  void SetListener(std::weak_ptr<InvalidationListener> listener);

 private:
  void run();
  // Dials and subscribes; returns the connection and its client id.
  platform::Result<std::pair<std::unique_ptr<Conn>, std::int64_t>> connect();
  // Reads reports until the connection is lost or stop is asked.
  void listen(Conn& conn);
  void setState(State s);
  std::shared_ptr<InvalidationListener> listener() const;
  // Sleeps for d unless stop is asked first; returns false when stop was asked.
  bool pause(std::chrono::milliseconds d);

  std::function<platform::Result<std::unique_ptr<Conn>>()> dial_;
  std::chrono::milliseconds heartbeat_;
  std::string key_prefix_;
  int wake_fd_ = -1;  // eventfd: written to stop the thread's wait
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  State state_;                                 // guarded by mu_
  bool stop_ = false;                           // guarded by mu_
  std::uint64_t next_generation_ = 0;           // guarded by mu_
  std::weak_ptr<InvalidationListener> target_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace davsite::valkey

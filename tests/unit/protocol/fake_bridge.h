#pragma once
// An in-process bridge for tests: listens on 127.0.0.1 and runs one script
// per accepted connection, each on a thread of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// The bridge's end of one connection.
class FakePeer {
 public:
  explicit FakePeer(int fd, std::function<void(std::string)> record) : fd_(fd), record_(std::move(record)) {}

  // The next line without its line feed; nothing when the client closed or
  // nothing came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next line parsed as JSON (null when it is not JSON or nothing came).
  nlohmann::json read_json(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void send(std::string_view bytes);
  void send_json(const nlohmann::json& value) { send(value.dump() + "\n"); }
  // True when the client has closed its side (or sent more bytes) within `timeout`.
  bool client_closed(std::chrono::milliseconds timeout);
  void close();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
  std::function<void(std::string)> record_;
};

using PeerScript = std::function<void(FakePeer&)>;

class FakeBridge {
 public:
  // `scripts[i]` serves the i-th connection; later connections are closed at once.
  explicit FakeBridge(std::vector<PeerScript> scripts);
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Every line received so far, from all connections, in order of arrival.
  std::vector<std::string> received();

 private:
  void accept_loop();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<PeerScript> scripts_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<int> peer_fds_;
  std::vector<std::thread> peer_threads_;
  std::thread acceptor_;
};

inline constexpr std::string_view TEST_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Reads the hello and answers it as a healthy bridge of `app` would.
void answer_hello(FakePeer& peer, std::string_view app = "gimp");

// Answers every request with {"id": <its id>, "ok": true} until the client closes.
void serve_requests(FakePeer& peer);

// A hello followed by serve_requests.
PeerScript healthy_bridge(std::string_view app = "gimp");

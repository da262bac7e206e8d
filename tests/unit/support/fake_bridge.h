#pragma once
// An in-process bridge for tests: listens on 127.0.0.1 and runs one script
// per accepted connection, each on a thread of its own. The protocol tests and
// the tests of the modules that use the bridge client share it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

#include "support/loopback_listener.h"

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

  std::uint16_t port() const { return listener_.port(); }
  int connections() const { return connections_.load(); }
  // Every line received so far, from all connections, in order of arrival.
  std::vector<std::string> received();

 private:
  void accept_loop();

  LoopbackListener listener_;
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
inline void answer_hello(FakePeer& peer, std::string_view app = "gimp");

// Answers every request with {"id": <its id>, "ok": true} until the client closes.
inline void serve_requests(FakePeer& peer);

// A hello followed by serve_requests.
inline PeerScript healthy_bridge(std::string_view app = "gimp");

inline std::optional<std::string> FakePeer::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      record_(line);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

inline nlohmann::json FakePeer::read_json(std::chrono::milliseconds timeout) {
  const auto line = read_line(timeout);
  if (!line) return nullptr;
  return nlohmann::json::parse(*line, nullptr, false);
}

inline void FakePeer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

inline bool FakePeer::client_closed(std::chrono::milliseconds timeout) {
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

inline void FakePeer::close() { ::shutdown(fd_, SHUT_RDWR); }

inline FakeBridge::FakeBridge(std::vector<PeerScript> scripts) : scripts_(std::move(scripts)) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

inline FakeBridge::~FakeBridge() {
  stopping_.store(true);
  ::shutdown(listener_.fd(), SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const int fd : peer_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : peer_threads_) thread.join();
  for (const int fd : peer_fds_) ::close(fd);
}

inline std::vector<std::string> FakeBridge::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

inline void FakeBridge::accept_loop() {
  for (std::size_t index = 0;; ++index) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_.load()) {
      ::close(fd);
      return;
    }
    connections_.fetch_add(1);
    std::lock_guard lock(mutex_);
    peer_fds_.push_back(fd);
    if (index >= scripts_.size()) {
      ::shutdown(fd, SHUT_RDWR);
      continue;
    }
    peer_threads_.emplace_back([this, fd, script = scripts_[index]] {
      FakePeer peer(fd, [this](std::string line) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(line));
      });
      script(peer);
    });
  }
}

inline void answer_hello(FakePeer& peer, std::string_view app) {
  if (peer.read_line()) {
    peer.send_json({{"type", "hello"},
                    {"ok", true},
                    {"protocol", 1},
                    {"app", app},
                    {"app_version", "2.10.38"},
                    {"bridge_version", "0.3"}});
  }
}

inline void serve_requests(FakePeer& peer) {
  while (true) {
    const nlohmann::json request = peer.read_json();
    if (!request.is_object()) return;
    peer.send_json({{"id", request.value("id", nlohmann::json())}, {"ok", true}});
  }
}

inline PeerScript healthy_bridge(std::string_view app) {
  return [app = std::string(app)](FakePeer& peer) {
    answer_hello(peer, app);
    serve_requests(peer);
  };
}

#pragma once
// A loopback HTTP server that breaks every exchange the same way, as a failing network or a
// broken front end does: it reads each request whole, counts it, then hangs, resets the
// connection, sends a 200 announced longer than it is, or answers with a fixed status and
// body. Each connection carries one exchange; hung ones stay open until the server stops.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelko::test {

class FaultServer {
 public:
  enum class Fault { Hang, Reset, Truncate, Answer };

  explicit FaultServer(Fault fault, int status = 200, std::string body = "")
      : fault_(fault), status_(status), body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FaultServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  // Waits up to 50 ms for `fd` to become readable; false when stopping.
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  // Reads one request: the head, then as many body bytes as Content-Length says.
  bool read_request(int fd) const {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    while (head_end == std::string::npos || data.size() < head_end + 4 + want) {
      if (!readable(fd)) return false;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        for (const char* key : {"Content-Length: ", "content-length: "}) {
          const auto at = data.find(key);
          if (at != std::string::npos && at < head_end) want = std::stoul(data.substr(at + std::string(key).size()));
        }
      }
    }
    return true;
  }

  void send_text(int fd, const std::string& text) const { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

  void serve() {
    while (!stop_) {
      if (!readable(listener_)) break;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      if (read_request(fd)) {
        ++requests_;
        switch (fault_) {
          case Fault::Hang:
            // Kept open and never answered; the next connection is served meanwhile.
            hung_.push_back(fd);
            continue;
          case Fault::Reset: {
            const linger abort_close{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
            break;
          }
          case Fault::Truncate:
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/x-amz-json-1.1\r\nContent-Length: 200\r\n\r\n"
                          "{\"Parameter\":{\"Name\":\"/a\",\"Val");
            break;
          case Fault::Answer:
            send_text(fd, "HTTP/1.1 " + std::to_string(status_) +
                              " X\r\nContent-Type: application/x-amz-json-1.1\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body_.size()) + "\r\n\r\n" + body_);
            break;
        }
      }
      ::close(fd);
    }
    for (int fd : hung_) ::close(fd);
  }

  Fault fault_;
  int status_;
  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> hung_;
  std::thread thread_;
};

}  // namespace zelko::test

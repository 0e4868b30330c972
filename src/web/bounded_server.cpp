#include "web/bounded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace zelko::web {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices so that a stopping server is noticed within one of them.
constexpr std::chrono::milliseconds WAIT_SLICE{100};

thread_local bool close_requested = false;

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// One connection's socket, read through a buffer. Each request may read at most its budget
// of bytes before its deadline; past either, reads fail and the connection is dropped.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, const ConnectionLimits& limits, std::function<bool()> stopping)
      : fd_(fd), limits_(limits), stopping_(std::move(stopping)) {}

  // True once the next request's first bytes are here; false when the connection ended,
  // stayed idle too long or the server stops.
  bool await_request() {
    if (pos_ < len_) return true;
    return wait(POLLIN, Clock::now() + limits_.idle_time);
  }

  void begin_request() {
    budget_ = limits_.head_bytes + limits_.body_bytes;
    deadline_ = Clock::now() + limits_.request_time;
  }

  // Whether the last request ran out of bytes or time.
  bool overrun() const { return overrun_; }

  bool is_readable() const override { return pos_ < len_ || wait(POLLIN, deadline_); }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + limits_.write_time); }

  ssize_t read(char* ptr, size_t size) override {
    if (budget_ == 0) {
      overrun_ = true;
      return -1;
    }
    if (pos_ == len_) {
      if (!fill()) return eof_ ? 0 : -1;
    }
    const std::size_t n = std::min({size, len_ - pos_, budget_});
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    budget_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const auto deadline = Clock::now() + limits_.write_time;
    while (wait(POLLOUT, deadline)) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    }
    return -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // Reads what the socket has into the empty buffer; false at the end of the connection,
  // on an error, past the deadline or when the server stops.
  bool fill() {
    pos_ = len_ = 0;
    while (true) {
      if (!wait(POLLIN, deadline_)) {
        if (Clock::now() >= deadline_) overrun_ = true;
        return false;
      }
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n > 0) {
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) {
        eof_ = true;
        return false;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
  }

  bool wait(short events, Clock::time_point deadline) const {
    while (!stopping_()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, events, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(std::min(left, WAIT_SLICE).count()));
      if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  int fd_;
  const ConnectionLimits& limits_;
  std::function<bool()> stopping_;
  char buffer_[16 * 1024];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t budget_ = 0;
  Clock::time_point deadline_{};
  bool overrun_ = false;
  bool eof_ = false;
};

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  const std::size_t workers = limits_.workers;
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // The stream enforces these too; set here so that nothing in the library reads past them.
  set_payload_max_length(limits_.body_bytes);
  set_keep_alive_max_count(limits_.requests_per_connection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle_time).count());
  // The library's default lets every socket of the same user bind the port at once
  // (SO_REUSEPORT), and the kernel then shares the connections between them: a second run
  // would get some of the first's requests. Only the restart after a closed run (SO_REUSEADDR)
  // is wanted; a port in use is refused.
  // After an error the rest of what the client sent may be the unread part of the request
  // in error (a request line or headers the library could not parse leave theirs): nothing
  // more is read from that connection.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    close_requested = true;
    if (!res.has_header("Connection")) res.set_header("Connection", "close");
    return HandlerResponse::Unhandled;
  }));
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

void BoundedServer::close_after_answer() { close_requested = true; }

bool BoundedServer::process_and_close_socket(socket_t sock) {
  BoundedStream stream(sock, limits_, [this] { return svr_sock_ == INVALID_SOCKET; });
  bool ok = false;
  for (std::size_t served = 0; served < limits_.requests_per_connection; ++served) {
    if (!stream.await_request()) break;
    stream.begin_request();
    close_requested = false;
    bool closed_by_client = false;
    const bool last = served + 1 == limits_.requests_per_connection;
    ok = process_request(stream, last, closed_by_client, nullptr);
    if (!ok || closed_by_client || close_requested || stream.overrun()) break;
  }
  close_requested = false;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace zelko::web

#pragma once
// An HTTP server whose connections cost bounded memory and bounded time, whatever a client
// sends. cpp-httplib on its own reads a request line or a header line until its end however
// long it is, and lets a client that sends a byte a second keep a worker for as long as it
// likes; here every connection is read through a stream that grants each request a byte
// budget and a deadline, and waits for the next request of a kept-alive connection only so long.

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace zelko::web {

// A request may read head_bytes + body_bytes in all, whatever part of it they fall in; the
// owner of the server refuses bodies over body_bytes by their stated length.
struct ConnectionLimits {
  std::size_t head_bytes = 64 * 1024;                 // request line and headers
  std::size_t body_bytes = 1024 * 1024;  // far above the largest parameter value (8 KB) and its record
  std::chrono::milliseconds request_time{10'000};  // from the request's first byte to its last
  std::chrono::milliseconds idle_time{5'000};      // waiting for the next request on a connection
  std::chrono::milliseconds write_time{10'000};    // for each piece of an answer to leave
  std::size_t requests_per_connection = 100;
  std::size_t workers = 128;
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionLimits limits = {});
  const ConnectionLimits& limits() const { return limits_; }

  // Ends the connection being answered on the calling thread once the answer is sent: for a
  // request refused before its body was read, whose unread bytes must not be taken for the
  // next request.
  static void close_after_answer();

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
};

}  // namespace zelko::web

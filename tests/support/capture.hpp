#pragma once
// What a test's code writes to a standard stream, kept instead of shown.

#include <iostream>
#include <sstream>
#include <string>

namespace zelko::test {

// Redirects `stream` into a buffer for the lifetime of the object.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buf_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string str() const { return buf_.str(); }

 private:
  std::ostream& stream_;
  std::ostringstream buf_;
  std::streambuf* old_;
};

// Standard output, the stream most tests read.
class CoutCapture : public StreamCapture {
 public:
  CoutCapture() : StreamCapture(std::cout) {}
};

}  // namespace zelko::test

/*
 * Starts one moto_server child process before the first test, points this process's environment at
 * it, and stops it after the last test. A static initializer registers the environment object with
 * GoogleTest, which calls its SetUp and TearDown. The free functions at the end read that object
 * or the variables it sets, so they are of use only once SetUp has run.
 */
#include "moto.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "aws/errors.hpp"
#include "aws/http.hpp"

namespace zelko::itest {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The zero-initialised address asks for port 0, which makes the kernel pick a free port;
// getsockname() then reads the choice. The socket is closed so that the emulator can bind the port
// itself.
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A file that cannot be opened gives an empty string, so the start-up error can still be reported.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MotoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char templ[] = "/tmp/zelko-moto-XXXXXX";
    // mkdtemp() overwrites the six X characters in place, so the template has to be a writable
    // array.
    if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    log_ = dir_ / "moto.log";
    const int port = free_loopback_port();
    url_ = "http://127.0.0.1:" + std::to_string(port);
    const char* override_bin = std::getenv("ZELKO_MOTO_SERVER");
    const std::string bin = override_bin != nullptr ? override_bin : "moto_server";
    const std::string port_text = std::to_string(port);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The child gets its own process group so that stopping it also stops the python
      // process a launcher script may have started.
      setpgid(0, 0);
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
      }
      // An inherited value would make moto start checking requests after that many calls, while
      // the tests create their users with requests it must not check.
      unsetenv("INITIAL_NO_AUTH_ACTION_COUNT");
      // execlp() searches PATH when the name has no slash and returns only on failure. _exit()
      // then ends the child without running the exit handlers inherited from the test process.
      execlp(bin.c_str(), bin.c_str(), "-H", "127.0.0.1", "-p", port_text.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Set in the parent as well, so the group exists whichever process runs first. A failure is
    // ignored because the child makes the same call.
    setpgid(pid_, pid_);

    // Ready when the emulator's own API answers.
    aws::HttpOptions quick;
    quick.connect_timeout = 500ms;
    quick.request_timeout = 2000ms;
    aws::CurlTransport probe(quick);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int status = 0;
      // Checked before each probe, so a child that died is reported at once with its log instead
      // of after 60 seconds. It has been reaped by then, so pid_ is reset to keep TearDown from
      // signalling that number.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("moto_server exited at start-up:\n" + read_file(log_));
      }
      try {
        // Only a connection error counts as "not up yet"; other exceptions leave SetUp.
        if (probe.send({"GET", url_ + "/moto-api/data.json", {}, ""}).status == 200) break;
      } catch (const aws::AwsConnectionError&) {
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("moto_server did not start in 60 s");
      std::this_thread::sleep_for(100ms);
    }

    // The layer finds the emulator the way a user's machine would point it elsewhere.
    fs::create_directories(dir_ / "home");
    // An empty HOME keeps the developer's own ~/.aws files from supplying a profile, region or
    // keys.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("AWS_ENDPOINT_URL", url_.c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", "testing", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "testing", 1);
    setenv("AWS_REGION", "us-east-1", 1);
    // Each of these could override the values set above, change retries, or send loopback requests
    // through a proxy.
    for (const char* v : {"AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_CONFIG_FILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL_SSM", "AWS_ENDPOINT_URL_KMS",
                          "AWS_ENDPOINT_URL_DYNAMODB", "AWS_ENDPOINT_URL_STS", "AWS_ENDPOINT_URL_IAM",
                          "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "AWS_MAX_ATTEMPTS", "http_proxy", "HTTP_PROXY",
                          "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
  }

  void TearDown() override {
    if (pid_ > 0) {
      // The negative pid signals the whole process group, including a python process started by a
      // launcher script.
      kill(-pid_, SIGTERM);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      // waitpid() returns 0 while the child still runs. After five seconds SIGKILL follows, and
      // the blocking wait then reaps the child.
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(-pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(20ms);
      }
      pid_ = -1;
    }
    // The error_code overload keeps a failed clean-up from throwing.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const std::string& url() const { return url_; }

 private:
  fs::path dir_;
  fs::path log_;
  std::string url_;
  pid_t pid_ = -1;
};

MotoEnvironment* environment = nullptr;

// Registered before main() runs the tests.
[[maybe_unused]] const bool registered = [] {
  // GoogleTest takes ownership and deletes the object, so nothing here may delete it.
  environment = new MotoEnvironment;
  ::testing::AddGlobalTestEnvironment(environment);
  return true;
}();

}  // namespace

const std::string& moto_url() { return environment->url(); }

aws::Session session(std::optional<aws::Credentials> credentials) {
  aws::SessionOptions o;
  o.credentials = std::move(credentials);
  return aws::Session(o);
}

// The setting lives in the emulator and so affects every later test in the binary; whoever turns
// checking on must turn it off again.
void set_moto_auth(const std::string& initial_no_auth_count) {
  aws::CurlTransport t;
  const auto r = t.send({"POST", moto_url() + "/moto-api/reset-auth", {}, initial_no_auth_count});
  if (r.status != 200) throw std::runtime_error("moto reset-auth failed: " + r.body);
}

// The process id separates test binaries and the counter separates calls: in process 4321,
// "itest-table-" gives "itest-table-4321-1", then "itest-table-4321-2". The counter is atomic, so
// threads may call this together.
std::string unique(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace zelko::itest

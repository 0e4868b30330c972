/*
 * Turns a configured command line into credentials by running it as a child process and reading
 * its standard output through a pipe. run_credential_process splits the command, starts it,
 * collects output until the pipe closes, waits for the exit status, and only then hands the text
 * to the parser. A single deadline covers both reading and waiting, and the error paths that give
 * up on a running child kill and reap it first. Failures in running the command or reading its
 * document carry the profile name.
 */
#include "aws/credential_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "aws/errors.hpp"

extern char** environ;

namespace zelko::aws {

namespace {

// More than any credentials document; a process that prints more is not printing one.
constexpr std::size_t MAX_OUTPUT = 1 << 20;

// Builds the error without throwing it, so callers write the throw themselves and stop() can
// return it after cleaning up.
AwsConfigError process_error(const std::string& profile, const std::string& what) {
  return AwsConfigError("Error when retrieving credentials from the credential_process of profile (" + profile +
                        "): " + what);
}

// Owns one descriptor. reset() stores -1 after closing, so an early reset followed by the
// destructor closes it just once.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

// Quoted and bare pieces that touch join into one word: a"b c"d 'e f' gives two words, ab cd and e
// f.
std::vector<std::string> split_command_line(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char ch = command[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    // Set before the quotes are looked at, so '' still yields an empty argument instead of
    // vanishing.
    in_word = true;
    if (ch == '\'') {
      const auto close = command.find('\'', i + 1);
      if (close == std::string_view::npos) throw AwsConfigError("credential_process has an unclosed quote (')");
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (ch == '"') {
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= command.size()) throw AwsConfigError("credential_process has an unclosed quote (\")");
        if (command[j] == '"') break;
        // The backslash is dropped only before one of these four characters; before others, as in
        // "\n", both characters stay in the word.
        if (command[j] == '\\' && j + 1 < command.size() &&
            std::string_view("\"\\$`").find(command[j + 1]) != std::string_view::npos) {
          ++j;
        }
        word.push_back(command[j]);
      }
      // Leaves i on the closing quote; the loop's own increment steps past it.
      i = j;
    } else if (ch == '\\') {
      if (i + 1 < command.size()) word.push_back(command[++i]);
    } else {
      word.push_back(ch);
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) throw AwsConfigError("credential_process is empty");
  return words;
}

Credentials parse_credential_process_output(std::string_view output, const std::string& profile) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(output);
  } catch (const nlohmann::json::exception&) {
    throw process_error(profile, "the command did not print a JSON document");
  }
  if (!doc.is_object()) throw process_error(profile, "the command did not print a JSON object");
  const auto version = doc.find("Version");
  if (version == doc.end()) throw process_error(profile, "missing required key in response: Version");
  if (!version->is_number_integer() || version->get<long long>() != 1) {
    throw process_error(profile, "unsupported Version " + version->dump() + ", supported versions: 1");
  }
  // JSON null counts as missing. An optional key then reads as an empty string, while a required
  // one must be present and non-empty.
  const auto text = [&](const char* key, bool required) -> std::string {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) {
      if (required) throw process_error(profile, std::string("missing required key in response: ") + key);
      return {};
    }
    if (!it->is_string() || (required && it->get<std::string>().empty())) {
      throw process_error(profile, std::string(key) + " must be a non-empty string");
    }
    return it->get<std::string>();
  };
  Credentials c;
  c.access_key_id = text("AccessKeyId", true);
  c.secret_access_key = text("SecretAccessKey", true);
  c.session_token = text("SessionToken", false);
  // Without an Expiration the field stays unset, and CredentialProvider then never considers these
  // credentials due for renewal.
  if (const std::string exp = text("Expiration", false); !exp.empty()) {
    c.expiration = parse_iso8601(exp);
    if (!c.expiration) throw process_error(profile, "Expiration is not an ISO 8601 time: " + exp);
  }
  c.source = "credential-process";
  return c;
}

Credentials run_credential_process(const std::string& command, const std::string& profile,
                                   std::chrono::milliseconds timeout) {
  const std::vector<std::string> words = split_command_line(command);
  std::vector<char*> argv;
  // The pointers refer into words, which therefore must stay alive and unchanged until the spawn
  // call returns.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the copy that dup2 puts on its
  // standard output does not inherit the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw process_error(profile, std::string("pipe: ") + std::strerror(errno));
  Fd read_end{fds[0]};
  Fd write_end{fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, read() could never report end of file, so it must be
  // closed before the loop.
  write_end.reset();
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) throw process_error(profile, "cannot run " + words[0] + ": " + std::strerror(rc));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Clamped at zero because a negative timeout would make poll() wait without limit.
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  // Kills the child and waits for it, so no zombie remains, then returns the error for the caller
  // to throw.
  const auto stop = [&](const std::string& why) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return process_error(profile, why);
  };

  std::string output;
  for (;;) {
    pollfd p{read_end.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) throw stop("the command did not finish within " + std::to_string(timeout.count() / 1000) + " s");
    char buf[4096];
    const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every copy of the write end is closed, including those held by the command's own
    // children.
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
    if (output.size() > MAX_OUTPUT) throw stop("the command printed more than 1 MiB");
  }
  // The output is closed; the command is expected to end right after.
  int status = 0;
  for (;;) {
    // Polls without blocking, since a command may close its output and keep running; the deadline
    // must still apply then.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw process_error(profile, std::string("waitpid: ") + std::strerror(errno));
    if (left_ms() == 0) throw stop("the command did not finish within " + std::to_string(timeout.count() / 1000) + " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Tested before the exit status, which is meaningful only for a process that ended by itself.
  if (WIFSIGNALED(status)) throw process_error(profile, "the command was killed by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) {
    throw process_error(profile, "the command " + words[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  return parse_credential_process_output(output, profile);
}

}  // namespace zelko::aws

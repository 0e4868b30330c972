#include "commands/ui/ui.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <cerrno>
#include <iostream>
#include <thread>
#include <optional>
#include <string_view>

#include "commands/ui/opener_pages.hpp"
#include "io/output.hpp"
#include "util/atomic_file.hpp"
#include "util/paths.hpp"
#include "io/utils.hpp"
#include "web/app.hpp"

extern char** environ;
#include "commands/command_env.hpp"

namespace zelko {

namespace {

// The port can be moved for a second server or for tests (--port, then ZELKO_UI_PORT); 5111 is
// where users expect it.
int ui_port(const std::optional<std::string>& option) {
  const char* env = std::getenv("ZELKO_UI_PORT");
  const bool from_option = option.has_value();
  if (!from_option && (env == nullptr || *env == '\0')) return web::UI_PORT;
  const std::string text = from_option ? *option : std::string(env);
  const auto parsed = Utils::safe_cast_int(text);
  Utils::stc_validate(parsed && *parsed > 0 && *parsed < 65536,
                      (from_option ? std::string("Invalid --port: ") : std::string("Invalid ZELKO_UI_PORT: ")) + text +
                          " (a port is a whole number from 1 to 65535).");
  return static_cast<int>(*parsed);
}

// What to say when the port cannot be had: where it is held, and how to choose another.
std::string unavailable_message(const web::PortUnavailable& e) {
  const int other = e.port() < 65535 ? e.port() + 1 : 5111;
  if (!e.in_use()) return std::string(e.what()) + ". Pick another port with `zelko ui --port " + std::to_string(other) + "`.";
  return "Unable to listen on " + std::string(web::UI_HOST) + ":" + std::to_string(e.port()) +
         ": the port is in use (another `zelko ui`, or another program, listens there). Stop that program, or pick "
         "another port: `zelko ui --port " + std::to_string(other) + "` (or ZELKO_UI_PORT=" + std::to_string(other) +
         ").";
}

// A page of the user's own that sends the browser on to the address with the key. The opener
// and the browser get its name rather than the address, which would show the key to every
// user of the machine in their arguments (/proc/<pid>/cmdline).
class EntryPage {
 public:
  EntryPage(const std::string& url, int port)
      : path_(zelko_dir() / "ui" / ("open-" + std::to_string(port) + ".html")) {
    std::error_code ec;
    create_private_directories(path_.parent_path(), ec);
    Utils::stc_validate(!ec, "Unable to create " + path_.parent_path().string() + ": " + ec.message());
    const std::string page =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\"><title>Zelko</title></head>\n"
        "<body><p><a href=\"" + url + "\">Open Zelko</a></p></body></html>\n";
    // Pages of runs that were killed, with their dead keys, go first.
    remove_stale_opener_pages(path_.parent_path(), path_);
    for (int attempt = 0; attempt < 3; ++attempt) {
      write_file_atomically(path_, page, 0600, true);
      if (claim_.take(path_)) break;
    }
  }
  ~EntryPage() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  EntryPage(const EntryPage&) = delete;
  EntryPage& operator=(const EntryPage&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  OpenerPageClaim claim_;  // released after the page is removed
};

constexpr const char* NO_BROWSER_NOTICE =
    "No browser could be opened on this machine: open the address above in a browser here.";

// Whether an opener of that name is on PATH (and may be run), so that a machine without a
// desktop gets one short notice rather than the shell's or the opener's error lines.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Hands the page to the desktop's opener as one argument, no shell; answers its process, or 0.
// It is not waited for: an opener may keep the browser in front until the browser is closed.
// It gets the signal mask the run started with, not the one holding interrupts for the run's
// orderly end, which the browser would keep. Its error output goes nowhere: on a machine
// without a desktop its lines (no display, no browser found) say nothing the notice does not.
pid_t open_browser(const std::filesystem::path& page, const sigset_t& mask) {
  const char* no_browser = std::getenv("ZELKO_UI_NO_BROWSER");
  if (no_browser != nullptr && std::string(no_browser) == "true") return 0;
  const char* opener = Utils::is_mac() ? "open" : "xdg-open";
  if (!on_path(opener)) {
    std::cout << NO_BROWSER_NOTICE << std::endl;
    return 0;
  }
  const std::string target = page.string();
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, opener, &files, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  if (!started) {
    std::cout << NO_BROWSER_NOTICE << std::endl;
    return 0;
  }
  // An opener that fails (no display, no browser) says so by its status; one that stays (the
  // browser in front) is left to run on, and reaped here when it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cout << NO_BROWSER_NOTICE << std::endl;
  }).detach();
  return pid;
}

}  // namespace

UI::UI(CommandEnv& env)
    : Command(vocab::UI, env.plain_context(vocab::UI, colors_for())),
      session_manager_(&env.session_manager()),
      port_option_(env.context().args.text(vocab::PORT.standardized_name())) {}

void UI::execute() {
  run_tracked([this] {
    // Interrupts are waited for here rather than ending the process, so that the server is
    // stopped and the goodbye printed; threads started from now on inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigset_t started_with;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &started_with);
    const int port = ui_port(port_option_);
    web::App app(*session_manager_, context_->defaults.value_or(CLIDefaults::unconfigured()), port);
    try {
      app.run();
    } catch (const web::PortUnavailable& e) {
      pthread_sigmask(SIG_SETMASK, &started_with, nullptr);
      Utils::stc_error_exit(unavailable_message(e));
    }
    out_.success_h2("Loading Zelko UI");
    std::cout << "Zelko UI is at " << app.entry_url() << "\n(the address carries this run's key; keep it to yourself)"
              << std::endl;
    const EntryPage entry(app.entry_url(), port);
    open_browser(entry.path(), started_with);

    int received = 0;
    sigwait(&stop_signals, &received);
    app.stop();
    out_.success_h2("Exiting Zelko UI. Have a great day!");
  });
}

std::unique_ptr<Command> build_ui_run(CommandEnv& env) { return std::make_unique<UI>(env); }

}  // namespace zelko

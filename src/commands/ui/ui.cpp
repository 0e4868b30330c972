#include "commands/ui/ui.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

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

// The port can be moved for a second server or for tests; 5111 is where users expect it.
int ui_port() {
  const char* v = std::getenv("ZELKO_UI_PORT");
  if (v == nullptr || *v == '\0') return web::UI_PORT;
  const auto parsed = Utils::safe_cast_int(v);
  Utils::stc_validate(parsed && *parsed > 0 && *parsed < 65536, std::string("Invalid ZELKO_UI_PORT: ") + v);
  return static_cast<int>(*parsed);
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

// Hands the page to the desktop's opener as one argument, no shell; answers its process, or 0.
// It is not waited for: an opener may keep the browser in front until the browser is closed.
// It gets the signal mask the run started with, not the one holding interrupts for the run's
// orderly end, which the browser would keep.
pid_t open_browser(const std::filesystem::path& page, const sigset_t& mask) {
  const char* no_browser = std::getenv("ZELKO_UI_NO_BROWSER");
  if (no_browser != nullptr && std::string(no_browser) == "true") return 0;
  const char* opener = Utils::is_mac() ? "open" : "xdg-open";
  const std::string target = page.string();
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(target.c_str()), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, opener, nullptr, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  return started ? pid : 0;
}

}  // namespace

UI::UI(CommandEnv& env) : Command(vocab::UI, env.plain_context(vocab::UI, colors_for())), session_manager_(&env.session_manager()) {}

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
    web::App app(*session_manager_, context_->defaults.value_or(CLIDefaults::unconfigured()), ui_port());
    app.run();
    out_.success_h2("Loading Zelko UI");
    std::cout << "Zelko UI is at " << app.entry_url() << "\n(the address carries this run's key; keep it to yourself)"
              << std::endl;
    const EntryPage entry(app.entry_url(), ui_port());
    const pid_t opener = open_browser(entry.path(), started_with);

    int received = 0;
    sigwait(&stop_signals, &received);
    app.stop();
    // Collected if it has ended; one still running is left to run on.
    if (opener > 0) waitpid(opener, nullptr, WNOHANG);
    out_.success_h2("Exiting Zelko UI. Have a great day!");
  });
}

std::unique_ptr<Command> build_ui_run(CommandEnv& env) { return std::make_unique<UI>(env); }

}  // namespace zelko

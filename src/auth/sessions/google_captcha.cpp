// The captcha Google may ask for after the password.

#include "auth/sessions/google_pages.hpp"

#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "util/atomic_file.hpp"
#include "util/log.hpp"

extern char** environ;

namespace zelko {

using namespace google_pages;

Google::Page Google::handle_captcha(const Page& page_in, FormFields payload) {
  Page page = page_in;
  const Html& html = page.html();
  xmlNode* login_form = html.first("//form[@id='gaia_loginform']");
  const std::string action = resolve(node_attribute(login_form, "action"), page.url);
  xmlNode* captcha_div = html.first("//div[@id='identifier-captcha']");
  const std::string token = node_attribute(html.first(".//input[@id='identifier-token']", captcha_div), "value");
  const std::string src =
      node_attribute(html.first(".//div[contains(concat(' ', normalize-space(@class), ' '), ' captcha-img ')]//img", captcha_div),
           "src");
  const std::string captcha_url = on_base(base_url_, src);
  prompter_->say("\nPlease visit the following URL to view your CAPTCHA: " + captcha_url);
  prompter_->notify("\n\nTo avoid having to enter captchas in the future, check your gmail and authorize the new device.");

#if !defined(__APPLE__)
  const bool viewer = program_on_path("xv") || program_on_path("display");
#else
  const bool viewer = true;
#endif
  // The viewer reads the image while the question waits; once it is answered (or the run
  // ends) the file is of no further use and must not stay in the shared temp folder.
  std::string shown_file;
  struct RemoveShown {
    std::string& path;
    ~RemoveShown() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } remove_shown{shown_file};
  if (viewer) {
    // Showing the image is a convenience; the address printed above is what counts.
    try {
      Page image = get(captcha_url);
      // A name of its own, made by mkstemps, so nothing placed in the shared folder beforehand
      // can receive the image.
      std::string file = (std::filesystem::temp_directory_path() / "zelko-captcha-XXXXXX.png").string();
      const int fd = ::mkstemps(file.data(), 4);
      if (fd < 0) throw std::runtime_error("no temporary file for the captcha");
      shown_file = file;
      const bool written = write_fully(fd, image.body) == 0;
      ::close(fd);
      if (!written) throw std::runtime_error("the captcha could not be written");
      const std::string program = program_on_path("display") ? "display" : "xv";
      std::string arg0 = program, arg1 = file;
      char* argv[] = {arg0.data(), arg1.data(), nullptr};
      pid_t pid = 0;
      posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    } catch (const std::exception& e) {
      log::debug("The captcha image could not be shown: {}", e.what());
    }
  }
  const std::string answer = prompter_->line("Captcha (case insensitive): ");
  for (const char* name : {"SessionState", "ProfileInformation", "signIn"}) {
    payload.set(name, html.input_value(name).value_or(std::string()));
  }
  payload.set("Passwd", config_.password.value_or(std::string()));
  payload.set("identifier-captcha-input", answer);
  payload.set("identifiertoken", token);
  payload.set("identifiertoken_audio", "");
  payload.set("checkedDomains", "youtube");
  payload.set("checkConnection", "youtube:574:1");
  payload.set("Email", config_.username);
  Page answer_page = post(action, payload);

  FormFields fields = named_inputs(answer_page.html(), answer_page.html().first("//form"));
  fields.set("Email", config_.username);
  fields.set("Passwd", config_.password.value_or(std::string()));
  if (fields.has("TrustDevice")) fields.set("TrustDevice", "on");
  return post(answer_page.url, fields);
}

}  // namespace zelko

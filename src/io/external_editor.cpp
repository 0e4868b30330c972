#include "io/external_editor.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace zelko {

std::optional<std::string> chosen_editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::string edit_in_editor(const std::string& editor, const std::string& text) {
  // A value may be a secret: the file is the owner's alone from the moment it exists.
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelko-edit-XXXXXX";
  const mode_t old_mask = ::umask(077);
  const int fd = ::mkstemp(path.data());
  ::umask(old_mask);
  if (fd < 0) throw std::runtime_error("no file for the editor could be made");
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("the value could not be written for the editor");
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("the editor could not be started");
  if (child == 0) {
    // "$0" is the editor command as the person wrote it (words and all), "$1" the file.
    const std::string script = editor + " \"$1\"";
    ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the editor " + editor + " did not finish cleanly");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zelko

// Test-only driver for the edit form: opens it with the given texts, exactly as `config edit`
// does, and prints the outcome so an end-to-end test can check what the person at the
// terminal ended up with.
//
//   edit_form_driver <name> <value> <description>
//
// Prints, each on its own line after the form has closed:
//   ACCEPTED=true|false
//   VALUE=<text>
//   DESCRIPTION=<text>
// The texts are printed in ASCII: backslash, newline, tab and carriage return as \\ \n \t \r,
// every other byte outside printable ASCII as \xNN (Python's codecs.escape_decode reads it back).
// When the form cannot run, prints the reason on standard error and exits with status 1.

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "io/edit_form.hpp"
#include "io/terminal_restore.hpp"

namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\\') out += "\\\\";
    else if (b == '\n') out += "\\n";
    else if (b == '\t') out += "\\t";
    else if (b == '\r') out += "\\r";
    else if (b < 0x20 || b >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  zelko::install_interrupt_exit();
  if (argc != 4) {
    std::cerr << "usage: edit_form_driver <name> <value> <description>" << std::endl;
    return 2;
  }
  try {
    const auto result = zelko::EditApp::run(argv[1], argv[2], argv[3]);
    std::cout << "ACCEPTED=" << (result.accepted ? "true" : "false") << "\n"
              << "VALUE=" << escaped(result.value) << "\n"
              << "DESCRIPTION=" << escaped(result.description) << std::endl;
  } catch (const std::runtime_error& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}

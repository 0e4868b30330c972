#pragma once
// The variables of readline and ncurses, for sources that use those libraries. The program is
// not linked against either (io/lazy_terminal_libraries.cpp opens them when a prompt or a
// screen first needs them), so their variables are reached by address: a source includes this
// header after the library's own and names each variable it uses once with
// ZELKO_LAZY_VARIABLE, which makes the plain name stand for the library's variable.

namespace zelko::lazy_terminal {

// The address of the variable `name` of readline or of ncurses (and the terminfo library it
// uses), opening the library on the first call; throws LibraryUnavailable when it cannot be.
void* readline_variable(const char* name);
void* curses_variable(const char* name);

}  // namespace zelko::lazy_terminal

// The library's variable `name`, as an lvalue of its declared type; looked up once per use.
#define ZELKO_LAZY_VARIABLE(lib, name)                                                           \
  (*[]() {                                                                                       \
    static auto* const address =                                                                 \
        static_cast<decltype(&::name)>(::zelko::lazy_terminal::lib##_variable(#name));           \
    return address;                                                                              \
  }())

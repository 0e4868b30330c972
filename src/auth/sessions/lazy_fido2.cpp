// libfido2, loaded when a security key is first looked for instead of when the program starts:
// it brings libcbor and libudev with it, and only a Google sign-in with a security key ever
// calls it. See util/lazy_library.hpp.

#include <fido.h>

#include "util/lazy_library.hpp"

namespace {

zelko::LazyLibrary& fido2() {
  static zelko::LazyLibrary lib("libfido2.so.1");
  return lib;
}

}  // namespace

extern "C" {

// The functions in this block carry libfido2's own names and signatures, so callers compile
// against fido.h as usual. Because fido.h declares the same names with C linkage, a signature here
// that differs from the header is a compile error, not a wrong call at run time.
int fido_assert_allow_cred(fido_assert_t* a, const unsigned char* b, size_t c) {
  ZELKO_FORWARD(fido2, fido_assert_allow_cred);
  return real(a, b, c);
}

size_t fido_assert_authdata_len(const fido_assert_t* a, size_t b) {
  ZELKO_FORWARD(fido2, fido_assert_authdata_len);
  return real(a, b);
}

const unsigned char* fido_assert_authdata_ptr(const fido_assert_t* a, size_t b) {
  ZELKO_FORWARD(fido2, fido_assert_authdata_ptr);
  return real(a, b);
}

size_t fido_assert_count(const fido_assert_t* a) {
  ZELKO_FORWARD(fido2, fido_assert_count);
  return real(a);
}

// Takes the address of the caller's pointer and passes it on unchanged, so that libfido2 can null
// that pointer once the assertion is freed.
void fido_assert_free(fido_assert_t** a) {
  ZELKO_FORWARD(fido2, fido_assert_free);
  real(a);
}

fido_assert_t* fido_assert_new(void) {
  ZELKO_FORWARD(fido2, fido_assert_new);
  return real();
}

int fido_assert_set_clientdata(fido_assert_t* a, const unsigned char* b, size_t c) {
  ZELKO_FORWARD(fido2, fido_assert_set_clientdata);
  return real(a, b, c);
}

int fido_assert_set_rp(fido_assert_t* a, const char* b) {
  ZELKO_FORWARD(fido2, fido_assert_set_rp);
  return real(a, b);
}

size_t fido_assert_sig_len(const fido_assert_t* a, size_t b) {
  ZELKO_FORWARD(fido2, fido_assert_sig_len);
  return real(a, b);
}

const unsigned char* fido_assert_sig_ptr(const fido_assert_t* a, size_t b) {
  ZELKO_FORWARD(fido2, fido_assert_sig_ptr);
  return real(a, b);
}

int fido_dev_close(fido_dev_t* a) {
  ZELKO_FORWARD(fido2, fido_dev_close);
  return real(a);
}

void fido_dev_free(fido_dev_t** a) {
  ZELKO_FORWARD(fido2, fido_dev_free);
  real(a);
}

int fido_dev_get_assert(fido_dev_t* a, fido_assert_t* b, const char* c) {
  ZELKO_FORWARD(fido2, fido_dev_get_assert);
  return real(a, b, c);
}

// The count b has to be the one the list was allocated with in fido_dev_info_new, not the number
// of devices found.
void fido_dev_info_free(fido_dev_info_t** a, size_t b) {
  ZELKO_FORWARD(fido2, fido_dev_info_free);
  real(a, b);
}

int fido_dev_info_manifest(fido_dev_info_t* a, size_t b, size_t* c) {
  ZELKO_FORWARD(fido2, fido_dev_info_manifest);
  return real(a, b, c);
}

fido_dev_info_t* fido_dev_info_new(size_t a) {
  ZELKO_FORWARD(fido2, fido_dev_info_new);
  return real(a);
}

const char* fido_dev_info_path(const fido_dev_info_t* a) {
  ZELKO_FORWARD(fido2, fido_dev_info_path);
  return real(a);
}

// The result points into the list a, so it must not be used after fido_dev_info_free.
const fido_dev_info_t* fido_dev_info_ptr(const fido_dev_info_t* a, size_t b) {
  ZELKO_FORWARD(fido2, fido_dev_info_ptr);
  return real(a, b);
}

fido_dev_t* fido_dev_new(void) {
  ZELKO_FORWARD(fido2, fido_dev_new);
  return real();
}

int fido_dev_open(fido_dev_t* a, const char* b) {
  ZELKO_FORWARD(fido2, fido_dev_open);
  return real(a, b);
}

int fido_dev_set_io_functions(fido_dev_t* a, const fido_dev_io_t* b) {
  ZELKO_FORWARD(fido2, fido_dev_set_io_functions);
  return real(a, b);
}

void fido_init(int a) {
  ZELKO_FORWARD(fido2, fido_init);
  real(a);
}

const char* fido_strerr(int a) {
  ZELKO_FORWARD(fido2, fido_strerr);
  return real(a);
}

}  // extern "C"

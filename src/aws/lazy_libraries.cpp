// libcurl, libxml2 and libzip, loaded when first called instead of when the program starts.
//
// Together they pull in some thirty shared libraries (ICU, GnuTLS, Kerberos, LDAP, SSH, ...)
// that the dynamic loader would otherwise map and relocate on every start, though most runs
// (help, completion, anything answered from the local cache) never send a request, and only
// an upgrade opens a ZIP archive. The program is therefore not linked against them: the
// functions it calls are defined here with their own signatures, and each opens the library
// on first use and forwards to the real function.

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <zip.h>

#include <cstdarg>
#include <cstdlib>

#include "util/lazy_library.hpp"

namespace {

using zelko::LazyLibrary;

LazyLibrary& curl() {
  static LazyLibrary lib("libcurl.so.4");
  return lib;
}

LazyLibrary& libxml() {
  static LazyLibrary lib("libxml2.so.2");
  return lib;
}

LazyLibrary& libzip() {
  static LazyLibrary lib("libzip.so.4");
  return lib;
}

}  // namespace

extern "C" {

// --- libcurl ----------------------------------------------------------------------------

CURLcode curl_global_init(long flags) {
  ZELKO_FORWARD(curl, curl_global_init);
  return real(flags);
}

CURL* curl_easy_init(void) {
  ZELKO_FORWARD(curl, curl_easy_init);
  return real();
}

void curl_easy_cleanup(CURL* handle) {
  ZELKO_FORWARD(curl, curl_easy_cleanup);
  real(handle);
}

void curl_easy_reset(CURL* handle) {
  ZELKO_FORWARD(curl, curl_easy_reset);
  real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  ZELKO_FORWARD(curl, curl_easy_perform);
  return real(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  ZELKO_FORWARD(curl, curl_easy_strerror);
  return real(code);
}

// The one argument after the option is read as libcurl itself reads it: by the option's type.
#undef curl_easy_setopt
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  ZELKO_FORWARD(curl, curl_easy_setopt);
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

#undef curl_easy_getinfo
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  ZELKO_FORWARD(curl, curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // every query stores through a pointer
  va_end(args);
  return real(handle, info, out);
}

CURLSH* curl_share_init(void) {
  ZELKO_FORWARD(curl, curl_share_init);
  return real();
}

#undef curl_share_setopt
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  ZELKO_FORWARD(curl, curl_share_setopt);
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = real(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = real(share, option, va_arg(args, void (*)()));
      break;
    default:
      rc = real(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  ZELKO_FORWARD(curl, curl_share_cleanup);
  return real(share);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  ZELKO_FORWARD(curl, curl_slist_append);
  return real(list, text);
}

void curl_slist_free_all(curl_slist* list) {
  ZELKO_FORWARD(curl, curl_slist_free_all);
  real(list);
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  ZELKO_FORWARD(curl, curl_version_info);
  return real(stamp);
}

// --- libxml2 ----------------------------------------------------------------------------

// libxml2 allocates with malloc unless told otherwise, which this program never does.
xmlFreeFunc xmlFree = ::free;

void xmlInitParser(void) {
  ZELKO_FORWARD(libxml, xmlInitParser);
  real();
}

xmlDocPtr xmlReadMemory(const char* buffer, int size, const char* url, const char* encoding, int options) {
  ZELKO_FORWARD(libxml, xmlReadMemory);
  return real(buffer, size, url, encoding, options);
}

htmlDocPtr htmlReadMemory(const char* buffer, int size, const char* url, const char* encoding, int options) {
  ZELKO_FORWARD(libxml, htmlReadMemory);
  return real(buffer, size, url, encoding, options);
}

void xmlFreeDoc(xmlDocPtr doc) {
  ZELKO_FORWARD(libxml, xmlFreeDoc);
  real(doc);
}

xmlNodePtr xmlDocGetRootElement(const xmlDoc* doc) {
  ZELKO_FORWARD(libxml, xmlDocGetRootElement);
  return real(doc);
}

xmlChar* xmlNodeGetContent(const xmlNode* node) {
  ZELKO_FORWARD(libxml, xmlNodeGetContent);
  return real(node);
}

xmlChar* xmlGetProp(const xmlNode* node, const xmlChar* name) {
  ZELKO_FORWARD(libxml, xmlGetProp);
  return real(node, name);
}

int xmlStrEqual(const xmlChar* a, const xmlChar* b) {
  ZELKO_FORWARD(libxml, xmlStrEqual);
  return real(a, b);
}

int xmlStrcasecmp(const xmlChar* a, const xmlChar* b) {
  ZELKO_FORWARD(libxml, xmlStrcasecmp);
  return real(a, b);
}

xmlXPathContextPtr xmlXPathNewContext(xmlDocPtr doc) {
  ZELKO_FORWARD(libxml, xmlXPathNewContext);
  return real(doc);
}

void xmlXPathFreeContext(xmlXPathContextPtr context) {
  ZELKO_FORWARD(libxml, xmlXPathFreeContext);
  real(context);
}

xmlXPathObjectPtr xmlXPathEvalExpression(const xmlChar* expression, xmlXPathContextPtr context) {
  ZELKO_FORWARD(libxml, xmlXPathEvalExpression);
  return real(expression, context);
}

void xmlXPathFreeObject(xmlXPathObjectPtr object) {
  ZELKO_FORWARD(libxml, xmlXPathFreeObject);
  real(object);
}

// --- libzip -----------------------------------------------------------------------------

const char* zip_libzip_version(void) {
  ZELKO_FORWARD(libzip, zip_libzip_version);
  return real();
}

zip_t* zip_open(const char* path, int flags, int* error) {
  ZELKO_FORWARD(libzip, zip_open);
  return real(path, flags, error);
}

void zip_discard(zip_t* archive) {
  ZELKO_FORWARD(libzip, zip_discard);
  real(archive);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  ZELKO_FORWARD(libzip, zip_get_num_entries);
  return real(archive, flags);
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  ZELKO_FORWARD(libzip, zip_get_name);
  return real(archive, index, flags);
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* opsys,
                                     zip_uint32_t* attributes) {
  ZELKO_FORWARD(libzip, zip_file_get_external_attributes);
  return real(archive, index, flags, opsys, attributes);
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  ZELKO_FORWARD(libzip, zip_fopen_index);
  return real(archive, index, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  ZELKO_FORWARD(libzip, zip_fread);
  return real(file, buffer, length);
}

int zip_fclose(zip_file_t* file) {
  ZELKO_FORWARD(libzip, zip_fclose);
  return real(file);
}

}  // extern "C"

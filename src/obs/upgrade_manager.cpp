#include "obs/upgrade_manager.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "aws/encoding.hpp"
#include "util/lazy_library.hpp"
#include "obs/obs_api.hpp"
#include "settings/cli_defaults.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"
#include "io/utils.hpp"

namespace zelko {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other source files. It stays empty until set_invoked_as stores a value.
std::string& invoked_as() {
  static std::string argv0;
  return argv0;
}

// "1.17M": bytes with 1024-based units.
std::string scaled(double bytes) {
  static const char* units[] = {"B", "K", "M", "G", "T"};
  std::size_t u = 0;
  // The second condition stops at the last unit instead of running past the table: 2048 T prints
  // as "2048.00T". 1536 bytes takes one pass and prints as "1.50K", while 512 takes none and
  // prints as "512B".
  while (bytes >= 1024 && u + 1 < std::size(units)) {
    bytes /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f%s" : "%.2f%s", bytes, units[u]);
  return text;
}

// One line redrawn in place on a terminal; nothing when standard error is not one.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label) : label_(std::move(label)), shown_(isatty(STDERR_FILENO) == 1) {}
  ~ProgressBar() {
    // Ends the redrawn line so later output starts on a new one; a bar that never drew leaves no
    // blank line.
    if (shown_ && drawn_) std::cerr << std::endl;
  }

  void update(curl_off_t done, curl_off_t total) {
    // Nothing to show until the answer has begun.
    if (!shown_ || (done == 0 && total == 0) || (done == last_ && total == total_)) return;
    // libcurl reports progress even when no bytes have moved, so the last pair is kept to skip
    // identical redraws.
    last_ = done;
    total_ = total;
    drawn_ = true;
    std::string line = "\r" + label_ + ": ";
    if (total > 0) {
      // Capped at 1 because `20 - filled` is unsigned and would wrap to a huge length if more
      // arrived than announced. With 5 of 20 bytes done, part is 0.25, giving 25%, five marks and
      // fifteen blanks.
      const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
      const auto filled = static_cast<std::size_t>(part * 20);
      char percent[8];
      std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
      line += std::string(percent) + "|" + std::string(filled, '#') + std::string(20 - filled, ' ') + "| " +
              scaled(static_cast<double>(done)) + "/" + scaled(static_cast<double>(total));
    } else {
      // libcurl gives a total of zero when the server announces no length, so only the amount
      // received can be shown.
      line += scaled(static_cast<double>(done));
    }
    std::cerr << line << std::flush;
  }

 private:
  std::string label_;
  bool shown_;
  bool drawn_ = false;
  // No byte count is -1, so the first update is never taken for a repeat.
  curl_off_t last_ = -1, total_ = -1;
};

struct Transfer {
  std::function<bool(const char*, std::size_t)> sink;
  std::function<void(curl_off_t, curl_off_t)> progress;
  // Refuses an answer that says it is larger than this, before its body (0: no bound).
  std::uintmax_t max_bytes = 0;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl takes a count other than the one it delivered as a write error, so returning zero
  // turns a refusal by the sink into a failed transfer.
  return t->sink(data, size * count) ? size * count : 0;
}

// libcurl passes the total before the current amount, while the Transfer callback takes them the
// other way round. A non-zero return would abort the transfer.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->progress) t->progress(now, total);
  return 0;
}

// An answer over the bound its transfer sets.
struct TooLarge {};

// GETs `url` through libcurl, following redirects only within the URL's own scheme, so an
// https address never ends up served in the clear. Returns the final HTTP status.
long curl_get(const std::string& url, Transfer& transfer) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) throw UpgradeError("Unable to start the HTTP client.");
  const auto parsed = aws::parse_url(url);
  if (!parsed) throw UpgradeError("Not a download address: " + url);
  // A checksum fetched in the clear from the same host as the archive proves nothing, so
  // releases come over verified TLS; only a host on this machine may speak plain HTTP.
  const bool loopback = parsed->host == "127.0.0.1" || parsed->host == "localhost" || parsed->host == "::1";
  if (parsed->scheme != "https" && !loopback) {
    throw UpgradeError("Releases are only downloaded over HTTPS; refusing " + url);
  }
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw UpgradeError("Unable to start the HTTP client.");
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, parsed->scheme.c_str());
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, parsed->scheme.c_str());
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled download fails instead of holding the terminal forever.
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "zelko-upgrade");
  const std::string ca_bundle = aws::ca_bundle_from_environment();
  if (!ca_bundle.empty()) curl_easy_setopt(h.get(), CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &transfer);
  if (transfer.max_bytes > 0) {
    curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
  }
  const CURLcode rc = curl_easy_perform(h.get());
  if (rc == CURLE_FILESIZE_EXCEEDED) throw TooLarge();
  if (rc != CURLE_OK) {
    throw UpgradeError("Unable to download " + url + ": " +
                       (errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc))));
  }
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A relative path made only of ordinary names, or none.
std::optional<fs::path> safe_relative(const std::string& name) {
  // Backslashes and colons are refused on every platform, because Windows reads them as separators
  // and drive marks.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos) {
    return std::nullopt;
  }
  fs::path out;
  // "zelko/./bin/" becomes "zelko/bin": the dot and the empty part after the last slash are
  // dropped. "a/../b" is refused outright, although it would end up inside the folder.
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  // Names such as "./" leave nothing after the dots are dropped.
  if (out.empty()) return std::nullopt;
  return out;
}

// Closes the archive without writing anything back, as it is only read here.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
// Closes the descriptor on every way out of the scope. A copy would close it a second time, so
// keep it a single local object.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// True when `signature` is an Ed25519 signature of `message` by the PEM public key.
bool signed_by(const std::string& public_key_pem, std::string_view message, std::string_view signature) {
  // The BIO reads straight from the string's memory, so the key text must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  // An unreadable key and a key of another type say nothing about the signature, so they throw
  // instead of returning false.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    ERR_clear_error();
    throw UpgradeError("The release signing key built into this zelko is not an Ed25519 public key, so no release "
                       "can be verified. Nothing was installed.");
  }
  // The signature is raw bytes: a file with an added newline has 65 and is refused.
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message itself, with no separate digest.
  const bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                      signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                      message.size()) == 1;
  // OpenSSL queues errors per thread; leftovers could be mistaken for the failure of a later,
  // unrelated OpenSSL call.
  ERR_clear_error();
  return valid;
}

// libzip is opened on first use: without it a release could be downloaded but never
// unpacked, so its absence is found before anything is fetched.
void require_libzip() {
  try {
    (void)zip_libzip_version();
  } catch (const LibraryUnavailable& e) {
    throw UpgradeImpossible(std::string("Upgrading zelko needs libzip (Debian: libzip4). ") + e.what());
  }
}

// Called before the download begins and again by verify_release, which can also be called on its
// own. A key made only of whitespace counts as none.
void require_release_key(const std::string& version, const std::string& release_key) {
  if (trim(release_key).empty()) {
    throw UpgradeError("This build of zelko has no release signing key, so it cannot verify release " + version +
                       ". Nothing was installed; install it as described at " + std::string(INSTALL_URL) + ".");
  }
}

// A file that is removed when it goes out of scope, unless kept.
struct Discarded {
  fs::path path;
  bool keep = false;
  ~Discarded() {
    // The destructor may run while another exception is unwinding, so a failed removal must not
    // throw.
    std::error_code ignored;
    if (!keep) fs::remove(path, ignored);
  }
};

}  // namespace

// Depends on set_invoked_as having run before; without it the path comes from /proc/self/exe.
UpgradeManager::UpgradeManager() : UpgradeManager(VersionTracker::get_version(), detect_install_path()) {}

UpgradeManager::UpgradeManager(ZelkoVersionDetails details, std::optional<fs::path> install_path,
                               std::string release_key)
    : details_(std::move(details)), install_path_(std::move(install_path)), release_key_(std::move(release_key)) {}

void UpgradeManager::set_invoked_as(std::string argv0) { invoked_as() = std::move(argv0); }

std::optional<fs::path> UpgradeManager::detect_install_path() {
  const std::string& argv0 = invoked_as();
  fs::path path;
  std::error_code ec;
  // A slash means the program was started by path, so PATH played no part. If that file does not
  // exist, the result is none; the fallback to the running program's file is not tried.
  if (argv0.find('/') != std::string::npos) {
    path = fs::absolute(argv0, ec);
  } else if (!argv0.empty()) {
    // Started by name: the first match on PATH, as the shell found it.
    const char* search = std::getenv("PATH");
    std::string dirs = search != nullptr ? search : "";
    for (std::size_t start = 0; start <= dirs.size();) {
      // The min turns "no colon found" into the end of the string, so the last entry is handled
      // like the others. For "a:b" the ranges are 0 to 1 and 2 to 3, then start becomes 4 and the
      // loop ends. Empty entries are skipped.
      const auto end = std::min(dirs.find(':', start), dirs.size());
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / argv0;
      if (end > start && access(candidate.c_str(), X_OK) == 0) {
        path = fs::absolute(candidate, ec);
        break;
      }
      start = end + 1;
    }
  }
  // Reached when argv[0] is empty or was not found on PATH. Where /proc does not exist the path
  // stays empty and the result is none.
  if (path.empty()) path = fs::read_symlink("/proc/self/exe", ec);
  if (path.empty()) return std::nullopt;
  if (Utils::is_windows() && path.extension() != ".exe") path += ".exe";
  if (!fs::exists(path, ec)) return std::nullopt;
  // Tidies the text of the path without following links. Resolving them would make an upgrade
  // replace the link's target instead of the link.
  return path.lexically_normal();
}

bool UpgradeManager::is_brew_install() const {
  if (!install_path_) return false;
  if (install_path_->string().find("Cellar") != std::string::npos) return true;
  // Homebrew links its programs into bin/ from its Cellar.
  std::error_code ec;
  // If the path cannot be resolved, canonical returns an empty path and the answer is false.
  return fs::canonical(*install_path_, ec).string().find("Cellar") != std::string::npos;
}

bool UpgradeManager::is_package_manager_launcher(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A short file leaves fewer than 4096 bytes. A file that cannot be opened leaves none, and the
  // empty head then fails the "#!" test.
  head.resize(static_cast<std::size_t>(in.gcount()));
  // The program itself is a binary; a launcher is a short script pip writes, recognisable by
  // the line that strips "-script.pyw" from its own name.
  if (head.find('\0') != std::string::npos || head.rfind("#!", 0) != 0) return false;
  // The backslash is part of the text searched for, since the launcher holds the name inside a
  // regular expression.
  return head.find("-script\\.pyw") != std::string::npos;
}

bool UpgradeManager::is_package_manager_install() const {
  return install_path_ && is_package_manager_launcher(*install_path_);
}

std::string UpgradeManager::archive_url(const std::string& version, const std::string& platform) {
  return obs::releases_base_url() + "/releases/cli/" + version + "/" + platform + "/zelko.zip";
}

std::string UpgradeManager::published_digest(const std::string& checksum_file) {
  const std::string_view text = trim(checksum_file);
  // Takes the first word, so a file name after the digest is ignored; with no whitespace the whole
  // text is used. Lower-casing must come first, because the check below accepts only lower-case
  // hex digits.
  const std::string digest = to_lower(text.substr(0, text.find_first_of(" \t\r\n")));
  const bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) throw UpgradeError("The published checksum of the release could not be read.");
  return digest;
}

std::string UpgradeManager::signed_message(const std::string& version, const std::string& platform,
                                           std::string_view archive) {
  std::string message = "zelko " + version + " " + platform + "\n";
  message.append(archive);
  return message;
}

namespace {

// `archive` proven as verify_release proves it, where `message` is its signed message.
void check_release(const std::string& version, std::string_view archive, std::string_view message,
                   const std::string& checksum_file, std::string_view signature, const std::string& release_key) {
  require_release_key(version, release_key);
  if (aws::sha256_hex(archive) != UpgradeManager::published_digest(checksum_file)) {
    throw UpgradeError("The downloaded release of zelko " + version +
                       " does not match its published checksum. Nothing was installed.");
  }
  // The checksum only catches damage: whoever serves the archive serves the checksum too.
  if (!signed_by(release_key, message, signature)) {
    throw UpgradeError("The downloaded release of zelko " + version +
                       " is not signed with the zelko release key. Nothing was installed.");
  }
}

// A downloaded archive mapped read-only right behind its signed message's first line, so the
// whole message is one run of memory without the archive being copied into the heap: Ed25519
// signs the message as a whole, and an archive may be as large as MAX_RELEASE_BYTES.
class MappedRelease {
 public:
  MappedRelease(const fs::path& file, const std::string& heading) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    page_ = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    if (heading.size() > page_) throw UpgradeError("The release's version is too long to check. Nothing was installed.");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw UpgradeError("Unable to read " + file.string() + ": " + std::strerror(errno));
    FileCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw UpgradeError("Unable to read " + file.string());
    size_ = static_cast<std::size_t>(st.st_size);
    length_ = page_ + size_;
    void* base = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw UpgradeError("Unable to map " + file.string() + ": " + std::strerror(errno));
    base_ = static_cast<char*>(base);
    if (size_ > 0 &&
        ::mmap(base_ + page_, size_, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
      const int error = errno;
      ::munmap(base_, length_);
      throw UpgradeError("Unable to map " + file.string() + ": " + std::strerror(error));
    }
    heading_ = heading.size();
    std::memcpy(base_ + page_ - heading_, heading.data(), heading_);
  }
  ~MappedRelease() { ::munmap(base_, length_); }
  MappedRelease(const MappedRelease&) = delete;
  MappedRelease& operator=(const MappedRelease&) = delete;

  std::string_view archive() const { return {base_ + page_, size_}; }
  std::string_view message() const { return {base_ + page_ - heading_, heading_ + size_}; }

 private:
  char* base_ = nullptr;
  std::size_t page_ = 0, size_ = 0, length_ = 0, heading_ = 0;
};

}  // namespace

void UpgradeManager::verify_release(const std::string& version, const std::string& platform, std::string_view archive,
                                    const std::string& checksum_file, std::string_view signature,
                                    const std::string& release_key) {
  check_release(version, archive, signed_message(version, platform, archive), checksum_file, signature,
                release_key);
}

void UpgradeManager::download_with_progress(const std::string& url, const fs::path& path,
                                            std::uintmax_t max_bytes) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw UpgradeError("Unable to write " + path.string());
  ProgressBar bar("Downloading");
  // Written as it arrives: a release need not fit in memory. An answer without a length that
  // runs on past the bound is cut off there.
  std::uintmax_t received = 0;
  bool too_large = false;
  Transfer transfer{[&](const char* data, std::size_t n) {
                      received += n;
                      if (received > max_bytes) {
                        too_large = true;
                        return false;
                      }
                      out.write(data, static_cast<std::streamsize>(n));
                      return static_cast<bool>(out);
                    },
                    [&bar](curl_off_t done, curl_off_t total) { bar.update(done, total); }, max_bytes};
  const auto refuse = [&] {
    return UpgradeError("The release archive at " + url + " is larger than " + std::to_string(max_bytes >> 20) + " MiB" +
                        ", far more than any zelko release; it was not downloaded further. Nothing was installed.");
  };
  long status = 0;
  try {
    status = curl_get(url, transfer);
  } catch (const TooLarge&) {
    throw refuse();
  } catch (const UpgradeError&) {
    if (too_large) throw refuse();
    throw;
  }
  out.close();
  if (status != 200) throw UpgradeError("Unable to download " + url + ": HTTP status " + std::to_string(status));
  if (!out) throw UpgradeError("Unable to write " + path.string());
}

std::string UpgradeManager::fetch_small(const std::string& url, const std::string& what) const {
  std::string body;
  Transfer transfer{[&body](const char* data, std::size_t n) {
                      body.append(data, n);
                      // Exactly 65536 bytes still pass. One more aborts the transfer, which
                      // surfaces as a download error from curl_get and not as the status message
                      // below.
                      return body.size() <= 65536;  // a checksum or signature, not a download
                    },
                    nullptr};
  const long status = curl_get(url, transfer);
  if (status != 200) {
    throw UpgradeError("No " + what + " is published at " + url + " (HTTP status " + std::to_string(status) +
                       "). Nothing was installed.");
  }
  return body;
}

void UpgradeManager::unpack(const fs::path& archive, const fs::path& dir, std::uintmax_t max_bytes) {
  std::uintmax_t unpacked = 0;
  int error = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks, so a malformed archive is refused
  // before any entry is unpacked.
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) throw UpgradeError("The release archive could not be opened (libzip error " + std::to_string(error) + ").");
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
    // An unreadable name becomes empty, which safe_relative refuses. The later name.back() relies
    // on that, as it needs at least one character.
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto relative = safe_relative(name);
    if (!relative) throw UpgradeError("The release archive holds an entry outside its folder: " + name);
    const fs::path target = dir / *relative;

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0644;
    if (zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // Archives made on Unix keep the file mode in the upper 16 bits. Stored 0777 becomes 0755
      // and 0666 becomes 0644; a read-only 0444 gains owner write and also becomes 0644. Entries
      // from other systems keep the 0644 set above.
      const auto unix_mode = static_cast<mode_t>(attributes >> 16);
      if (S_ISLNK(unix_mode)) throw UpgradeError("The release archive holds a link: " + name);
      // Permission bits only, never set-id bits or write access for others.
      if ((unix_mode & 0777) != 0) mode = (unix_mode & 0755) | 0600;
    }
    std::error_code ec;
    // A trailing slash marks a directory entry, which has no content to write.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) throw UpgradeError("Unable to unpack " + name + ": " + ec.message());
      continue;
    }
    // An archive need not list a directory before the files in it.
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw UpgradeError("Unable to unpack " + name + ": " + ec.message());

    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) throw UpgradeError("Unable to read " + name + " from the release archive.");
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and
    // O_NOFOLLOW refuses a link in the file's place.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw UpgradeError("Unable to unpack " + name + ": " + std::strerror(errno));
    const FileCloser closer{fd};
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t got; (got = zip_fread(entry.get(), buffer.data(), buffer.size())) != 0;) {
      if (got < 0) throw UpgradeError("The release archive is damaged at " + name + ".");
      // Counted as written, not as the archive declares: a damaged or hostile archive could
      // otherwise fill the disk.
      unpacked += static_cast<std::uintmax_t>(got);
      // The count runs across all entries and is tested before the chunk is written. With a limit
      // of 100, a chunk of 60 is written; a following one of 50 makes 110 and throws, leaving 60
      // on disk.
      if (unpacked > max_bytes) {
        throw UpgradeError("The release archive unpacks to more than " + std::to_string(max_bytes) +
                           " bytes. Nothing was installed.");
      }
      for (zip_int64_t written = 0; written < got;) {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, buffer.data() + written, static_cast<std::size_t>(got - written));
        if (n < 0) throw UpgradeError("Unable to unpack " + name + ": " + std::strerror(errno));
        written += n;
      }
    }
  }
}

void UpgradeManager::switch_to(const fs::path& install_path, const fs::path& program) {
  fs::path old = install_path;
  old += ".OLD";
  std::error_code ec;
  // A missing file is no error here. The old copy has to go first, because neither copying a link
  // nor making a hard link replaces an existing file.
  fs::remove(old, ec);
  if (ec) throw UpgradeError("Unable to remove " + old.string() + ": " + ec.message());

  // The link is made beside the program and renamed over it, so the path always names a
  // working program: the old one or the new one.
  fs::path staged = install_path;
  // The random suffix keeps the name clear of links left by an interrupted upgrade. Staying in the
  // same directory keeps the rename within one file system.
  staged += ".new-" + new_uuid4().substr(0, 8);
  fs::create_symlink(program, staged, ec);
  if (ec) throw UpgradeError("Unable to install at " + install_path.string() + ": " + ec.message());
  // Does not follow links, so a link whose target has gone still counts as present and is kept.
  // With nothing at the path, the backup is skipped.
  const fs::file_status current = fs::symlink_status(install_path, ec);
  if (fs::exists(current)) {
    if (fs::is_symlink(current)) {
      // Copies the link itself, so the .OLD name goes on pointing at the previous program.
      fs::copy_symlink(install_path, old, ec);
    } else {
      // A second name for the same file costs no copying, and the contents survive when the rename
      // takes the first name away. File systems without hard links fall back to a real copy.
      fs::create_hard_link(install_path, old, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(install_path, old, ec);
      }
    }
    if (ec) {
      fs::remove(staged);
      throw UpgradeError("Unable to keep the previous program as " + old.string() + ": " + ec.message());
    }
  }
  // Replaces the name in one step. If it fails, install_path is unchanged and only the staged link
  // is removed; the .OLD copy stays.
  fs::rename(staged, install_path, ec);
  if (ec) {
    fs::remove(staged);
    throw UpgradeError("Unable to install at " + install_path.string() + ": " + ec.message());
  }
}

void UpgradeManager::install_onedir(const fs::path& install_path, const std::string& version,
                                    const std::string& platform) const {
  // A build that cannot verify a release downloads none.
  require_release_key(version, release_key_);
  require_libzip();
  std::error_code ec;
  const fs::path home = zelko_dir();
  const fs::path archive = home / "zelko.zip";
  const std::string address_platform = to_lower(platform);
  const std::string url = archive_url(version, address_platform);

  // Until the release is proven genuine nothing is touched: the download lands beside the
  // archive under a name of its own and goes away on refusal.
  create_private_directories(home, ec);
  if (ec) throw UpgradeError("Unable to create " + home.string() + ": " + ec.message());
  Discarded download{home / ("zelko.zip.download-" + new_uuid4().substr(0, 8))};
  download_with_progress(url, download.path);
  const std::string checksum = fetch_small(url + ".sha256", "checksum");
  const std::string signature = fetch_small(url + ".sig", "signature");
  {
    const MappedRelease mapped(download.path, signed_message(version, address_platform, {}));
    check_release(version, mapped.archive(), mapped.message(), checksum, signature, release_key_);
  }

  const fs::path versions = home / "installations" / version;
  create_private_directories(versions, ec);
  if (ec) throw UpgradeError("Unable to create " + versions.string() + ": " + ec.message());
  fs::path unpack_dir;
  do {
    unpack_dir = versions / new_uuid4().substr(0, 4);
  } while (fs::exists(unpack_dir));

  // No archive left by an earlier upgrade is nothing to report.
  if (!fs::remove(archive, ec) && ec) log::error("Received error when attempting to prune install.");

  // Until the program is switched, a failure leaves no trace: neither the archive, nor a
  // partly unpacked release.
  struct Cleanup {
    const fs::path& zip;
    const fs::path& dir;
    bool done = false;
    ~Cleanup() {
      if (done) return;
      std::error_code ignored;
      fs::remove(zip, ignored);
      fs::remove_all(dir, ignored);
    }
  } cleanup{archive, unpack_dir};

  fs::rename(download.path, archive, ec);
  if (ec) throw UpgradeError("Unable to keep the release archive as " + archive.string() + ": " + ec.message());
  download.keep = true;

  create_private_directories(unpack_dir, ec);
  if (ec) throw UpgradeError("Unable to create " + unpack_dir.string() + ": " + ec.message());
  unpack(archive, unpack_dir);
  const fs::path program = unpack_dir / "zelko" / (platform == "Windows" ? "zelko.exe" : "zelko");
  if (!fs::is_regular_file(fs::symlink_status(program, ec))) {
    throw UpgradeError("The release archive of zelko " + version + " holds no zelko/zelko. Nothing was installed.");
  }
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) throw UpgradeError("Unable to make " + program.string() + " executable: " + ec.message());
  switch_to(install_path, program);
  cleanup.done = true;
}

}  // namespace zelko

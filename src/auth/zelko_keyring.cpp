/*
 * Stores secrets, keyed by service and user, in one JSON file sealed with AES-256-GCM under a key
 * that scrypt derives from a store password. Reading, setting and deleting share one path: load()
 * checks the header, unlock() finds the key, and read_entries() decrypts the list; changes go back
 * through rewrite() to write_store(). The key comes from the environment's password, the one
 * remembered in the object, a key kept in the kernel keyring, or a prompt, in that order. A change
 * holds WriterLock from before load() until the new file is written, so that it builds on the
 * latest entries.
 */
#include "auth/zelko_keyring.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "auth/kept_key.hpp"
#include "auth/private_file.hpp"
#include "auth/secret_codec.hpp"
#include "auth/sessions/prompter.hpp"
#include "auth/sessions/sign_in_error.hpp"
#include "io/input.hpp"
#include "settings/config_manager.hpp"
#include "util/exit_request.hpp"
#include "util/value_error.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace zelko {

namespace fs = std::filesystem;
using nlohmann::json;
using secrets::Base64Alphabet;

namespace {

// What the reference message must open to. Changing it makes every existing store unreadable.
constexpr std::string_view REFERENCE_TEXT = "zelko keyring reference: the password is right";
// load() refuses a salt of any other length, and kept_form() relies on the fixed length to find
// its fields.
constexpr std::size_t SALT_LEN = 16;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;
// The labels are part of the authenticated data, so changing either one makes the messages sealed
// under it fail to open.
constexpr const char* REFERENCE_LABEL = "reference";
constexpr const char* ENTRIES_LABEL = "entries";
// Derivations above this are refused: a damaged or hostile file must not exhaust memory.
constexpr std::uint64_t MAX_SCRYPT_MEMORY = std::uint64_t{1} << 30;

std::string b64(std::string_view bytes) { return secrets::base64_encode(bytes, Base64Alphabet::Standard); }

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // A failure must throw: returning the zero-filled buffer would yield a predictable salt and a
  // repeated nonce, and GCM breaks down when a nonce recurs under one key.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("The system's secure random source failed.");
  return out;
}

// Memory scrypt needs for these parameters (as OpenSSL counts it), or 0 when they are unusable.
std::uint64_t scrypt_memory(const ScryptCost& c) {
  // A power of two has a single bit set, so 16 & 15 is 0 while 12 & 11 is 8. The test for at least
  // 2 excludes 0 and 1, which would pass the bit test.
  const bool power_of_two = c.n >= 2 && (c.n & (c.n - 1)) == 0;
  if (!power_of_two || c.n > (std::uint64_t{1} << 24) || c.r < 1 || c.r > 64 || c.p < 1 || c.p > 64) return 0;
  // For n = 32768, r = 8, p = 1 this is 1024 * 32771 = 33557504 bytes, about 32 MiB. The limits
  // above keep the product far inside 64 bits.
  return 128 * c.r * (c.n + c.p + 2);
}

void cleanse(std::string& s) {
  // OPENSSL_cleanse is not optimised away as a plain fill could be. It must run before clear(),
  // which sets the size to 0 and leaves the bytes in the buffer.
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// The associated data of one message: every header field, then the message's label.
std::string header_aad(std::uint64_t n, std::uint64_t r, std::uint64_t p, const std::string& salt,
                       const char* label) {
  // Binding the header makes any edit to the cost or salt fail authentication, and the label stops
  // the two sealed messages from being swapped. The newlines keep neighbouring numbers apart: 16
  // and 8 cannot read the same as 1 and 68.
  return std::string(ZelkoKeyring::FORMAT) + '\n' + std::to_string(ZelkoKeyring::VERSION) + '\n' +
         ZelkoKeyring::SCHEME + '\n' + std::to_string(n) + '\n' + std::to_string(r) + '\n' + std::to_string(p) +
         '\n' + b64(salt) + '\n' + label;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() {
  // The unique_ptr frees the context on every way out, including the throws in seal() and
  // open_sealed().
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("OpenSSL could not allocate a cipher context.");
  return ctx;
}

// nonce | ciphertext | tag
std::string seal(const std::array<unsigned char, 32>& key, std::string_view plain, const std::string& aad) {
  // Each message gets its own nonce, since the reference and the entries are sealed under the same
  // key.
  const std::string nonce = random_bytes(NONCE_LEN);
  std::string out = nonce;
  // GCM ciphertext is as long as its plain text, so the size is known beforehand: the 46-byte
  // reference text becomes 12 + 46 + 16 = 74 bytes.
  out.resize(NONCE_LEN + plain.size() + TAG_LEN);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx ctx = new_ctx();
  int len = 0;
  int final_len = 0;
  // The order matters to OpenSSL: the nonce length is set before key and nonce, the associated
  // data (null output) goes in before the text, and the tag exists only after the final call.
  // `dst` serves as the nonce because the output begins with it.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_LEN), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), dst) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst + NONCE_LEN, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + NONCE_LEN + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LEN),
                          dst + NONCE_LEN + plain.size()) != 1)
    throw std::runtime_error("OpenSSL could not encrypt with AES-256-GCM.");
  return out;
}

// The plain text, or nothing when the message does not authenticate under `key` and `aad`.
std::optional<std::string> open_sealed(const std::array<unsigned char, 32>& key, const std::string& sealed,
                                       const std::string& aad) {
  // 28 bytes is the shortest possible message, one with empty text. Without this check the
  // subtraction below would wrap around.
  if (sealed.size() < NONCE_LEN + TAG_LEN) return std::nullopt;
  const auto* src = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t body_len = sealed.size() - NONCE_LEN - TAG_LEN;
  std::string plain(body_len, '\0');
  // OpenSSL wants a writable tag buffer.
  std::array<unsigned char, TAG_LEN> tag{};
  std::copy(src + NONCE_LEN + body_len, src + sealed.size(), tag.begin());
  CipherCtx ctx = new_ctx();
  int len = 0;
  int final_len = 0;
  // Failures here are errors of the library and throw. A message that does not authenticate shows
  // only in the final call below and is an ordinary result.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_LEN), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), src) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, src + NONCE_LEN,
                        static_cast<int>(body_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LEN), tag.data()) != 1)
    throw std::runtime_error("OpenSSL could not decrypt with AES-256-GCM.");
  // The tag is compared here, so until this succeeds `plain` holds unverified bytes that must not
  // leave the function.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) != 1) {
    cleanse(plain);
    return std::nullopt;
  }
  return plain;
}

#ifndef _WIN32
// Serialises read-modify-write cycles of several processes on one store.
class WriterLock {
 public:
  explicit WriterLock(const fs::path& store) {
    // The lock sits on a file beside the store, so it can be taken before any store exists. That
    // file stays behind after the lock is released.
    const fs::path lock_path = store.string() + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Unable to open " + lock_path.string());
    // flock() blocks until the other holder is done; a signal can interrupt the wait, in which
    // case it starts again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        // Saved first because close() may overwrite errno.
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "Unable to lock " + lock_path.string());
      }
    }
  }
  // Closing the descriptor releases the lock.
  ~WriterLock() { ::close(fd_); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int fd_ = -1;
};
#else
// Takes no lock here; the matching constructor lets callers stay the same on both platforms.
class WriterLock {
 public:
  explicit WriterLock(const fs::path&) {}
};
#endif

// An unset variable and an empty one look the same to callers: both mean that no password was
// given.
std::string env_password() {
  const char* v = std::getenv("ZELKO_KEYRING_PASSWORD");
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

// The decoded form of the file. load() hands it out only with a usable cost and a salt of SALT_LEN
// bytes; the two sealed messages are still unverified at that point.
struct ZelkoKeyring::StoreFile {
  ScryptCost cost;
  std::string salt;
  std::string reference;  // sealed
  std::string entries;    // sealed
};

ZelkoKeyring::ZelkoKeyring() : ZelkoKeyring(KeyringOptions{}) {}

ZelkoKeyring::ZelkoKeyring(KeyringOptions options) : options_(std::move(options)) {}

ZelkoKeyring::~ZelkoKeyring() { forget_password(); }

fs::path ZelkoKeyring::default_path() { return zelko_dir() / "lockbox" / "keyring"; }

fs::path ZelkoKeyring::path() const { return options_.file.empty() ? default_path() : options_.file; }

// Wipes the remembered password and the derived key before dropping them. A key held through
// kept_key is not touched.
void ZelkoKeyring::forget_password() {
  if (password_) cleanse(*password_);
  password_.reset();
  if (cached_) {
    cleanse(cached_->password);
    OPENSSL_cleanse(cached_->key.data(), cached_->key.size());
  }
  cached_.reset();
}

std::string ZelkoKeyring::read_hidden(const std::string& prompt) const {
  std::optional<std::string> line =
      options_.read_hidden ? options_.read_hidden(prompt) : Input::source().hidden_line(prompt);
  // End of input counts as cancelling, which differs from an empty line: that one is returned as
  // an empty password.
  if (!line) throw SignInError(SignInFailure::Cancelled, INPUT_ENDED_MESSAGE, SignInReport::ErrorStream);
  return std::move(*line);
}

void ZelkoKeyring::say(const std::string& line) const {
  if (options_.say) {
    options_.say(line);
  } else {
    terminal_prompter()->say(line);
  }
}

// rewrite() calls this only when knows_password() holds, so there it returns without a prompt.
std::string ZelkoKeyring::existing_password() {
  if (std::string env = env_password(); !env.empty()) return env;
  if (password_) return *password_;
  say(UNLOCK_HINT);
  password_ = read_hidden(UNLOCK_PROMPT);
  return *password_;
}

// Asks until two entries match and are not blank. A password from the environment is taken as it
// is, without confirmation, and is not copied into `password_`.
std::string ZelkoKeyring::new_password() {
  if (std::string env = env_password(); !env.empty()) return env;
  for (;;) {
    std::string first = read_hidden(NEW_PASSWORD_PROMPT);
    if (first.empty()) {
      say(BLANK_PASSWORD_MESSAGE);
      continue;
    }
    std::string second = read_hidden(CONFIRM_PASSWORD_PROMPT);
    if (first != second) {
      cleanse(first);
      cleanse(second);
      say(MISMATCH_MESSAGE);
      continue;
    }
    cleanse(second);
    // Remembered so that later calls on this object can unlock the new store without asking.
    password_ = first;
    return first;
  }
}

std::optional<ZelkoKeyring::StoreFile> ZelkoKeyring::load() const {
  const fs::path where = path();
  std::optional<std::string> text;
  try {
    text = secrets::read_file_if_exists(where);
  } catch (const secrets::NotAFileError& e) {
    throw KeyringFileError(std::string(e.what()) + ". Move it out of the way, then run zelko again.");
  } catch (const std::system_error& e) {
    throw KeyringFileError("Unable to read the encrypted keyring " + where.string() + ": " + e.code().message() +
                           ". Make it readable for you, then run zelko again.");
  }
  // Only a missing file means that there is no store yet. An existing but empty file fails to
  // parse below and is reported as damaged, so it is not silently replaced.
  if (!text) return std::nullopt;
  const std::string damaged = "The encrypted keyring " + where.string() + " is damaged; move it away to start a new one.";
  json doc;
  try {
    doc = json::parse(*text);
  } catch (const json::exception&) {
    throw KeyringFileError(damaged);
  }
  try {
    // A "format" that is not a string makes value() throw a json exception, which ends in the same
    // message through the handler below.
    if (!doc.is_object() || doc.value("format", "") != FORMAT) throw KeyringFileError(damaged);
    const int version = doc.at("version").get<int>();
    const std::string scheme = doc.at("scheme").get<std::string>();
    if (version != VERSION || scheme != SCHEME)
      throw KeyringFileError("The encrypted keyring " + where.string() + " uses format version " +
                             std::to_string(version) + " (" + scheme + "), which this zelko cannot read.");
    StoreFile file;
    const json& kdf = doc.at("kdf");
    file.cost.n = kdf.at("n").get<std::uint64_t>();
    file.cost.r = kdf.at("r").get<std::uint64_t>();
    file.cost.p = kdf.at("p").get<std::uint64_t>();
    const std::uint64_t memory = scrypt_memory(file.cost);
    // Checked before any derivation, because these numbers come from the file and are not
    // authenticated until a key has been derived with them.
    if (memory == 0 || memory > MAX_SCRYPT_MEMORY) throw KeyringFileError(damaged);
    file.salt = secrets::base64_decode(kdf.at("salt").get<std::string>(), Base64Alphabet::Standard);
    file.reference = secrets::base64_decode(doc.at("reference").get<std::string>(), Base64Alphabet::Standard);
    file.entries = secrets::base64_decode(doc.at("entries").get<std::string>(), Base64Alphabet::Standard);
    if (file.salt.size() != SALT_LEN) throw KeyringFileError(damaged);
    return file;
  } catch (const json::exception&) {
    throw KeyringFileError(damaged);
  } catch (const ValueError&) {
    throw KeyringFileError(damaged);
  }
}

ZelkoKeyring::Key ZelkoKeyring::derive_cached(const std::string& password, const std::string& salt,
                                              const ScryptCost& cost) {
  // scrypt is slow by design, so the last result is reused when all of its inputs match. After
  // save() the cache already holds the key for the new salt, and the next unlock() with that
  // password costs nothing.
  if (cached_ && cached_->password == password && cached_->salt == salt && cached_->n == cost.n &&
      cached_->r == cost.r && cached_->p == cost.p)
    return cached_->key;
  const std::uint64_t memory = scrypt_memory(cost);
  if (memory == 0) throw ValueError("The scrypt cost must have N a power of two and r, p between 1 and 64.");
  Key key{};
  // The limit passed to OpenSSL is the computed need plus 1 MiB of headroom; a limit below its
  // need would make the derivation fail.
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), cost.n, cost.r, cost.p, memory + (std::uint64_t{1} << 20), key.data(),
                     key.size()) != 1)
    throw std::runtime_error("OpenSSL could not derive the keyring key with scrypt.");
  // Wiped before the assignment below replaces the cached entry, as the old password's bytes could
  // otherwise linger in memory.
  if (cached_) cleanse(cached_->password);
  cached_ = CachedKey{password, salt, cost.n, cost.r, cost.p, key};
  return key;
}

// Tells whether the key fits without touching the entries, which lets unlock() report a wrong
// password and read_entries() report damage. A changed header fails here too, since it is part of
// the associated data.
bool ZelkoKeyring::opens(const StoreFile& file, const Key& key) const {
  const std::optional<std::string> reference =
      open_sealed(key, file.reference, header_aad(file.cost.n, file.cost.r, file.cost.p, file.salt, REFERENCE_LABEL));
  return reference && *reference == REFERENCE_TEXT;
}

bool ZelkoKeyring::knows_password() const { return !env_password().empty() || password_.has_value(); }

ZelkoKeyring::Key ZelkoKeyring::unlock(const StoreFile& file) {
  if (std::string env = env_password(); !env.empty()) {
    const Key key = derive_cached(env, file.salt, file.cost);
    cleanse(env);
    // A wrong password from the environment fails at once: asking again would not change the
    // variable.
    if (!opens(file, key)) {
      forget_password();
      throw IncorrectPasswordError(std::string(WRONG_PASSWORD_MESSAGE) +
                                   " ZELKO_KEYRING_PASSWORD holds another password: correct it, or unset it to be "
                                   "asked for the password.");
    }
    keep_unlocked(file.salt, file.cost, key);
    return key;
  }
  // The remembered password may no longer fit, for instance after the store was replaced. It is
  // then dropped and the user is asked; the kept key is consulted only when no password was
  // remembered.
  if (password_) {
    const Key key = derive_cached(*password_, file.salt, file.cost);
    if (opens(file, key)) return key;
    forget_password();
  } else if (std::optional<Key> kept = kept_key(file)) {
    // `password_` stays unset on this path, so a later rewrite() has no password to derive from
    // and must reuse this key.
    return *kept;
  }
  for (int attempt = 1;; ++attempt) {
    if (attempt == 1) say(UNLOCK_HINT);
    std::string password = read_hidden(UNLOCK_PROMPT);
    const Key key = derive_cached(password, file.salt, file.cost);
    if (opens(file, key)) {
      password_ = std::move(password);
      keep_unlocked(file.salt, file.cost, key);
      return key;
    }
    cleanse(password);
    // Also drops the key that derive_cached() has just stored for the wrong password.
    forget_password();
    if (attempt == UNLOCK_ATTEMPTS) {
      throw IncorrectPasswordError(std::string(WRONG_PASSWORD_MESSAGE) + " It was asked for " +
                                   std::to_string(UNLOCK_ATTEMPTS) + " times; run zelko again to try once more.");
    }
    say(WRONG_PASSWORD_MESSAGE);
  }
}

std::chrono::seconds ZelkoKeyring::keep_time() const {
  // Read once per object, so a later change to the setting is not seen by this one.
  if (!keep_time_) keep_time_ = read_keep_time();
  return *keep_time_;
}

std::chrono::seconds ZelkoKeyring::read_keep_time() const {
  double minutes = 0;
  if (options_.keep_minutes) {
    minutes = *options_.keep_minutes;
  } else {
    const fs::path settings = config_override_file_path();
    std::error_code ec;
    // Without a settings file the feature is off: zero seconds means that no key is kept or looked
    // up.
    if (!fs::is_regular_file(settings, ec)) return std::chrono::seconds(0);
    std::optional<std::string> text;
    try {
      text = ConfigManager(settings).get_property(Config::Section::Zelko::KEYRING_KEEP_MINUTES);
    } catch (const std::exception& e) {
      log::warn("The setting {} could not be read: {}", settings.string(), e.what());
      return std::chrono::seconds(0);
    }
    if (!text || trim(*text).empty()) return std::chrono::seconds(0);
    const std::string value(trim(*text));
    char* end = nullptr;
    minutes = std::strtod(value.c_str(), &end);
    // The whole text must be a finite number that is not negative: "5m" stops at the "m" and is
    // refused, as are "inf" and "-1".
    if (end == value.c_str() || *end != '\0' || !std::isfinite(minutes) || minutes < 0) {
      say("The setting keyring_keep_minutes = " + value + " in " + settings.string() +
          " is not a number of minutes; the keyring is not kept unlocked.");
      return std::chrono::seconds(0);
    }
  }
  // Written as a negation so that NaN, which can come in through the options, also counts as off.
  if (!(minutes > 0)) return std::chrono::seconds(0);
  minutes = std::min(minutes, MAX_KEEP_MINUTES);
  // Rounds up to whole seconds and to at least one: 2.5 minutes give 150, and 0.001 minutes give 1
  // rather than 0, which would mean off. The cap above comes first to bound the conversion.
  return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(minutes * 60))));
}

std::string ZelkoKeyring::kept_description() const {
  std::error_code ec;
  // Resolving links and ".." gives one store the same description however its path is spelled.
  // When that fails, the path is used as given.
  const fs::path where = fs::weakly_canonical(path(), ec);
  return "zelko-keyring:" + (ec ? path() : where).string();
}

namespace {

// What is kept: salt | n | r | p (8 bytes each, little-endian) | key.
std::string kept_form(const std::string& salt, const ScryptCost& cost, const std::array<unsigned char, 32>& key) {
  // The form has 16 + 24 + 32 = 72 bytes. A cost of n = 32768 (0x8000) is written as 00 80
  // followed by six zero bytes.
  std::string out = salt;
  for (std::uint64_t v : {cost.n, cost.r, cost.p}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  return out;
}

}  // namespace

std::optional<ZelkoKeyring::Key> ZelkoKeyring::kept_key(const StoreFile& file) const {
  if (keep_time().count() == 0) return std::nullopt;
  std::optional<std::string> kept = kept_key::read(kept_description());
  if (!kept) return std::nullopt;
  Key key{};
  std::optional<Key> found;
  // The length is checked first, so that the key can be copied from the end of the text.
  if (kept->size() == SALT_LEN + 24 + key.size()) {
    std::copy(kept->end() - static_cast<std::ptrdiff_t>(key.size()), kept->end(), key.begin());
    // Rebuilding the form from the file's own salt and cost shows whether the kept key belongs to
    // this store; opens() then proves it against the reference message.
    if (kept_form(file.salt, file.cost, key) == *kept && opens(file, key)) found = key;
  }
  cleanse(*kept);
  OPENSSL_cleanse(key.data(), key.size());
  // Kept for another store file (a new password, a store started anew): of no more use.
  if (!found) kept_key::forget(kept_description());
  return found;
}

void ZelkoKeyring::keep_unlocked(const std::string& salt, const ScryptCost& cost, const Key& key) const {
  const std::chrono::seconds lifetime = keep_time();
  if (lifetime.count() == 0) return;
  std::string form = kept_form(salt, cost, key);
  // Failing to keep the key is only logged: the store is already unlocked, and the cost is another
  // prompt later.
  if (!kept_key::keep(kept_description(), form, lifetime)) {
    log::warn("The unlocked keyring could not be kept in the kernel keyring; the password will be asked again.");
  }
  cleanse(form);
}

ZelkoKeyring::Entries ZelkoKeyring::read_entries(const StoreFile& file, const Key& key) const {
  std::optional<std::string> plain =
      open_sealed(key, file.entries, header_aad(file.cost.n, file.cost.r, file.cost.p, file.salt, ENTRIES_LABEL));
  const std::string damaged = "The encrypted keyring " + path().string() + " is damaged; move it away to start a new one.";
  // unlock() has already shown that the key fits, so a failure here points to the entries
  // themselves.
  if (!plain) throw KeyringFileError(damaged);
  Entries entries;
  try {
    const json list = json::parse(*plain);
    cleanse(*plain);
    for (const json& e : list) {
      std::string secret = secrets::base64_decode(e.at("secret").get<std::string>(), Base64Alphabet::Standard);
      // The map receives a copy, which is why the local secret is wiped afterwards. If a service
      // and user pair appears twice, the later one wins.
      entries[{secrets::base64_decode(e.at("service").get<std::string>(), Base64Alphabet::Standard),
               secrets::base64_decode(e.at("user").get<std::string>(), Base64Alphabet::Standard)}] = secret;
      cleanse(secret);
    }
  } catch (const json::exception&) {
    throw KeyringFileError(damaged);
  } catch (const ValueError&) {
    throw KeyringFileError(damaged);
  }
  return entries;
}

// Starts from a fresh salt and the cost in the options, so a changed cost takes effect here. The
// new key must be kept again, because kept_key() rejects a form with the old salt.
void ZelkoKeyring::save(const Entries& entries, const std::string& password) {
  const ScryptCost cost = options_.cost;
  const std::string salt = random_bytes(SALT_LEN);
  const Key key = derive_cached(password, salt, cost);
  write_store(entries, salt, cost, key);
  keep_unlocked(salt, cost, key);
}

// Salt and cost must stay those of the file, since the key was derived from them. A key kept
// earlier therefore still matches, and seal() still draws new nonces.
void ZelkoKeyring::save_with_key(const Entries& entries, const StoreFile& file, const Key& key) {
  write_store(entries, file.salt, file.cost, key);
}

// With a password at hand the store gets a new salt and key; when it was opened with a kept key,
// only the contents change.
void ZelkoKeyring::rewrite(const Entries& entries, const StoreFile& file, const Key& key) {
  if (knows_password()) {
    std::string store_password = existing_password();
    save(entries, store_password);
    cleanse(store_password);
  } else {
    save_with_key(entries, file, key);
  }
}

void ZelkoKeyring::write_store(const Entries& entries, const std::string& salt, const ScryptCost& cost,
                               const Key& key) {
  json list = json::array();
  // Base64 lets names and secrets hold any bytes, whereas JSON text must be valid UTF-8.
  for (const auto& [name, secret] : entries)
    list.push_back({{"service", b64(name.first)}, {"user", b64(name.second)}, {"secret", b64(secret)}});
  std::string plain = list.dump();
  // Only after dump(), which still needs these strings. Base64 hides nothing, so the encoded
  // secrets are wiped as well.
  for (auto& e : list) cleanse(e["secret"].get_ref<std::string&>());

  json doc = {
      {"format", FORMAT},
      {"version", VERSION},
      {"scheme", SCHEME},
      {"kdf", {{"n", cost.n}, {"r", cost.r}, {"p", cost.p}, {"salt", b64(salt)}}},
      {"reference", b64(seal(key, REFERENCE_TEXT, header_aad(cost.n, cost.r, cost.p, salt, REFERENCE_LABEL)))},
      {"entries", b64(seal(key, plain, header_aad(cost.n, cost.r, cost.p, salt, ENTRIES_LABEL)))},
  };
  cleanse(plain);
  secrets::replace_private_file(path(), doc.dump(2) + "\n");
}

std::optional<std::string> ZelkoKeyring::get_password(const std::string& service, const std::string& user) {
  // Held during prompts too, so a second thread waits and then finds the password remembered.
  std::lock_guard lock(mutex_);
  const std::optional<StoreFile> file = load();
  // A missing store gives nothing without asking for a password, the same result as an unknown
  // entry.
  if (!file) return std::nullopt;
  Key key = unlock(*file);
  Entries entries = read_entries(*file, key);
  OPENSSL_cleanse(key.data(), key.size());
  std::optional<std::string> found;
  // Copied out before the loop below wipes every secret in the map.
  if (auto it = entries.find({service, user}); it != entries.end()) found = it->second;
  for (auto& [name, secret] : entries) cleanse(secret);
  return found;
}

void ZelkoKeyring::set_password(const std::string& service, const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex_);
  // Must come before the lock, whose file lives in this directory.
  ensure_private_directories(path().parent_path());
  WriterLock writer(path());
  Entries entries;
  std::string store_password;
  // Loaded under the lock: entries read earlier could miss another process's change, and writing
  // them back would undo it.
  if (const std::optional<StoreFile> file = load()) {
    Key key = unlock(*file);
    entries = read_entries(*file, key);
    entries[{service, user}] = password;
    rewrite(entries, *file, key);
    OPENSSL_cleanse(key.data(), key.size());
  } else {
    // Asked for only once load() has found no store, so an existing one keeps its password.
    store_password = new_password();
    log::debug("Starting a new encrypted keyring at {}", path().string());
    entries[{service, user}] = password;
    save(entries, store_password);
    cleanse(store_password);
  }
  for (auto& [name, secret] : entries) cleanse(secret);
}

bool ZelkoKeyring::delete_password(const std::string& service, const std::string& user) {
  std::lock_guard lock(mutex_);
  // Checked before locking, so that deleting from a store that does not exist creates no lock
  // file. load() looks again, as the store may vanish while waiting.
  if (!fs::exists(path())) return false;
  WriterLock writer(path());
  const std::optional<StoreFile> file = load();
  if (!file) return false;
  Key key = unlock(*file);
  Entries entries = read_entries(*file, key);
  const bool removed = entries.erase({service, user}) > 0;
  // Nothing is written when the entry was not there, which also spares a new derivation.
  if (removed) rewrite(entries, *file, key);
  OPENSSL_cleanse(key.data(), key.size());
  for (auto& [name, secret] : entries) cleanse(secret);
  return removed;
}

}  // namespace zelko

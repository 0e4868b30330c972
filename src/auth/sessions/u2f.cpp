/*
 * Signs second-factor challenges with a security key through libfido2, for both U2F and WebAuthn.
 * Each path initialises the library, opens the devices it can find and asks them in turn until one
 * signs; no signature gives an empty result. Per-device functions report an outcome, and the loops
 * above them decide whether to go on. The two standard() functions hand these paths to callers,
 * and a libfido2 that can't be loaded becomes a SignInError.
 */
#include "auth/sessions/u2f.hpp"

#include "auth/sessions/prompter.hpp"
#include "auth/sessions/sign_in_error.hpp"

#include <fido.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/lazy_library.hpp"
#include "util/exit_request.hpp"
#include "util/log.hpp"

namespace zelko {

namespace {

constexpr std::size_t MAX_DEVICES = 64;
constexpr std::size_t REPORT_LEN = 64;

// ---- a device behind a Unix socket: each HID report travels as it is ----

struct SocketDevice {
  int fd = -1;
};

void* socket_open(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating null, so a path as long as the array is refused; this
  // check is what keeps the strcpy below within bounds.
  if (std::strlen(path) >= sizeof(addr.sun_path)) {
    ::close(fd);
    return nullptr;
  }
  std::strcpy(addr.sun_path, path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return new SocketDevice{fd};
}

void socket_close(void* handle) {
  auto* device = static_cast<SocketDevice*>(handle);
  if (device == nullptr) return;
  ::close(device->fd);
  delete device;
}

int socket_read(void* handle, unsigned char* buf, size_t len, int ms) {
  auto* device = static_cast<SocketDevice*>(handle);
  std::size_t got = 0;
  // A stream may deliver a report in pieces, for example 40 bytes and then 24 of 64, so reading
  // goes on until len bytes are there. The timeout applies to each wait, not to the whole read,
  // and a negative one, meaning no limit, becomes 30 seconds. A timeout, an error or a closed peer
  // gives -1.
  while (got < len) {
    pollfd p{device->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, ms < 0 ? 30'000 : ms);
    if (ready <= 0) return -1;
    const ssize_t n = ::recv(device->fd, buf + got, len - got, 0);
    if (n <= 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<int>(got);
}

int socket_write(void* handle, const unsigned char* buf, size_t len) {
  auto* device = static_cast<SocketDevice*>(handle);
  std::size_t sent = 0;
  while (sent < len) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    const ssize_t n = ::send(device->fd, buf + sent, len - sent, MSG_NOSIGNAL);
    if (n <= 0) return -1;
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<int>(sent);
}

const fido_dev_io_t SOCKET_IO = {socket_open, socket_close, socket_read, socket_write};

struct DevDeleter {
  void operator()(fido_dev_t* d) const {
    // The device must be closed before it is freed. open_device creates a Device only after a
    // successful open.
    fido_dev_close(d);
    fido_dev_free(&d);
  }
};
using Device = std::unique_ptr<fido_dev_t, DevDeleter>;

struct AssertDeleter {
  void operator()(fido_assert_t* a) const { fido_assert_free(&a); }
};

std::optional<Device> open_device(const std::string& path, const fido_dev_io_t* io) {
  // A failed open is tried once more with a new handle, as the failed one is freed. The I/O
  // functions have to be set before the open; a null io keeps libfido2's own transport.
  for (int attempt = 0; attempt < 2; ++attempt) {
    fido_dev_t* raw = fido_dev_new();
    if (raw == nullptr) return std::nullopt;
    if (io != nullptr) fido_dev_set_io_functions(raw, io);
    const int r = fido_dev_open(raw, path.c_str());
    if (r == FIDO_OK) return Device(raw);
    log::debug("Opening the U2F device {} failed: {}", path, fido_strerr(r));
    fido_dev_free(&raw);
  }
  return std::nullopt;
}

std::vector<Device> list_devices() {
  std::vector<Device> out;
  if (const char* socket = std::getenv("ZELKO_U2F_DEVICE_SOCKET"); socket != nullptr && *socket != '\0') {
    // The socket device goes first in the list, so it is asked before the others. A device that
    // can't be opened is left out.
    if (auto d = open_device(socket, &SOCKET_IO)) out.push_back(std::move(*d));
  }
  fido_dev_info_t* list = fido_dev_info_new(MAX_DEVICES);
  if (list == nullptr) return out;
  std::size_t found = 0;
  if (fido_dev_info_manifest(list, MAX_DEVICES, &found) == FIDO_OK) {
    for (std::size_t i = 0; i < found; ++i) {
      const fido_dev_info_t* info = fido_dev_info_ptr(list, i);
      // The path belongs to the info list, which therefore is freed only after the loop.
      if (auto d = open_device(fido_dev_info_path(info), nullptr)) out.push_back(std::move(*d));
    }
  }
  fido_dev_info_free(&list, MAX_DEVICES);
  return out;
}

std::string b64url_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  // Each character adds 6 bits and a byte is taken off once 8 are waiting. "TWE" gives 19, 22 and
  // 4: after W, 12 bits yield 77 (M) and leave 4; after E, 10 bits yield 97 (a) and leave 2, which
  // are dropped. Padding ends the input.
  for (const char c : text) {
    if (c == '=') break;
    const auto at = alphabet.find(c);
    if (at == std::string::npos) throw std::invalid_argument("not URL-safe Base64");
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// In the U2F loop, Unknown moves on to the next request on the same device, while DeviceError
// gives up that device. The WebAuthn loop goes to the next device after either.
enum class SignOutcome { Signed, Unknown, DeviceError };

// One sign request on one device: the key must know the handle, and the user must touch it.
SignOutcome sign_once(fido_dev_t* dev, const U2fSignRequest& request, const std::string& facet,
                      nlohmann::json& response) {
  const nlohmann::json client_data = {
      {"typ", "navigator.id.getAssertion"}, {"challenge", request.challenge}, {"origin", facet}};
  // The signature covers a hash of exactly these bytes, so this same string is returned in the
  // response; serialising again with any difference would break verification.
  const std::string client_text = client_data.dump();
  std::string handle;
  try {
    handle = b64url_decode(request.key_handle);
  } catch (const std::invalid_argument&) {
    return SignOutcome::Unknown;
  }
  std::unique_ptr<fido_assert_t, AssertDeleter> assertion(fido_assert_new());
  if (!assertion) return SignOutcome::DeviceError;
  fido_assert_t* a = assertion.get();
  if (fido_assert_set_clientdata(a, reinterpret_cast<const unsigned char*>(client_text.data()), client_text.size()) !=
          FIDO_OK ||
      fido_assert_set_rp(a, request.app_id.c_str()) != FIDO_OK ||
      fido_assert_allow_cred(a, reinterpret_cast<const unsigned char*>(handle.data()), handle.size()) != FIDO_OK) {
    return SignOutcome::Unknown;
  }
  // Waits for the user's touch; the null argument means that no PIN is given.
  const int r = fido_dev_get_assert(dev, a, nullptr);
  if (r == FIDO_ERR_NO_CREDENTIALS || r == FIDO_ERR_CREDENTIAL_EXCLUDED || r == FIDO_ERR_INVALID_ARGUMENT) {
    return SignOutcome::Unknown;
  }
  if (r != FIDO_OK || fido_assert_count(a) < 1) {
    log::debug("The U2F device failed to sign: {}", fido_strerr(r));
    return SignOutcome::DeviceError;
  }
  // The authenticator data carries the user-presence byte and the counter after the app ID's
  // hash; with the signature they make U2F's raw signature data.
  const unsigned char* ad = fido_assert_authdata_ptr(a, 0);
  std::size_t ad_len = fido_assert_authdata_len(a, 0);
  std::string raw(reinterpret_cast<const char*>(ad), ad_len);
  // Removes the two-byte CBOR header of a byte string with a one-byte length: 0x58 0x25 and 37
  // bytes make 39, leaving 37. Those are a 32-byte hash, one flags byte and a four-byte counter,
  // so the five bytes from offset 32 are the ones needed.
  if (!raw.empty() && static_cast<unsigned char>(raw[0]) == 0x58 && raw.size() >= 2) raw.erase(0, 2);
  if (raw.size() < 37) return SignOutcome::DeviceError;
  std::string signature_data = raw.substr(32, 5);
  signature_data.append(reinterpret_cast<const char*>(fido_assert_sig_ptr(a, 0)), fido_assert_sig_len(a, 0));
  response = {{"keyHandle", request.key_handle},
              {"clientData", base64url(client_text)},
              {"signatureData", base64url(signature_data)}};
  return SignOutcome::Signed;
}

std::optional<nlohmann::json> sign_with_any_device(const std::vector<U2fSignRequest>& requests,
                                                   const std::string& facet) {
  fido_init(0);
  // libfido2 keeps asking a device that waits for its touch until it is touched, so one pass
  // over the devices is enough; each is closed when the list goes.
  const std::vector<Device> devices = list_devices();
  // The touch message appears once, however many devices and requests follow, and not at all when
  // there is no device or no request.
  bool prompted = false;
  for (const auto& device : devices) {
    for (const auto& request : requests) {
      if (!prompted) {
        terminal_prompter()->say("Touch the flashing U2F device to authenticate...");
        prompted = true;
      }
      nlohmann::json response;
      const SignOutcome outcome = sign_once(device.get(), request, facet, response);
      if (outcome == SignOutcome::Signed) return response;
      if (outcome == SignOutcome::DeviceError) break;
    }
  }
  return std::nullopt;
}

std::optional<nlohmann::json> u2f_auth(const std::vector<U2fSignRequest>& requests, const std::string& facet) {
  try {
    return sign_with_any_device(requests, facet);
  } catch (const LibraryUnavailable& e) {
    // libfido2 is opened on first use; without it only this sign-in fails, and says why.
    throw SignInError(SignInFailure::Failed,
                      std::string("U2F security keys need libfido2 (Debian: libfido2-1). ") + e.what(),
                      SignInReport::Logged);
  }
}

// The bytes of a CBOR byte string, as libfido2 hands out the authenticator data.
std::optional<std::string> cbor_byte_string(const unsigned char* p, std::size_t n) {
  // The top three bits hold the CBOR major type, 0x40 being a byte string, and the low five the
  // length or its form. For 0x58 0x25 the form is 24, so the next byte gives length 37 and the
  // data starts at 2. For 0x59 0x01 0x00 it is 25, giving length 256 and a start at 3.
  if (p == nullptr || n < 1 || (p[0] & 0xE0) != 0x40) return std::nullopt;
  const unsigned info = p[0] & 0x1F;
  std::size_t length = 0;
  std::size_t head = 1;
  if (info < 24) {
    length = info;
  } else if (info == 24 && n >= 2) {
    length = p[1];
    head = 2;
  } else if (info == 25 && n >= 3) {
    length = (std::size_t{p[1]} << 8) | p[2];
    head = 3;
  } else {
    return std::nullopt;
  }
  // Header and data must fill the buffer exactly, so both truncated data and trailing bytes are
  // refused.
  if (head + length != n) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p + head), length);
}

SignOutcome webauthn_once(fido_dev_t* dev, const WebAuthnRequest& request, const std::string& client_text,
                          WebAuthnAssertion& out) {
  std::unique_ptr<fido_assert_t, AssertDeleter> assertion(fido_assert_new());
  if (!assertion) return SignOutcome::DeviceError;
  fido_assert_t* a = assertion.get();
  if (fido_assert_set_clientdata(a, reinterpret_cast<const unsigned char*>(client_text.data()), client_text.size()) !=
          FIDO_OK ||
      fido_assert_set_rp(a, request.rp_id.c_str()) != FIDO_OK) {
    return SignOutcome::Unknown;
  }
  // Unlike the U2F path, which asks about one key handle at a time, this puts the credential IDs
  // into a single request.
  for (const auto& id : request.credential_ids) {
    try {
      const std::string raw = b64url_decode(id);
      if (fido_assert_allow_cred(a, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) != FIDO_OK) {
        return SignOutcome::Unknown;
      }
    } catch (const std::invalid_argument&) {
      log::debug("A WebAuthn credential ID is not URL-safe Base64; it is left out.");
    }
  }
  const int r = fido_dev_get_assert(dev, a, nullptr);
  if (r == FIDO_ERR_NO_CREDENTIALS || r == FIDO_ERR_CREDENTIAL_EXCLUDED || r == FIDO_ERR_INVALID_ARGUMENT) {
    return SignOutcome::Unknown;
  }
  if (r != FIDO_OK || fido_assert_count(a) < 1) {
    log::debug("The security key failed to sign: {}", fido_strerr(r));
    return SignOutcome::DeviceError;
  }
  const auto data = cbor_byte_string(fido_assert_authdata_ptr(a, 0), fido_assert_authdata_len(a, 0));
  // 37 bytes is the least authenticator data can have; it may be longer and is passed on whole.
  // out is filled only after this check.
  if (!data || data->size() < 37) return SignOutcome::DeviceError;
  out.client_data_json = client_text;
  out.authenticator_data = *data;
  out.signature.assign(reinterpret_cast<const char*>(fido_assert_sig_ptr(a, 0)), fido_assert_sig_len(a, 0));
  return SignOutcome::Signed;
}

std::optional<WebAuthnAssertion> webauthn_auth(const WebAuthnRequest& request) {
  const nlohmann::json client_data = {{"type", "webauthn.get"},
                                      {"challenge", request.challenge},
                                      {"origin", request.origin},
                                      {"crossOrigin", false}};
  // Serialised once, so every device is asked to sign the same text.
  const std::string client_text = client_data.dump();
  try {
    fido_init(0);
    const std::vector<Device> devices = list_devices();
    for (const auto& device : devices) {
      WebAuthnAssertion out;
      if (webauthn_once(device.get(), request, client_text, out) == SignOutcome::Signed) return out;
    }
  } catch (const LibraryUnavailable& e) {
    throw SignInError(SignInFailure::Failed,
                      std::string("Security keys need libfido2 (Debian: libfido2-1). ") + e.what(),
                      SignInReport::Logged);
  }
  return std::nullopt;
}

}  // namespace

WebAuthnSigner WebAuthnSigner::standard() { return {webauthn_auth}; }

nlohmann::json U2fSignRequest::to_json() const {
  return {{"version", version}, {"challenge", challenge}, {"appId", app_id}, {"keyHandle", key_handle}};
}

std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    // Bytes are read as unsigned, so values from 0x80 up don't sign-extend into the buffer. "Ma"
    // gives T from the first byte and W after the second, with 4 bits left over.
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3F];
    }
  }
  // Leftover bits are filled with zeros on the right: the 4 bits 0001 become 000100, which is E,
  // so "Ma" ends as "TWE". No padding is added.
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

U2fSigner U2fSigner::standard() { return {u2f_auth}; }

}  // namespace zelko

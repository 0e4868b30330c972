#pragma once
// Security keys speaking FIDO U2F, through libfido2. A sign request names the key handle the
// relying party registered, its app ID and the challenge; the device signs with the key that
// handle stands for once the user touches it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelko {

struct U2fSignRequest {
  std::string version = "U2F_V2";
  std::string challenge;  // URL-safe Base64 without padding
  std::string app_id;
  std::string key_handle;  // URL-safe Base64

  nlohmann::json to_json() const;
};

struct U2fSigner {
  // The sign response {"keyHandle", "clientData", "signatureData"} of the first device that
  // signs one of the requests; nothing when no device is there or none could sign.
  std::function<std::optional<nlohmann::json>(const std::vector<U2fSignRequest>& requests, const std::string& facet)>
      sign;

  // The USB security keys attached to this machine. The variable ZELKO_U2F_DEVICE_SOCKET,
  // when set, names a Unix socket that carries the HID reports of one more device instead,
  // so that a software authenticator can stand in for a key in tests.
  static U2fSigner standard();
};

// A WebAuthn assertion request (navigator.credentials.get, as a browser would make it): the
// relying party, the page's origin, the challenge and the credentials it accepts, both as
// URL-safe Base64.
struct WebAuthnRequest {
  std::string rp_id;
  std::string origin;
  std::string challenge;
  std::vector<std::string> credential_ids;
};

struct WebAuthnAssertion {
  std::string client_data_json;    // the text that was signed over (by its SHA-256)
  std::string authenticator_data;  // raw bytes
  std::string signature;           // raw bytes (DER ECDSA for the usual keys)
};

// Signs WebAuthn challenges. A test satisfies it with its own function; `standard()` asks
// the security keys (the same devices as U2fSigner::standard, USB or the test socket) through
// libfido2, whose CTAP2 and U2F paths give an assertion any WebAuthn relying party accepts.
struct WebAuthnSigner {
  // Nothing when no attached key holds one of the credentials or none signed.
  std::function<std::optional<WebAuthnAssertion>(const WebAuthnRequest& request)> sign;

  static WebAuthnSigner standard();
};

// URL-safe Base64 without padding, as U2F messages carry binary values.
std::string base64url(const std::string& bytes);

}  // namespace zelko

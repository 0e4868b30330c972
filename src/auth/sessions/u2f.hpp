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

// URL-safe Base64 without padding, as U2F messages carry binary values.
std::string base64url(const std::string& bytes);

}  // namespace zelko

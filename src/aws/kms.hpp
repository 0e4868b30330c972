#pragma once
// AWS Key Management Service (JSON 1.1, X-Amz-Target TrentService.<Operation>). Blobs are
// raw bytes here and Base64 on the wire.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aws/json_protocol.hpp"
#include "aws/session.hpp"

namespace zelko::aws {

using EncryptionContext = std::map<std::string, std::string>;

struct EncryptRequest {
  std::string key_id{};
  std::string plaintext{};  // bytes, 1 to 4096
  EncryptionContext encryption_context{};
  std::optional<std::string> encryption_algorithm{};  // e.g. "SYMMETRIC_DEFAULT"
  std::vector<std::string> grant_tokens{};
};
struct EncryptResult {
  std::string ciphertext_blob{};  // bytes
  std::string key_id{};
  std::string encryption_algorithm{};
};

struct DecryptRequest {
  std::string ciphertext_blob{};  // bytes, 1 to 6144
  EncryptionContext encryption_context{};
  std::optional<std::string> key_id{};
  std::optional<std::string> encryption_algorithm{};
  std::vector<std::string> grant_tokens{};
};
struct DecryptResult {
  std::string plaintext{};  // bytes
  std::string key_id{};
  std::string encryption_algorithm{};
};

class KmsClient : public JsonServiceClient {
 public:
  explicit KmsClient(const Session& session);
  explicit KmsClient(ClientConfig config);

  EncryptResult encrypt(const EncryptRequest& request) const;
  DecryptResult decrypt(const DecryptRequest& request) const;
};

}  // namespace zelko::aws

/*
 * Encrypts and decrypts small blobs through KMS, converting between the raw bytes callers hold and
 * the Base64 text JSON can carry. Both operations validate sizes on the raw bytes, build the input
 * with the shared optional fields, send it through JsonServiceClient::call and decode the one blob
 * in the answer.
 */
#include "aws/kms.hpp"

#include "aws/validation.hpp"

namespace zelko::aws {

namespace {

using nlohmann::json;
namespace rd = json_read;

// An absent or non-string member gives empty bytes, while text that fails to decode throws an
// error naming the operation and member.
std::string blob(const json& answer, const char* key, const char* operation) {
  const auto text = rd::optional_str(answer, key);
  if (!text) return {};
  try {
    return base64_decode(*text);
  } catch (const std::invalid_argument&) {
    throw AwsResponseError(std::string("The answer to ") + operation + " holds a " + key + " that is not Base64");
  }
}

// Leaves unset fields out of the document instead of sending them as empty values. KMS binds the
// encryption context to the ciphertext, so decrypt must be given the same pairs that encrypt was.
void common(json& input, const EncryptionContext& context, const std::vector<std::string>& grants,
            const std::optional<std::string>& algorithm) {
  if (!context.empty()) input["EncryptionContext"] = context;
  if (!grants.empty()) input["GrantTokens"] = grants;
  if (algorithm) input["EncryptionAlgorithm"] = *algorithm;
}

}  // namespace

KmsClient::KmsClient(const Session& session) : KmsClient(session.client_config(Service::Kms)) {}
// The prefix is joined to the operation name by the base class, giving targets such as
// "TrentService.Encrypt".
KmsClient::KmsClient(ClientConfig config) : JsonServiceClient(std::move(config), "TrentService", "1.1") {}

// The 4096 limit applies before encoding: a full-size plaintext travels as 5464 Base64 characters.
EncryptResult KmsClient::encrypt(const EncryptRequest& request) const {
  RequestValidator()
      .required("KeyId", request.key_id, 1, 2048)
      .check(!request.plaintext.empty(), "Missing required parameter: \"Plaintext\"")
      .check(request.plaintext.size() <= 4096, "Invalid length for parameter Plaintext, value: " +
                                                    std::to_string(request.plaintext.size()) +
                                                    ", valid max length: 4096")
      .count("GrantTokens", request.grant_tokens.size(), 0, 10)
      .done();
  json input{{"KeyId", request.key_id}, {"Plaintext", base64_encode(request.plaintext)}};
  common(input, request.encryption_context, request.grant_tokens, request.encryption_algorithm);
  const json answer = call("Encrypt", input);
  return {blob(answer, "CiphertextBlob", "Encrypt"), rd::str(answer, "KeyId"), rd::str(answer, "EncryptionAlgorithm")};
}

// Unlike in encrypt, the key is optional here and its length is checked only as an optional value;
// the result reports the KeyId found in the answer.
DecryptResult KmsClient::decrypt(const DecryptRequest& request) const {
  RequestValidator()
      .check(!request.ciphertext_blob.empty(), "Missing required parameter: \"CiphertextBlob\"")
      .check(request.ciphertext_blob.size() <= 6144, "Invalid length for parameter CiphertextBlob, value: " +
                                                         std::to_string(request.ciphertext_blob.size()) +
                                                         ", valid max length: 6144")
      .length("KeyId", request.key_id, 1, 2048)
      .count("GrantTokens", request.grant_tokens.size(), 0, 10)
      .done();
  json input{{"CiphertextBlob", base64_encode(request.ciphertext_blob)}};
  // Sent only when the caller names a key, so an absent one is not turned into an empty KeyId.
  if (request.key_id) input["KeyId"] = *request.key_id;
  common(input, request.encryption_context, request.grant_tokens, request.encryption_algorithm);
  const json answer = call("Decrypt", input);
  return {blob(answer, "Plaintext", "Decrypt"), rd::str(answer, "KeyId"), rd::str(answer, "EncryptionAlgorithm")};
}

}  // namespace zelko::aws

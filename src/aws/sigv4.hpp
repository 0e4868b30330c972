#pragma once
// AWS Signature Version 4 for requests signed in the Authorization header.
//
// The signer works on the request as it goes on the wire: `path` and `query` are what
// follows the host in the request line. Path handling differs by service: every service
// but S3 normalises the path (removes "." and ".." segments and empty segments) and
// percent-encodes it once more ("double encoding"); S3 signs the path exactly as sent.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/credentials.hpp"
#include "aws/encoding.hpp"

namespace zelko::aws {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct SignableRequest {
  std::string method = "POST";
  std::string path = "/";
  std::string query;  // without the leading '?'
  Headers headers;    // must include Host
  std::string body;
};

// The signing key: four HMACs over the secret, the day (YYYYMMDD), the region and the service.
std::string derive_signing_key(std::string_view secret, std::string_view date, std::string_view region,
                               std::string_view service);

// Signing keys already derived, by secret, day, region and service: the key changes only with
// these, and a bulk read signs hundreds of requests with one of them from many threads, where
// deriving it afresh was a sixth of the signing work. A few entries cover one run (one key
// per service and region in use, the day's change at midnight, renewed credentials); the
// least recently used makes room. Safe for any number of threads.
class SigningKeyCache {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 16;
  explicit SigningKeyCache(std::size_t capacity = DEFAULT_CAPACITY);
  SigningKeyCache(const SigningKeyCache&) = delete;
  SigningKeyCache& operator=(const SigningKeyCache&) = delete;

  // The process's cache, used unless SigningOptions names another.
  static SigningKeyCache& shared();

  std::string get(std::string_view secret, std::string_view date, std::string_view region,
                  std::string_view service);
  // How many keys were derived rather than found.
  std::size_t derivations() const;

 private:
  std::string find_or_derive(std::string_view secret, std::string_view date, std::string_view region,
                             std::string_view service);

  struct Entry {
    std::string secret;
    std::string date;
    std::string region;
    std::string service;
    std::string key;
    std::uint64_t used = 0;
  };
  const std::size_t capacity_;
  const std::uint64_t id_;  // tells this cache's keys apart in each thread's last key
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
  std::size_t derivations_ = 0;
};

struct SigningOptions {
  std::string service;  // signing name, e.g. "ssm"
  std::string region;   // signing region, e.g. "us-east-1"
  Timestamp time;
  bool normalize_path = true;
  bool double_encode_path = true;
  // Adds x-amz-content-sha256 and signs it, as S3 requires.
  bool content_sha256_header = false;
  // Signs without the session token and adds X-Amz-Security-Token afterwards (IoT style).
  bool omit_session_token = false;
  // Null: SigningKeyCache::shared().
  SigningKeyCache* key_cache = nullptr;
};

// The intermediate strings are kept so that tests can compare every step.
struct SigningResult {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
  std::string signed_headers;
};

std::string canonical_path(std::string_view path, bool normalize, bool double_encode);
std::string canonical_query(std::string_view query);

// Adds X-Amz-Date, X-Amz-Security-Token (for temporary credentials), the optional
// x-amz-content-sha256 and Authorization to `request.headers`, replacing earlier values.
SigningResult sign_request(SignableRequest& request, const Credentials& credentials, const SigningOptions& options);

}  // namespace zelko::aws

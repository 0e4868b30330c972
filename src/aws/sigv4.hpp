#pragma once
// AWS Signature Version 4 for requests signed in the Authorization header.
//
// The signer works on the request as it goes on the wire: `path` and `query` are what
// follows the host in the request line. Path handling differs by service: every service
// but S3 normalises the path (removes "." and ".." segments and empty segments) and
// percent-encodes it once more ("double encoding"); S3 signs the path exactly as sent.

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

#pragma once
// Credentials that may have to be fetched (from STS, a process, a metadata service) and that
// may expire. A provider fetches on first use, keeps what it got, and fetches again once the
// held credentials are within REFRESH_WINDOW of their expiry, so a long run (the web
// interface, build-cache) never signs with credentials that are about to lapse. Safe to
// share between threads: one fetch at a time, the others wait for its result.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "aws/credentials.hpp"

namespace zelko::aws {

// Gives fresh credentials, or nothing when its source has none; throws when the source is
// configured but fails (the message says which source and why, never a secret).
using CredentialFetcher = std::function<std::optional<Credentials>()>;

class CredentialProvider {
 public:
  static constexpr std::chrono::minutes REFRESH_WINDOW{5};

  explicit CredentialProvider(CredentialFetcher fetch, std::function<Timestamp()> now = {});
  // A provider that always gives the same credentials (or none).
  static std::shared_ptr<CredentialProvider> fixed(std::optional<Credentials> credentials);

  // The current credentials. A failed refresh keeps the held credentials while they are
  // still valid (the failure is logged); once they have lapsed the failure is thrown. As the
  // SDKs do, credentials that their source hands out already expired are refused
  // (AwsConfigError).
  std::optional<Credentials> get();

 private:
  bool due(const std::optional<Credentials>& c, Timestamp now) const;

  CredentialFetcher fetch_;
  std::function<Timestamp()> now_;
  std::mutex lock_;
  bool fetched_ = false;
  // Credentials from a source (a process, STS, a metadata service) that come already expired
  // are refused; given ones (fixed) are not.
  bool fetched_source_ = true;
  std::optional<Credentials> held_;
};

}  // namespace zelko::aws

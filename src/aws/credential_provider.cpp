#include "aws/credential_provider.hpp"

#include "aws/encoding.hpp"
#include "aws/errors.hpp"
#include "util/log.hpp"

namespace zelko::aws {

CredentialProvider::CredentialProvider(CredentialFetcher fetch, std::function<Timestamp()> now)
    : fetch_(std::move(fetch)), now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

std::shared_ptr<CredentialProvider> CredentialProvider::fixed(std::optional<Credentials> credentials) {
  auto p = std::make_shared<CredentialProvider>([credentials] { return credentials; });
  // Given, not fetched: they go out as they are, and a service that finds them expired says so
  // in its answer (ExpiredToken), which callers holding such sessions act on.
  p->fetched_source_ = false;
  p->held_ = std::move(credentials);
  p->fetched_ = true;
  return p;
}

// Credentials without an expiry are never due. With expiry at 12:00 and a five-minute window,
// renewal starts at 11:55.
bool CredentialProvider::due(const std::optional<Credentials>& c, Timestamp now) const {
  return c && c->expiration && *c->expiration - REFRESH_WINDOW <= now;
}

std::optional<Credentials> CredentialProvider::get() {
  std::lock_guard g(lock_);
  const Timestamp now = now_();
  if (fetched_ && !due(held_, now)) return held_;
  try {
    std::optional<Credentials> fresh = fetch_();
    // As the SDKs do: signing with them would only earn an ExpiredToken answer from the
    // service, far from the source that handed them out.
    if (fetched_source_ && fresh && fresh->expiration && *fresh->expiration <= now) {
      throw AwsConfigError("Credentials were refreshed, but the refreshed credentials are still expired (" +
                           fresh->source + " credentials that expired at " + format_iso8601(*fresh->expiration) +
                           ").");
    }
    held_ = std::move(fresh);
    fetched_ = true;
  } catch (const std::exception& e) {
    if (!fetched_ || !held_ || !held_->expiration || *held_->expiration <= now) throw;
    log::warn("Could not renew the AWS credentials ({}); using the current ones until they expire", e.what());
  }
  return held_;
}

}  // namespace zelko::aws

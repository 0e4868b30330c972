/*
 * Runs an HTTP server on a loopback port in a background thread and answers credential requests
 * from state held in one object. A handler first counts the call, then checks the request, then
 * builds its answer from the credentials last given to hand_out. The test thread and the server's
 * threads meet in that state, so one mutex guards the counters and the credentials. Call hand_out
 * with credentials that carry an expiration before any request that returns them, since the
 * answers dereference it.
 */
#pragma once
// Loopback stand-ins for the credential services that only exist on AWS machines, each
// answering the documented requests and refusing malformed ones as the real service does:
//
//   instance metadata (IMDSv2)  PUT /latest/api/token (needs X-aws-ec2-metadata-token-ttl-seconds),
//                               GET /latest/meta-data/iam/security-credentials/[role] (needs
//                               the token in X-aws-ec2-metadata-token, else 401)
//   container endpoint          GET /v2/credentials/<id> (needs Authorization when a token is set)
//   SSO portal                  GET /federation/credentials?account_id&role_name (needs
//                               x-amz-sso_bearer_token to be the current access token)
//   SSO OIDC                    POST /token {grantType: refresh_token, clientId, clientSecret,
//                               refreshToken} -> a new access token
//
// Every service hands out the same credentials, which the test sets (taken from the
// emulator's STS, so that they name an identity there).

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "aws/credentials.hpp"
#include "aws/encoding.hpp"

namespace zelko::itest {

class CredentialFakes {
 public:
  static constexpr const char* IMDS_ROLE = "zelko-instance-role";

  CredentialFakes() {
    server_.Put("/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the check, so calls() includes refused requests as well as answered ones.
      count("imds-token");
      if (!req.has_header("X-aws-ec2-metadata-token-ttl-seconds")) {
        res.status = 400;
        return;
      }
      res.set_content(imds_token_, "text/plain");
    });
    // The group may match nothing: a path ending in the slash gives an empty role and is answered
    // with the role's name. A second request with that name appended gets the credentials.
    server_.Get(R"(/latest/meta-data/iam/security-credentials/(.*))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  count("imds-get");
                  if (req.get_header_value("X-aws-ec2-metadata-token") != imds_token_) {
                    res.status = 401;
                    return;
                  }
                  const std::string role = req.matches[1];
                  if (role.empty()) {
                    res.set_content(IMDS_ROLE, "text/plain");
                  } else if (role == IMDS_ROLE) {
                    // document() takes lock_ itself, which works here because count() has already
                    // released it and this handler holds no lock.
                    res.set_content(document("Token").dump(), "application/json");
                  } else {
                    res.status = 404;
                  }
                });
    server_.Get(R"(/v2/credentials/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      count("container");
      // Held to the end of the handler, so the check and the answer see the same state. It must
      // come after count(), which locks the same non-recursive mutex.
      std::lock_guard g(lock_);
      // An empty container_token switches the check off; otherwise the whole header value must
      // equal it.
      if (!container_token.empty() && req.get_header_value("Authorization") != container_token) {
        res.status = 401;
        res.set_content(R"({"message":"bad token"})", "application/json");
        return;
      }
      nlohmann::json doc = document_locked("Token");
      doc["RoleArn"] = "arn:aws:iam::123456789012:role/task";
      res.set_content(doc.dump(), "application/json");
    });
    server_.Get("/federation/credentials", [this](const httplib::Request& req, httplib::Response& res) {
      count("sso-get-role-credentials");
      std::lock_guard g(lock_);
      // After a refresh through /token the previous access token is refused here, because
      // sso_access_token has changed.
      if (req.get_header_value("x-amz-sso_bearer_token") != sso_access_token ||
          req.get_param_value("account_id") != sso_account || req.get_param_value("role_name") != sso_role) {
        res.status = 401;
        res.set_header("x-amzn-ErrorType", "UnauthorizedException");
        res.set_content(R"({"message":"Session token not found or invalid"})", "application/json");
        return;
      }
      // Expiry goes out here as a number of milliseconds since the epoch, where document_locked
      // writes an ISO 8601 string.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          (*credentials_.expiration).time_since_epoch()).count();
      const nlohmann::json doc{{"roleCredentials",
                                {{"accessKeyId", credentials_.access_key_id},
                                 {"secretAccessKey", credentials_.secret_access_key},
                                 {"sessionToken", credentials_.session_token},
                                 {"expiration", ms}}}};
      res.set_content(doc.dump(), "application/json");
    });
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      count("sso-create-token");
      std::lock_guard g(lock_);
      // With exceptions turned off, malformed JSON yields a discarded value. That is tested first
      // because value() throws on anything but an object.
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_discarded() || body.value("grantType", "") != "refresh_token" ||
          body.value("refreshToken", "") != sso_refresh_token || body.value("clientId", "").empty() ||
          body.value("clientSecret", "").empty()) {
        res.status = 400;
        res.set_header("x-amzn-ErrorType", "InvalidGrantException");
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      // Both tokens rotate. From the defaults, the first refresh gives "renewed-sso-access-token"
      // and "next-sso-refresh-token"; sending "sso-refresh-token" again then gets the 400 above.
      sso_access_token = "renewed-" + sso_access_token;
      sso_refresh_token = "next-" + sso_refresh_token;
      res.set_content(nlohmann::json{{"accessToken", sso_access_token},
                                     {"expiresIn", 28800},
                                     {"refreshToken", sso_refresh_token},
                                     {"tokenType", "Bearer"}}
                          .dump(),
                      "application/json");
    });
    // One request a connection: a kept-alive one would hold stop() for the keep-alive time.
    server_.set_keep_alive_max_count(1);
    // Binding before the thread starts means port_ is set once, before anything can read it
    // through url().
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), so it needs its own thread. The wait that follows
    // keeps the constructor from returning before the server runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~CredentialFakes() {
    // stop() makes listen_after_bind() return, which lets join() finish. Destroying a thread that
    // was not joined would end the process.
    server_.stop();
    thread_.join();
  }
  // The handlers and the thread capture this, so a copy's routes would still point at the first
  // object.
  CredentialFakes(const CredentialFakes&) = delete;
  CredentialFakes& operator=(const CredentialFakes&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void hand_out(const aws::Credentials& c) {
    std::lock_guard g(lock_);
    credentials_ = c;
  }
  // The route is the label passed to count(), such as "imds-token", not a URL path. A label never
  // counted gives 0, because operator[] inserts a zero entry.
  int calls(const std::string& route) {
    std::lock_guard g(lock_);
    return counts_[route];
  }

  // Settings of the services, changed by tests before a request.
  std::string container_token;
  std::string sso_access_token = "sso-access-token";
  std::string sso_refresh_token = "sso-refresh-token";
  std::string sso_account = "123456789012";
  std::string sso_role = "Developer";

 private:
  void count(const std::string& route) {
    std::lock_guard g(lock_);
    ++counts_[route];
  }
  nlohmann::json document(const char* token_key) {
    std::lock_guard g(lock_);
    return document_locked(token_key);
  }
  // The caller must hold lock_ and credentials_.expiration must be set. token_key is the field
  // name under which the session token appears.
  nlohmann::json document_locked(const char* token_key) const {
    return {{"Code", "Success"},
            {"Type", "AWS-HMAC"},
            {"AccessKeyId", credentials_.access_key_id},
            {"SecretAccessKey", credentials_.secret_access_key},
            {token_key, credentials_.session_token},
            {"Expiration", aws::format_iso8601(*credentials_.expiration)}};
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string imds_token_ = "imds-session-token";
  std::mutex lock_;
  std::map<std::string, int> counts_;
  aws::Credentials credentials_;
};

}  // namespace zelko::itest

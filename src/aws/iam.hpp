#pragma once
// AWS Identity and Access Management (query protocol, Version 2010-05-08). Global: one
// endpoint per partition, signed for its home region.

#include <optional>
#include <string>
#include <vector>

#include "aws/query_protocol.hpp"
#include "aws/session.hpp"

namespace zelko::aws {

struct IamUser {
  std::string path{};
  std::string user_name{};
  std::string user_id{};
  std::string arn{};
  std::optional<Timestamp> create_date{};
  std::optional<Timestamp> password_last_used{};
};

struct GetUserRequest {
  std::optional<std::string> user_name{};  // absent: the user whose keys sign the call
};

struct MfaDevice {
  std::string user_name{};
  std::string serial_number{};
  std::optional<Timestamp> enable_date{};
};

struct ListMfaDevicesRequest {
  std::optional<std::string> user_name{};
  std::optional<std::string> marker{};
  std::optional<int> max_items{};  // 1 to 1000
};

struct ListMfaDevicesResult {
  std::vector<MfaDevice> mfa_devices{};
  bool is_truncated = false;
  std::optional<std::string> marker{};
};

class IamClient : public QueryServiceClient {
 public:
  explicit IamClient(const Session& session);
  explicit IamClient(ClientConfig config);

  IamUser get_user(const GetUserRequest& request = {}) const;
  ListMfaDevicesResult list_mfa_devices(const ListMfaDevicesRequest& request = {}) const;
};

}  // namespace zelko::aws

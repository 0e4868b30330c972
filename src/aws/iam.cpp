/*
 * Turns typed IAM requests into query-protocol parameters and reads the XML answers back into
 * plain structs. Both operations take the same path: validate the request, list only the
 * parameters that are set, send through the inherited call, then check that the result element
 * exists before reading it.
 */
#include "aws/iam.hpp"

#include "aws/validation.hpp"

namespace zelko::aws {

namespace {

// An absent or empty element gives nullopt before the parser is reached, so an unset date is told
// apart from a real one.
std::optional<Timestamp> time_of(const XmlNode& n, const char* name) {
  const auto t = n.child_text(name);
  if (!t || t->empty()) return std::nullopt;
  return parse_iso8601(*t);
}

}  // namespace

IamClient::IamClient(const Session& session) : IamClient(session.client_config(Service::Iam)) {}
IamClient::IamClient(ClientConfig config) : QueryServiceClient(std::move(config), "2010-05-08") {}

IamUser IamClient::get_user(const GetUserRequest& request) const {
  RequestValidator().length("UserName", request.user_name, 1, 128).done();
  QueryParams p;
  if (request.user_name) p.emplace_back("UserName", *request.user_name);
  const XmlDocument doc = call("GetUser", p);
  const XmlNode u = doc.root().at({"GetUserResult", "User"});
  // Without this check an answer lacking the User element would pass for a user with blank fields.
  if (!u) throw AwsResponseError("The answer to GetUser has no User");
  IamUser out;
  out.path = u.child("Path").text();
  out.user_name = u.child("UserName").text();
  out.user_id = u.child("UserId").text();
  out.arn = u.child("Arn").text();
  out.create_date = time_of(u, "CreateDate");
  out.password_last_used = time_of(u, "PasswordLastUsed");
  return out;
}

// Fetches one page only. To go on, the caller sends the returned marker in the next request.
ListMfaDevicesResult IamClient::list_mfa_devices(const ListMfaDevicesRequest& request) const {
  RequestValidator()
      .length("UserName", request.user_name, 1, 128)
      .length("Marker", request.marker, 1, 320)
      .range("MaxItems", request.max_items ? std::optional<long long>(*request.max_items) : std::nullopt, 1, 1000)
      .done();
  QueryParams p;
  if (request.user_name) p.emplace_back("UserName", *request.user_name);
  if (request.marker) p.emplace_back("Marker", *request.marker);
  if (request.max_items) p.emplace_back("MaxItems", std::to_string(*request.max_items));
  const XmlDocument doc = call("ListMFADevices", p);
  const XmlNode r = doc.root().child("ListMFADevicesResult");
  if (!r) throw AwsResponseError("The answer to ListMFADevices has no ListMFADevicesResult");
  ListMfaDevicesResult out;
  for (const XmlNode& m : r.child("MFADevices").children("member")) {
    out.mfa_devices.push_back({m.child("UserName").text(), m.child("SerialNumber").text(), time_of(m, "EnableDate")});
  }
  // Anything but the exact text "true", including an absent element, reads as the last page.
  out.is_truncated = r.child("IsTruncated").text() == "true";
  // An empty Marker counts as none, since sent back it would fall short of the minimum length of 1
  // checked above.
  if (auto marker = r.child_text("Marker"); marker && !marker->empty()) out.marker = marker;
  return out;
}

}  // namespace zelko::aws

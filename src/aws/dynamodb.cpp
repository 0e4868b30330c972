#include "aws/dynamodb.hpp"

#include "aws/validation.hpp"

namespace zelko::aws {

namespace {

using nlohmann::json;
namespace rd = json_read;

void table_checks(RequestValidator& v, const std::string& table, const std::optional<std::string>& index) {
  v.required("TableName", table, 1, 1024).length("IndexName", index, 3, 255);
}

// Empty maps are left out because DynamoDB rejects these members when they are present but empty.
void add_expression(json& input, const ExpressionAttributes& e) {
  if (!e.names.empty()) input["ExpressionAttributeNames"] = e.names;
  if (!e.values.empty()) input["ExpressionAttributeValues"] = item_to_wire(e.values);
}

void add_optional(json& input, const char* key, const std::optional<std::string>& v) {
  if (v) input[key] = *v;
}

// Converts the decoder's invalid_argument into a response error, so a malformed answer is not
// mistaken for a bad request by the caller.
Item read_item(const json& j, const char* operation) {
  try {
    return item_from_wire(j);
  } catch (const std::invalid_argument& e) {
    throw AwsResponseError(std::string("The answer to ") + operation + " holds a malformed item: " + e.what());
  }
}

// A page must hold what the service always sends: its items and their count. An answer in
// another shape is malformed; read leniently it would pass for a page of no items.
ItemPage read_page(const json& answer, const char* operation) {
  ItemPage page;
  for (const auto& i : rd::require_member(answer, "Items", "array", operation)) {
    if (!i.is_object()) throw AwsResponseError(std::string("The answer to ") + operation + " holds an item that is not an object");
    page.items.push_back(read_item(i, operation));
  }
  page.count = static_cast<int>((rd::require_member(answer, "Count", "number", operation), rd::integer(answer, "Count")));
  if (page.count != static_cast<int>(page.items.size())) {
    throw AwsResponseError(std::string("The answer to ") + operation + " is malformed: its Count is " +
                           std::to_string(page.count) + " but it holds " + std::to_string(page.items.size()) +
                           " items");
  }
  if (answer.contains("ScannedCount")) rd::require_member(answer, "ScannedCount", "number", operation);
  page.scanned_count = static_cast<int>(rd::integer(answer, "ScannedCount"));
  if (auto it = answer.find("LastEvaluatedKey"); it != answer.end() && !it->is_null()) {
    rd::require_member(answer, "LastEvaluatedKey", "object", operation);
    if (!it->empty()) page.last_evaluated_key = read_item(*it, operation);
  }
  return page;
}

WriteResult read_write(const json& answer, const char* operation) {
  WriteResult r;
  if (auto it = answer.find("Attributes"); it != answer.end() && !it->is_null()) {
    r.attributes = read_item(rd::require_member(answer, "Attributes", "object", operation), operation);
  }
  return r;
}

// The options Scan and Query share: index, filter, projection, paging and consistency.
template <typename PageRead>
void add_page_read_options(json& input, const PageRead& r) {
  add_optional(input, "IndexName", r.index_name);
  add_optional(input, "FilterExpression", r.filter_expression);
  add_optional(input, "ProjectionExpression", r.projection_expression);
  add_optional(input, "Select", r.select);
  add_expression(input, r.expression);
  if (r.limit) input["Limit"] = *r.limit;
  if (r.exclusive_start_key) input["ExclusiveStartKey"] = item_to_wire(*r.exclusive_start_key);
  // Tests whether the option was given, not its value: an explicit false is sent, an unset one is
  // omitted.
  if (r.consistent_read) input["ConsistentRead"] = *r.consistent_read;
}

}  // namespace

DynamoDbClient::DynamoDbClient(const Session& session) : DynamoDbClient(session.client_config(Service::DynamoDb)) {}
DynamoDbClient::DynamoDbClient(ClientConfig config)
    : JsonServiceClient(std::move(config), "DynamoDB_20120810", "1.0") {}

ItemPage DynamoDbClient::scan(const ScanRequest& r) const {
  RequestValidator v;
  table_checks(v, r.table_name, r.index_name);
  // Segments count from zero: with TotalSegments 4, Segment may be 0 to 3 and 4 is refused. The
  // last check passes when either value is missing, leaving that case to the check before it.
  v.range("Limit", r.limit, 1, INT32_MAX)
      .range("Segment", r.segment, 0, 999'999)
      .range("TotalSegments", r.total_segments, 1, 1'000'000)
      .check(r.segment.has_value() == r.total_segments.has_value(),
             "Segment and TotalSegments must be given together")
      .check(!r.segment || !r.total_segments || *r.segment < *r.total_segments,
             "Segment must be less than TotalSegments");
  v.done();
  json input{{"TableName", r.table_name}};
  add_page_read_options(input, r);
  if (r.segment) input["Segment"] = *r.segment;
  if (r.total_segments) input["TotalSegments"] = *r.total_segments;
  return read_page(call("Scan", input), "Scan");
}

ItemPage DynamoDbClient::query(const QueryRequest& r) const {
  RequestValidator v;
  table_checks(v, r.table_name, r.index_name);
  v.required("KeyConditionExpression", r.key_condition_expression).range("Limit", r.limit, 1, INT32_MAX);
  v.done();
  json input{{"TableName", r.table_name}, {"KeyConditionExpression", r.key_condition_expression}};
  add_page_read_options(input, r);
  // False asks for descending sort key order; when unset, the service's ascending default applies.
  if (r.scan_index_forward) input["ScanIndexForward"] = *r.scan_index_forward;
  return read_page(call("Query", input), "Query");
}

WriteResult DynamoDbClient::put_item(const PutItemRequest& r) const {
  RequestValidator v;
  table_checks(v, r.table_name, std::nullopt);
  // Only emptiness is checked here; whether the item carries the table's key attributes is left to
  // the service.
  v.check(!r.item.empty(), "Missing required parameter: \"Item\"").done();
  json input{{"TableName", r.table_name}, {"Item", item_to_wire(r.item)}};
  add_optional(input, "ConditionExpression", r.condition_expression);
  add_optional(input, "ReturnValues", r.return_values);
  add_expression(input, r.expression);
  return read_write(call("PutItem", input), "PutItem");
}

WriteResult DynamoDbClient::delete_item(const DeleteItemRequest& r) const {
  RequestValidator v;
  table_checks(v, r.table_name, std::nullopt);
  // The key goes through the same wire encoding as a full item, so each attribute value carries
  // its type.
  v.check(!r.key.empty(), "Missing required parameter: \"Key\"").done();
  json input{{"TableName", r.table_name}, {"Key", item_to_wire(r.key)}};
  add_optional(input, "ConditionExpression", r.condition_expression);
  add_optional(input, "ReturnValues", r.return_values);
  add_expression(input, r.expression);
  return read_write(call("DeleteItem", input), "DeleteItem");
}

}  // namespace zelko::aws

#pragma once
// Amazon DynamoDB (JSON 1.0, X-Amz-Target DynamoDB_20120810.<Operation>). One page per
// Scan or Query: the caller repeats with ExclusiveStartKey = LastEvaluatedKey until the
// answer has none. Answers are checked against their x-amz-crc32.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aws/attribute_value.hpp"
#include "aws/json_protocol.hpp"
#include "aws/session.hpp"

namespace zelko::aws {

// Placeholders used by the expressions: "#n" -> attribute name, ":v" -> value.
struct ExpressionAttributes {
  std::map<std::string, std::string> names{};
  Item values{};
};

struct ScanRequest {
  std::string table_name{};
  std::optional<std::string> index_name{};
  std::optional<std::string> filter_expression{};
  std::optional<std::string> projection_expression{};
  ExpressionAttributes expression{};
  std::optional<int> limit{};
  // Parallel scans: both or neither, segment < total_segments.
  std::optional<int> segment{};
  std::optional<int> total_segments{};
  std::optional<Item> exclusive_start_key{};
  std::optional<bool> consistent_read{};
  std::optional<std::string> select{};
};

struct QueryRequest {
  std::string table_name{};
  std::optional<std::string> index_name{};
  std::string key_condition_expression{};
  std::optional<std::string> filter_expression{};
  std::optional<std::string> projection_expression{};
  ExpressionAttributes expression{};
  std::optional<int> limit{};
  std::optional<bool> scan_index_forward{};
  std::optional<Item> exclusive_start_key{};
  std::optional<bool> consistent_read{};
  std::optional<std::string> select{};
};

// Scan and Query answer alike.
struct ItemPage {
  std::vector<Item> items{};
  int count = 0;
  int scanned_count = 0;
  std::optional<Item> last_evaluated_key{};  // absent on the last page
};

struct PutItemRequest {
  std::string table_name{};
  Item item{};  // replaces any item with the same key
  std::optional<std::string> condition_expression{};
  ExpressionAttributes expression{};
  std::optional<std::string> return_values{};  // NONE or ALL_OLD
};

struct DeleteItemRequest {
  std::string table_name{};
  Item key{};
  std::optional<std::string> condition_expression{};
  ExpressionAttributes expression{};
  std::optional<std::string> return_values{};  // NONE or ALL_OLD
};

// The item's former attributes when ReturnValues asked for them.
struct WriteResult {
  Item attributes{};
};

class DynamoDbClient : public JsonServiceClient {
 public:
  explicit DynamoDbClient(const Session& session);
  explicit DynamoDbClient(ClientConfig config);

  ItemPage scan(const ScanRequest& request) const;
  ItemPage query(const QueryRequest& request) const;
  WriteResult put_item(const PutItemRequest& request) const;
  WriteResult delete_item(const DeleteItemRequest& request) const;
};

}  // namespace zelko::aws

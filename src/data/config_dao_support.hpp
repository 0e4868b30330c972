#pragma once
// What the access objects of the Zelko Cloud tables share: reading attributes of an item,
// and reading a Scan or a Query page by page.
//
// Paging: DynamoDB answers at most one page (1 MB, or the request's Limit) per call; the rest
// is reached by repeating the same request from the page's LastEvaluatedKey until an answer
// carries none. Every table access object reads through TablePages, so no operation stops
// after the first page by accident.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "aws/dynamodb.hpp"

namespace zelko {

// Attributes of a table item. A NULL value counts as absent. An attribute of another type
// than the one asked for fails with ValueError naming it, rather than being misread.
namespace item_attr {

std::optional<std::string> text(const aws::Item& item, const std::string& name);
// Fails with ValueError "Table item lacks \"<name>\"." when absent.
std::string required_text(const aws::Item& item, const std::string& name);
// Numbers as integers, the fraction dropped.
std::optional<long long> integer(const aws::Item& item, const std::string& name);
long long required_integer(const aws::Item& item, const std::string& name);
// Numbers as the exact decimal text DynamoDB sent.
std::optional<std::string> number_text(const aws::Item& item, const std::string& name);
std::string required_number_text(const aws::Item& item, const std::string& name);

}  // namespace item_attr

// Orders two DynamoDB numbers by value, exactly (no rounding through a double): negative,
// zero or positive as a is less than, equal to or greater than b. Both must be DynamoDB
// numbers ([+-] digits [. digits] [e|E [+-] digits]); anything else fails with ValueError.
int compare_decimal(std::string_view a, std::string_view b);

// A request followed over LastEvaluatedKey, one call per page, only as pages are asked for.
template <typename Request>
class TablePages {
 public:
  TablePages(aws::DynamoDbClient ddb, Request request) : ddb_(std::move(ddb)), request_(std::move(request)) {}

  // The items of the next page (possibly none: a filter may reject a whole page), or nothing
  // once the last page has been read.
  std::optional<std::vector<aws::Item>> next() {
    if (done_) return std::nullopt;
    aws::ItemPage page = fetch();
    request_.exclusive_start_key = std::move(page.last_evaluated_key);
    done_ = !request_.exclusive_start_key.has_value();
    return std::move(page.items);
  }

 private:
  aws::ItemPage fetch() const {
    if constexpr (std::is_same_v<Request, aws::ScanRequest>) {
      return ddb_.scan(request_);
    } else {
      static_assert(std::is_same_v<Request, aws::QueryRequest>, "a Scan or a Query");
      return ddb_.query(request_);
    }
  }

  aws::DynamoDbClient ddb_;
  Request request_;
  bool done_ = false;
};

// Calls `on_page` with the items of every page in turn.
template <typename Request, typename OnPage>
void for_each_page(const aws::DynamoDbClient& ddb, Request request, OnPage&& on_page) {
  TablePages<Request> pages(ddb, std::move(request));
  while (auto items = pages.next()) on_page(std::move(*items));
}

// The items of every page, in the order received.
template <typename Request>
std::vector<aws::Item> all_items(const aws::DynamoDbClient& ddb, Request request) {
  std::vector<aws::Item> out;
  for_each_page(ddb, std::move(request), [&out](std::vector<aws::Item> items) {
    for (auto& item : items) out.push_back(std::move(item));
  });
  return out;
}

}  // namespace zelko

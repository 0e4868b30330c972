// The least any libcurl client can spend on ssm_list_read's work: the very same requests
// (DescribeParameters pages of 50 with the Path filter, then GetParameters batches of 10,
// decrypted) sent one after another on one bare curl handle, unsigned, with no retries, and
// the answers read by the same JSON reader. ssm_read_bench.sh runs it beside ssm_list_read so
// the report shows how much of our CPU time is the transport itself, which no client code can
// remove. Needs an emulator that accepts unsigned requests (moto with authentication off).
// Environment: AWS_ENDPOINT_URL, AWS_REGION (us-east-1).
//
// Usage: http_floor <prefix>     prints "<parameters> <value bytes>" like ssm_list_read

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_reader.hpp"

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class BareClient {
 public:
  BareClient(std::string url, const std::string& region)
      : url_(std::move(url)),
        authorization_("Authorization: AWS4-HMAC-SHA256 Credential=bench/20260101/" + region +
                       "/ssm/aws4_request, SignedHeaders=host, Signature=0"),
        curl_(curl_easy_init()) {
    if (curl_ == nullptr) throw std::runtime_error("curl_easy_init failed");
  }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;
  ~BareClient() { curl_easy_cleanup(curl_); }

  nlohmann::json call(const std::string& operation, const nlohmann::json& request) {
    const std::string target = "X-Amz-Target: AmazonSSM." + operation;
    curl_slist* headers = curl_slist_append(nullptr, target.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/x-amz-json-1.1");
    // No signature is computed, but moto finds the service from the credential scope.
    headers = curl_slist_append(headers, authorization_.c_str());
    const std::string body = request.dump();
    std::string answer;
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
      throw std::runtime_error(operation + " failed: " + curl_easy_strerror(rc) + ", HTTP " +
                               std::to_string(status) + ": " + answer.substr(0, 200));
    }
    return zelko::read_json(answer);
  }

 private:
  std::string url_;
  std::string authorization_;
  CURL* curl_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* endpoint = std::getenv("AWS_ENDPOINT_URL");
  if (argc != 2 || endpoint == nullptr) {
    std::fprintf(stderr, "usage: AWS_ENDPOINT_URL=http://127.0.0.1:<port> %s <prefix>\n", argv[0]);
    return 2;
  }
  try {
    const char* region = std::getenv("AWS_REGION");
    BareClient client(std::string(endpoint) + "/", region != nullptr ? region : "us-east-1");
    std::vector<std::string> names;
    nlohmann::json listing = {
        {"MaxResults", 50},
        {"ParameterFilters", {{{"Key", "Path"}, {"Option", "Recursive"}, {"Values", {argv[1]}}}}}};
    for (;;) {
      const auto page = client.call("DescribeParameters", listing);
      for (const auto& p : page.at("Parameters")) names.push_back(p.at("Name").get<std::string>());
      if (!page.contains("NextToken")) break;
      listing["NextToken"] = page.at("NextToken");
    }
    std::size_t found = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < names.size(); i += 10) {
      nlohmann::json batch = {{"WithDecryption", true}, {"Names", nlohmann::json::array()}};
      for (std::size_t j = i; j < names.size() && j < i + 10; ++j) batch["Names"].push_back(names[j]);
      const auto answer = client.call("GetParameters", batch);
      for (const auto& p : answer.at("Parameters")) {
        ++found;
        bytes += p.at("Value").get_ref<const std::string&>().size();
      }
    }
    std::printf("%zu %zu\n", found, bytes);
    return found == names.size() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_floor: %s\n", e.what());
    return 1;
  }
}

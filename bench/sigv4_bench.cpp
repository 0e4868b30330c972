// Signing one Parameter Store request as a bulk read does: the same secret, day, region and
// service for every call, from one thread and from several; and one thread that alternates
// between two services (a decrypting read signs SSM and KMS calls in turn).
#include <benchmark/benchmark.h>

#include "aws/encoding.hpp"
#include "aws/sigv4.hpp"

namespace {

using namespace zelko::aws;

const Credentials CREDS{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", std::nullopt, ""};

SignableRequest get_parameters(const std::string& service) {
  SignableRequest r;
  r.headers = {{"Host", service + ".us-east-1.amazonaws.com"},
               {"Content-Type", "application/x-amz-json-1.1"},
               {"X-Amz-Target", "AmazonSSM.GetParameters"}};
  r.body = R"({"Names":["/app/svc01/key00001","/app/svc01/key00002","/app/svc01/key00003",)"
           R"("/app/svc01/key00004","/app/svc01/key00005","/app/svc01/key00006","/app/svc01/key00007",)"
           R"("/app/svc01/key00008","/app/svc01/key00009","/app/svc01/key00010"],"WithDecryption":true})";
  return r;
}

void sign_one_service(benchmark::State& state) {
  const Timestamp when = *parse_iso8601("2024-06-15T08:15:30Z");
  for (auto _ : state) {
    SignableRequest r = get_parameters("ssm");
    benchmark::DoNotOptimize(sign_request(r, CREDS, {"ssm", "us-east-1", when}));
  }
}
BENCHMARK(sign_one_service)->ThreadRange(1, 8)->UseRealTime();

void sign_alternating_services(benchmark::State& state) {
  const Timestamp when = *parse_iso8601("2024-06-15T08:15:30Z");
  bool kms = false;
  for (auto _ : state) {
    const std::string service = kms ? "kms" : "ssm";
    SignableRequest r = get_parameters(service);
    benchmark::DoNotOptimize(sign_request(r, CREDS, {service, "us-east-1", when}));
    kms = !kms;
  }
}
BENCHMARK(sign_alternating_services);

void derive_key_only(benchmark::State& state) {
  for (auto _ : state) {
    std::string k = "AWS4" + CREDS.secret_access_key;
    k = hmac_sha256(k, "20240615");
    k = hmac_sha256(k, "us-east-1");
    k = hmac_sha256(k, "ssm");
    benchmark::DoNotOptimize(hmac_sha256(k, "aws4_request"));
  }
}
BENCHMARK(derive_key_only);

}  // namespace

BENCHMARK_MAIN();

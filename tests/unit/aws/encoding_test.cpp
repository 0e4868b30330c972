// SHA-256 and HMAC-SHA256 against the published vectors (FIPS 180-2 examples, RFC 4231).
// The contexts behind them are reused from call to call and kept per thread, so the vectors
// run in an order where a key or state left over from the previous call would show, and
// from many threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "aws/encoding.hpp"

namespace zelko::aws {
namespace {

struct DigestCase {
  std::string data;
  std::string hex;
};

std::vector<DigestCase> sha256_cases() {
  return {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

struct MacCase {
  const char* name;
  std::string key;
  std::string data;
  std::string hex;
};

std::string bytes_from(int first, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

// RFC 4231 cases 1-4, 6 and 7 (case 5 is a truncated MAC), then the empty key and message.
std::vector<MacCase> hmac_cases() {
  const std::string long_key(131, '\xaa');
  return {
      {"rfc4231_1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231_2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231_3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"rfc4231_4", bytes_from(1, 25), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"rfc4231_6_key_longer_than_block", long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"rfc4231_7_key_and_data_longer_than_block", long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
       "to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // Right after a long key: an empty key must not fall back to the one used before.
      {"empty_key_and_data", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
}

TEST(Sha256, PublishedVectors) {
  for (const auto& c : sha256_cases()) {
    SCOPED_TRACE(c.data.substr(0, 16));
    const std::string raw = sha256(c.data);
    EXPECT_EQ(raw.size(), 32U);
    EXPECT_EQ(to_hex(raw), c.hex);
    EXPECT_EQ(sha256_hex(c.data), c.hex);
  }
}

TEST(HmacSha256, Rfc4231Vectors) {
  // Twice through, so that every case also runs after the last one.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : hmac_cases()) {
      SCOPED_TRACE(c.name);
      const std::string raw = hmac_sha256(c.key, c.data);
      EXPECT_EQ(raw.size(), 32U);
      EXPECT_EQ(to_hex(raw), c.hex);
    }
  }
}

TEST(HmacSha256, ManyThreadsAtOnceEachGetTheirOwnAnswers) {
  const auto macs = hmac_cases();
  const auto digests = sha256_cases();
  constexpr int THREADS = 16;
  constexpr int ROUNDS = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; ++r) {
        // Threads start at different cases so that different keys are in use at once.
        const auto& m = macs[static_cast<std::size_t>(t + r) % macs.size()];
        if (to_hex(hmac_sha256(m.key, m.data)) != m.hex) ++wrong;
        const auto& d = digests[static_cast<std::size_t>(t + r) % (digests.size() - 1)];
        if (sha256_hex(d.data) != d.hex) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zelko::aws

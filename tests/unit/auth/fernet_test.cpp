// Fernet: the published test vectors, and tokens exchanged with Python's `cryptography`.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/fernet.hpp"
#include "auth/secret_codec.hpp"
#include "support.hpp"
#include "util/value_error.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path VECTORS = fs::path(ZELKO_TESTS_DIR) / "unit" / "auth" / "data";

// A missing file throws, which fails the calling test instead of letting it pass with no vectors.
json load_vectors(const char* name) {
  std::ifstream in(VECTORS / name);
  if (!in) throw std::runtime_error("missing test vectors " + (VECTORS / name).string());
  return json::parse(in);
}

// "1985-10-26T01:20:00-07:00" as seconds since the epoch.
std::uint64_t epoch_of(const std::string& text) {
  std::tm tm{};
  char sign = '+';
  int oh = 0;
  int om = 0;
  // All nine fields have to convert, the offset's sign included, or the text is rejected.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &sign, &oh, &om) != 9)
    throw std::runtime_error("unexpected time " + text);
  // std::tm counts years from 1900 and months from 0, so 1985-10 is stored as 85 and 9.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const long offset = (oh * 3600L + om * 60L) * (sign == '-' ? -1 : 1);
  // timegm reads the fields as UTC, so the offset is taken away to get from local time to UTC. For
  // the example above, -07:00 gives -25200, and subtracting it moves 01:20:00 to 08:20:00 UTC,
  // which is 499162800.
  return static_cast<std::uint64_t>(::timegm(&tm) - offset);
}

TEST(FernetVectors, GenerateReproducesThePublishedTokens) {
  const json vectors = load_vectors("generate.json");
  // An empty array would skip the loop and pass without checking anything.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    std::array<unsigned char, 16> iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = v["iv"][i].get<unsigned char>();
    const FernetKey key = FernetKey::parse(v["secret"].get<std::string>());
    // A token normally varies with the clock and a random IV; fixing both to the vector's values
    // makes the output repeatable, so the whole text can be compared.
    EXPECT_EQ(fernet::encrypt_with(key, v["src"].get<std::string>(), epoch_of(v["now"]), iv), v["token"]);
  }
}

TEST(FernetVectors, VerifyOpensThePublishedTokens) {
  const json vectors = load_vectors("verify.json");
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    const FernetKey key = FernetKey::parse(v["secret"].get<std::string>());
    // The vector's own "now" stands in for the clock, so the outcome does not change with the day
    // the test runs.
    const FernetAgeLimit age{epoch_of(v["now"]), v["ttl_sec"].get<std::uint64_t>()};
    EXPECT_EQ(fernet::decrypt(key, v["token"].get<std::string>(), age), v["src"]);
    // Without an age limit the same token opens as well: the vault never checks age.
    EXPECT_EQ(fernet::decrypt(key, v["token"].get<std::string>()), v["src"]);
  }
}

TEST(FernetVectors, InvalidTokensAreRefused) {
  const json vectors = load_vectors("invalid.json");
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    const FernetKey key = FernetKey::parse(v["secret"].get<std::string>());
    const FernetAgeLimit age{epoch_of(v["now"]), v["ttl_sec"].get<std::uint64_t>()};
    EXPECT_THROW(fernet::decrypt(key, v["token"].get<std::string>(), age), InvalidTokenError) << v["desc"];
  }
}

TEST(FernetVectors, OnlyTheTimeChecksDependOnTheAgeLimit) {
  // Without an age limit, exactly the two time-based cases of the invalid set open.
  const json vectors = load_vectors("invalid.json");
  for (const auto& v : vectors) {
    const FernetKey key = FernetKey::parse(v["secret"].get<std::string>());
    const std::string desc = v["desc"];
    // Cases are picked by the exact wording of "desc" in invalid.json. If a time-based case is
    // reworded there, it falls to the other branch and fails, because its token opens without an
    // age limit.
    const bool time_based = desc == "expired TTL" || desc == "far-future TS (unacceptable clock skew)";
    if (time_based)
      EXPECT_NO_THROW(fernet::decrypt(key, v["token"].get<std::string>())) << desc;
    else
      EXPECT_THROW(fernet::decrypt(key, v["token"].get<std::string>()), InvalidTokenError) << desc;
  }
}

TEST(FernetKeyText, MalformedKeysAreRefused) {
  const std::string good = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  EXPECT_NO_THROW(FernetKey::parse(good));
  // A key is 32 bytes, but 31, 32 and 33 bytes all take 44 characters in padded base64. The last
  // two entries therefore have the right text length and can only be refused by the decoded
  // length.
  for (const std::string& bad : {
           std::string(""),
           std::string("not a key"),
           good.substr(0, 43),                              // padding missing
           std::string("cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4="),  // standard alphabet
           secrets::base64_encode(std::string(31, 'k'), secrets::Base64Alphabet::UrlSafe),
           secrets::base64_encode(std::string(33, 'k'), secrets::Base64Alphabet::UrlSafe),
       })
    EXPECT_THROW(FernetKey::parse(bad), ValueError) << bad;
}

TEST(FernetKeyText, GeneratedKeysAreFortyFourCharactersAndDistinct) {
  const std::string a = FernetKey::generate_text();
  const std::string b = FernetKey::generate_text();
  EXPECT_EQ(a.size(), 44u);
  EXPECT_NE(a, b);
  const FernetKey key = FernetKey::parse(a);
  EXPECT_EQ(fernet::decrypt(key, fernet::encrypt(key, "round trip")), "round trip");
}

TEST(FernetTokens, DamageAnywhereIsDetected) {
  const FernetKey key = FernetKey::parse(FernetKey::generate_text());
  // The 24-byte message is padded to 32, so the token holds 1 + 8 + 16 + 32 + 32 = 89 bytes,
  // written as 120 characters ending in one "=". The loop leaves out the last two characters: the
  // one before the "=" carries two unused bits, and a change from A to B there would alter nothing
  // else.
  const std::string token = fernet::encrypt(key, "some cached session text");
  // Changing any single character of the text changes the bytes (or their encoding).
  for (std::size_t i = 0; i + 2 < token.size(); ++i) {
    std::string damaged = token;
    // The replacement always differs from the original: an A becomes B, and anything else becomes
    // A.
    damaged[i] = damaged[i] == 'A' ? 'B' : 'A';
    EXPECT_THROW(fernet::decrypt(key, damaged), InvalidTokenError) << "position " << i;
  }
  // An undamaged token must fail too when the key is not the one that signed it.
  const FernetKey other = FernetKey::parse(FernetKey::generate_text());
  EXPECT_THROW(fernet::decrypt(other, token), InvalidTokenError);
}

// ---- interoperability with Python's `cryptography` ----

std::string run_python(const std::string& script) {
  // The shell receives the script inside single quotes, so the script itself must contain none;
  // the callers' Python uses double quotes throughout.
  const std::string cmd = "python3 -c '" + script + "' 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The exit status is known only once the pipe is closed, after all output has been read. Output
  // from a script that failed is dropped by the throw.
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("python3 failed");
  return out;
}

bool python_fernet_available() {
  return std::system("python3 -c 'import cryptography.fernet' >/dev/null 2>&1") == 0;
}

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: where char is signed, 0xE2 would be negative and its shift
  // would index before the table. As unsigned it gives "e" and then "2".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Several blocks, bytes that are not text, and a byte of every value.
std::string sample_message() {
  std::string m = "session ✓ cache\n";
  for (int i = 0; i < 256; ++i) m += static_cast<char>(i);
  return m;
}

TEST(FernetInterop, PythonTokensOpenHere) {
  if (!python_fernet_available()) GTEST_SKIP() << "python3 with the cryptography module is not installed";
  // The child process inherits these variables, so the scope has to stay alive until run_python
  // returns.
  test::EnvScope env;
  const std::string key_text = FernetKey::generate_text();
  const std::string message = sample_message();
  env.set("ZK_KEY", key_text);
  // The message contains a zero byte, which would cut an environment value short, so it travels as
  // hex.
  env.set("ZK_MSG_HEX", to_hex(message));
  // The script uses sys.stdout.write because print would add a newline, and run_python returns the
  // output untrimmed.
  const std::string token = run_python(
      "import os, sys\n"
      "from cryptography.fernet import Fernet\n"
      "f = Fernet(os.environ[\"ZK_KEY\"].encode())\n"
      "sys.stdout.write(f.encrypt(bytes.fromhex(os.environ[\"ZK_MSG_HEX\"])).decode())\n");
  EXPECT_EQ(fernet::decrypt(FernetKey::parse(key_text), token), message);
}

TEST(FernetInterop, TokensMadeHereOpenInPython) {
  if (!python_fernet_available()) GTEST_SKIP() << "python3 with the cryptography module is not installed";
  test::EnvScope env;
  const std::string key_text = FernetKey::generate_text();
  const std::string message = sample_message();
  env.set("ZK_KEY", key_text);
  // The token is URL-safe base64 text, so unlike the message it can be passed as it is.
  env.set("ZK_TOKEN", fernet::encrypt(FernetKey::parse(key_text), message));
  const std::string hex = run_python(
      "import os, sys\n"
      "from cryptography.fernet import Fernet\n"
      "f = Fernet(os.environ[\"ZK_KEY\"].encode())\n"
      "sys.stdout.write(f.decrypt(os.environ[\"ZK_TOKEN\"].encode()).hex())\n");
  // Python's hex() writes lowercase digits, as to_hex does, so the two texts compare directly.
  EXPECT_EQ(hex, to_hex(message));
}

}  // namespace
}  // namespace zelko

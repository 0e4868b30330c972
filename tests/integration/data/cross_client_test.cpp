// Parameters written by SsmDao read back identically by boto3, and parameters written by
// boto3 read back identically by SsmDao and ZelService, on the same emulator.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "data/ssm_dao.hpp"
#include "data/zel_service.hpp"
#include "integration/aws/moto.hpp"
#include "util/validation_error.hpp"

namespace zelko::itest {
namespace {

using nlohmann::json;

// Runs the boto3 side for `root` and gives what it printed.
json run_boto(const std::string& root) {
  const auto script = std::filesystem::path(ZELKO_TESTS_DIR) / "integration" / "data" / "boto_roundtrip.py";
  // The emulator's address and keys are already in this process's environment.
  const std::string command = "AWS_DEFAULT_REGION=us-east-1 python3 '" + script.string() + "' '" + root + "'";
  // The deleter closes the pipe if an append throws while reading. It isn't called for a null
  // pointer, so a failed popen just reaches the check below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot start python3");
  std::string out;
  // Output is gathered in chunks of up to 4096 bytes until fread returns 0, so its length doesn't
  // matter. Only the script's standard output comes through this pipe.
  std::array<char, 4096> buf{};
  while (const std::size_t n = fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  // Only pclose gives the exit status, so the pipe is closed by hand here. release() gives up
  // ownership first; otherwise the deleter would close the same pipe again.
  const int status = pclose(pipe.release());
  // The status is in wait format, so on Linux an exit code of 1 is printed as 256.
  if (status != 0) throw std::runtime_error("boto3 side failed with status " + std::to_string(status) + ": " + out);
  // parse throws unless the whole output is one JSON document, so a stray print in the script
  // fails the test.
  return json::parse(out);
}

TEST(CrossClient, SsmDaoAndBoto3ReadEachOthersParameters) {
  const SsmDao dao{aws::SsmClient(session())};
  const ZelService service(dao);
  const std::string root = "/" + unique("cross");
  // The literal is split before "code" because a hex escape swallows every hex digit after it:
  // \xaf followed by c would be read as one escape that is out of range.
  const std::string plain_value = "plain value & \xc3\xbc" "n\xc3\xaf" "code \xe2\x9c\x93";
  const std::string secure_value = "s3cr3t=\"quoted\"\n{json: 'like'}";
  dao.set_parameter(root + "/plain", plain_value, "plain desc");
  dao.set_parameter(root + "/secure", secure_value, "secure desc", "SecureString");
  // Neither description nor type is given. The key id alone must make this a SecureString, which
  // is checked below.
  dao.set_parameter(root + "/keyed", "keyed", std::nullopt, std::nullopt, "alias/orders");

  // This must come after the three writes, which the script reads, and before the reads of the
  // /boto names, which it creates.
  json boto = run_boto(root);

  // What boto3 read of ours.
  EXPECT_EQ(boto["invalid"], json::array());
  EXPECT_EQ(boto["values"][root + "/plain"], json({{"Value", plain_value}, {"Type", "String"}, {"Version", 1}}));
  EXPECT_EQ(boto["values"][root + "/secure"],
            json({{"Value", secure_value}, {"Type", "SecureString"}, {"Version", 1}}));
  EXPECT_EQ(boto["values"][root + "/keyed"]["Type"], "SecureString");
  EXPECT_EQ(boto["meta"][root + "/plain"]["Description"], "plain desc");
  EXPECT_EQ(boto["meta"][root + "/secure"]["Description"], "secure desc");
  EXPECT_EQ(boto["meta"][root + "/keyed"]["KeyId"], "alias/orders");
  // operator[] on a non-const json object adds a null for an absent key, so this holds whether the
  // script reports null or leaves the key out.
  EXPECT_EQ(boto["meta"][root + "/keyed"]["Description"], nullptr);
  EXPECT_EQ(boto["meta"][root + "/plain"]["Tier"], "Intelligent-Tiering");
  // Both sides must return the same stored ciphertext, undecrypted.
  EXPECT_EQ(dao.get_parameter_encrypted(root + "/secure"), boto["cipher"].get<std::string>());

  // What we read of boto3's.
  EXPECT_EQ(dao.get_parameter(root + "/boto/plain"), "from boto v2");
  // For a plain String the "encrypted" read gives the text itself. Version 1 still has its first
  // value although the newest is "from boto v2".
  EXPECT_EQ(dao.get_parameter_encrypted_by_version(root + "/boto/plain", 1), "from boto \xe2\x9c\x93");
  EXPECT_EQ(dao.get_parameter_with_description(root + "/boto/plain"),
            std::make_pair(std::optional<std::string>("from boto v2"), std::optional<std::string>("boto desc 2")));
  auto [first, first_latest] = dao.get_parameter_details(root + "/boto/plain", 1);
  EXPECT_EQ(first["Description"], "boto desc");
  EXPECT_FALSE(first_latest);

  const Zel secure = service.get(root + "/boto/secure");
  EXPECT_EQ(secure.value, "boto secret");
  EXPECT_EQ(secure.type, ZelType::SECURE_STRING);
  EXPECT_EQ(secure.kms_key_id, "alias/boto");
  EXPECT_EQ(secure.description, "boto secure");
  EXPECT_EQ(secure.version, "1");
  EXPECT_EQ(secure.is_latest_version, true);

  // A StringList is no Zel; its raw value still reads.
  EXPECT_THROW(service.get(root + "/boto/list"), ZelkoValidationError);
  auto list = dao.get_parameter_values({root + "/boto/list"});
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0]["Value"], "a,b,c");
  EXPECT_EQ(list[0]["Type"], "StringList");

  // The exact set is three names written here and three by the script, so a listing with extra
  // names fails too.
  EXPECT_EQ(dao.get_all_param_names_fast({root}),
            (std::set<std::string>{root + "/plain", root + "/secure", root + "/keyed", root + "/boto/plain",
                                   root + "/boto/secure", root + "/boto/list"}));
}

}  // namespace
}  // namespace zelko::itest

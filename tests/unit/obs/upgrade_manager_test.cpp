#include "obs/upgrade_manager.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "aws/encoding.hpp"
#include "unit/obs/support.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using test::ObsHome;
using test::EnvScope;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Entry {
  std::string name;
  std::string content;
  mode_t mode = 0100644;  // with the file-type bits, as zip stores them
};

// Writes a ZIP archive with the entries, made on "Unix" so their modes travel.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index = 0;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(z);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// An Ed25519 key pair made for one test.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

  std::string public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }

  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    signature.resize(length);
    return signature;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

class UpgradeManagerTest : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.dir(); }
  ObsHome home_;
};

TEST_F(UpgradeManagerTest, UnpacksEveryEntryWithItsPermissions) {
  make_zip(dir() / "r.zip", {{"zelko/", "", 040755},
                             {"zelko/zelko", "#!/bin/sh\necho new\n", 0100755},
                             {"zelko/lib/libx.so", "lib", 0100644},
                             {"zelko/setuid", "s", 0104777}});
  fs::create_directory(dir() / "out");
  UpgradeManager::unpack(dir() / "r.zip", dir() / "out");
  EXPECT_EQ(slurp(dir() / "out/zelko/zelko"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(slurp(dir() / "out/zelko/lib/libx.so"), "lib");
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "out/zelko/zelko").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Never set-id bits or write access for others, whatever the archive says.
  ASSERT_EQ(::stat((dir() / "out/zelko/setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(UpgradeManagerTest, RefusesEntriesThatWouldLandOutsideItsFolder) {
  const std::vector<Entry> bad[] = {
      {{"zelko/zelko", "x"}, {"../escaped", "x"}},
      {{"zelko/../../escaped", "x"}},
      {{"/tmp/escaped-absolute", "x"}},
      {{"zelko/link", "/etc/passwd", 0120777}},
      {{"zelko/zelko", "one"}, {"zelko/./zelko", "two"}},
  };
  int i = 0;
  for (const auto& entries : bad) {
    const fs::path archive = dir() / ("bad" + std::to_string(i) + ".zip");
    const fs::path out = dir() / ("out" + std::to_string(i++));
    make_zip(archive, entries);
    fs::create_directory(out);
    EXPECT_THROW(UpgradeManager::unpack(archive, out), UpgradeError) << entries.back().name;
    EXPECT_FALSE(fs::exists(dir() / "escaped"));
  }
}

TEST_F(UpgradeManagerTest, AnArchiveThatUnpacksTooLargeIsRefused) {
  // Each entry is small; together they pass the limit, so the count is of the whole archive.
  make_zip(dir() / "big.zip", {{"zelko/zelko", std::string(600, 'x')}, {"zelko/lib.so", std::string(600, 'y')}});
  fs::create_directory(dir() / "small");
  try {
    UpgradeManager::unpack(dir() / "big.zip", dir() / "small", 1000);
    FAIL() << "expected the archive to be refused";
  } catch (const UpgradeError& e) {
    EXPECT_STREQ(e.what(), "The release archive unpacks to more than 1000 bytes. Nothing was installed.");
  }
  fs::create_directory(dir() / "enough");
  UpgradeManager::unpack(dir() / "big.zip", dir() / "enough", 1200);
  EXPECT_EQ(slurp(dir() / "enough/zelko/lib.so"), std::string(600, 'y'));
}

TEST_F(UpgradeManagerTest, ADamagedArchiveIsRefused) {
  spit(dir() / "junk.zip", "PK\x03\x04 not really");
  fs::create_directory(dir() / "out");
  EXPECT_THROW(UpgradeManager::unpack(dir() / "junk.zip", dir() / "out"), UpgradeError);
}

TEST_F(UpgradeManagerTest, SwitchingKeepsThePreviousProgramBesideTheNewLink) {
  const fs::path bin = dir() / "bin";
  fs::create_directory(bin);
  spit(bin / "zelko", "old program");
  spit(bin / "zelko.OLD", "older program");
  spit(dir() / "v2", "new program");

  UpgradeManager::switch_to(bin / "zelko", dir() / "v2");
  ASSERT_TRUE(fs::is_symlink(bin / "zelko"));
  EXPECT_EQ(fs::read_symlink(bin / "zelko"), dir() / "v2");
  EXPECT_EQ(slurp(bin / "zelko.OLD"), "old program");

  // Upgrading an upgraded installation keeps the link to the previous release as .OLD.
  spit(dir() / "v3", "newest program");
  UpgradeManager::switch_to(bin / "zelko", dir() / "v3");
  EXPECT_EQ(slurp(bin / "zelko"), "newest program");
  ASSERT_TRUE(fs::is_symlink(bin / "zelko.OLD"));
  EXPECT_EQ(slurp(bin / "zelko.OLD"), "new program");

  // Nothing is left behind beside the program.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"zelko", "zelko.OLD"}));
}

TEST_F(UpgradeManagerTest, SwitchingWhereNothingWasInstalledJustLinks) {
  spit(dir() / "v2", "new program");
  UpgradeManager::switch_to(dir() / "zelko", dir() / "v2");
  EXPECT_EQ(slurp(dir() / "zelko"), "new program");
  EXPECT_FALSE(fs::exists(dir() / "zelko.OLD"));
}

TEST_F(UpgradeManagerTest, PublishedDigestIsTheFirstWordOfTheChecksumFile) {
  const std::string hex(64, 'a');
  EXPECT_EQ(UpgradeManager::published_digest(hex + "  zelko.zip\n"), hex);
  EXPECT_EQ(UpgradeManager::published_digest("\n" + std::string(64, 'F') + "\n"), std::string(64, 'f'));
  const std::string bad_files[] = {"", std::string(63, 'a'), std::string(64, 'g'), "<html>not found</html>"};
  for (const auto& bad : bad_files) {
    EXPECT_THROW(UpgradeManager::published_digest(bad), UpgradeError) << bad;
  }
}

TEST_F(UpgradeManagerTest, OnlyAnArchiveSignedByTheReleaseKeyIsProven) {
  const SigningKey release, other;
  const std::string archive = "PK\x03\x04 the release of 1.3.0";
  const std::string checksum = aws::sha256_hex(archive) + "  zelko.zip\n";
  const auto signed_as = [&](const std::string& version, const std::string& platform, const std::string& bytes) {
    return release.sign(UpgradeManager::signed_message(version, platform, bytes));
  };
  const std::string signature = signed_as("1.3.0", "linux", archive);
  EXPECT_NO_THROW(UpgradeManager::verify_release("1.3.0", "linux", archive, checksum, signature, release.public_pem()));

  std::string flipped = signature;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  const std::string tampered = archive + " and a little more";
  const struct {
    const char* name;
    std::string archive, checksum, signature, key, says;
  } refused[] = {
      {"archive changed, its checksum republished", tampered, aws::sha256_hex(tampered), signature,
       release.public_pem(), "is not signed with the zelko release key"},
      {"archive changed, checksum kept", tampered, checksum, signature, release.public_pem(),
       "does not match its published checksum"},
      {"signature changed", archive, checksum, flipped, release.public_pem(), "is not signed with the zelko release key"},
      {"signed by another key", archive, checksum, other.sign(UpgradeManager::signed_message("1.3.0", "linux", archive)),
       release.public_pem(), "is not signed with the zelko release key"},
      // An older genuine release, or another platform's, offered at this version's address.
      {"signed as another version", archive, checksum, signed_as("1.2.0", "linux", archive), release.public_pem(),
       "is not signed with the zelko release key"},
      {"signed for another platform", archive, checksum, signed_as("1.3.0", "darwin", archive), release.public_pem(),
       "is not signed with the zelko release key"},
      {"the archive alone signed", archive, checksum, release.sign(archive), release.public_pem(),
       "is not signed with the zelko release key"},
      {"no signature", archive, checksum, "", release.public_pem(), "is not signed with the zelko release key"},
      {"signature cut short", archive, checksum, signature.substr(0, 63), release.public_pem(),
       "is not signed with the zelko release key"},
      {"signature as text", archive, checksum, aws::base64_encode(signature), release.public_pem(),
       "is not signed with the zelko release key"},
      {"no key built in", archive, checksum, signature, "", "has no release signing key"},
      {"a key that is no key", archive, checksum, signature, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "is not an Ed25519 public key"},
  };
  for (const auto& c : refused) {
    try {
      UpgradeManager::verify_release("1.3.0", "linux", c.archive, c.checksum, c.signature, c.key);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const UpgradeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("Nothing was installed"), std::string::npos) << c.name;
    }
  }
}

TEST_F(UpgradeManagerTest, ABuildWithoutAReleaseKeyDownloadsNothing) {
  // The release host refuses every connection: a download attempt would fail differently.
  EnvScope host("ZELKO_RELEASES_BASE_URL", "http://127.0.0.1:1");
  spit(dir() / "zelko", "old program");
  const UpgradeManager manager({}, dir() / "zelko", "");
  try {
    manager.install_onedir(dir() / "zelko", "1.3.0", "Linux");
    ADD_FAILURE() << "installed without a key";
  } catch (const UpgradeError& e) {
    EXPECT_NE(std::string(e.what()).find("has no release signing key"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(dir() / "zelko"), "old program");
  EXPECT_FALSE(fs::exists(dir() / ".zelko" / "installations"));
}

TEST_F(UpgradeManagerTest, ArchivesComeFromTheReleaseHost) {
  EnvScope host("ZELKO_RELEASES_BASE_URL", "http://127.0.0.1:8099/");
  EXPECT_EQ(UpgradeManager::archive_url("1.3.0", "linux"), "http://127.0.0.1:8099/releases/cli/1.3.0/linux/zelko.zip");
}

TEST_F(UpgradeManagerTest, ReleasesAreNeverDownloadedInTheClearFromAnotherMachine) {
  const UpgradeManager manager({}, std::nullopt);
  try {
    manager.download_with_progress("http://releases.example.com/releases/cli/1.3.0/linux/zelko.zip", dir() / "z.zip");
    ADD_FAILURE() << "a plain HTTP download from another host was attempted";
  } catch (const UpgradeError& e) {
    EXPECT_NE(std::string(e.what()).find("only downloaded over HTTPS"), std::string::npos) << e.what();
  }
}

TEST_F(UpgradeManagerTest, APipLauncherIsAPackageManagerInstallation) {
  spit(dir() / "launcher",
       "#!/usr/bin/python3\n# -*- coding: utf-8 -*-\nimport re\nimport sys\nfrom zelko.cli.main import main\n"
       "if __name__ == '__main__':\n    sys.argv[0] = re.sub(r'(-script\\.pyw|\\.exe)?$', '', sys.argv[0])\n"
       "    sys.exit(main())\n");
  spit(dir() / "script", "#!/bin/sh\nexec /opt/zelko/zelko \"$@\"\n");
  spit(dir() / "binary", std::string("\x7f"
                                     "ELF\x02\x01\x01\0\0\0 -script\\.pyw",
                                     24));
  EXPECT_TRUE(UpgradeManager::is_package_manager_launcher(dir() / "launcher"));
  EXPECT_FALSE(UpgradeManager::is_package_manager_launcher(dir() / "script"));
  EXPECT_FALSE(UpgradeManager::is_package_manager_launcher(dir() / "binary"));
  EXPECT_TRUE(UpgradeManager({}, dir() / "launcher").is_package_manager_install());
  EXPECT_FALSE(UpgradeManager({}, std::nullopt).is_package_manager_install());
}

TEST_F(UpgradeManagerTest, BrewInstallationsLiveInTheCellar) {
  fs::create_directories(dir() / "Cellar/zelko/1.2.10/bin");
  spit(dir() / "Cellar/zelko/1.2.10/bin/zelko", "p");
  fs::create_symlink(dir() / "Cellar/zelko/1.2.10/bin/zelko", dir() / "zelko");
  spit(dir() / "plain", "p");
  EXPECT_TRUE(UpgradeManager({}, dir() / "Cellar/zelko/1.2.10/bin/zelko").is_brew_install());
  EXPECT_TRUE(UpgradeManager({}, dir() / "zelko").is_brew_install());
  EXPECT_FALSE(UpgradeManager({}, dir() / "plain").is_brew_install());
}

TEST_F(UpgradeManagerTest, TheInstallationIsThePathTheProgramWasStartedBy) {
  fs::create_directories(dir() / "bin");
  spit(dir() / "real", "p");
  fs::permissions(dir() / "real", fs::perms::owner_all);
  fs::create_symlink(dir() / "real", dir() / "bin/zelko");

  UpgradeManager::set_invoked_as((dir() / "bin/zelko").string());
  EXPECT_EQ(UpgradeManager::detect_install_path(), dir() / "bin/zelko");  // the link, not its target

  EnvScope path("PATH", "/nonexistent:" + (dir() / "bin").string());
  UpgradeManager::set_invoked_as("zelko");
  EXPECT_EQ(UpgradeManager::detect_install_path(), dir() / "bin/zelko");

  UpgradeManager::set_invoked_as((dir() / "bin/missing").string());
  EXPECT_EQ(UpgradeManager::detect_install_path(), std::nullopt);
  UpgradeManager::set_invoked_as("");
}

}  // namespace
}  // namespace zelko

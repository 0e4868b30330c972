#pragma once
// Downloading and installing a release of zelko: the archive for the version and platform is
// fetched from the release host, proven against the checksum and the Ed25519 signature
// published beside it (the signature by the release key this build trusts, whichever host
// served it), unpacked into its own directory under ~/.zelko/installations, and the program
// the user calls is switched to it in one step, the previous one kept as "<path>.OLD".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <string_view>

#include "build_settings.hpp"
#include "obs/version_tracker.hpp"

namespace zelko {

// An installation that could not be completed; what was installed before is still in place
// unless the message says otherwise.
class UpgradeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// This machine cannot install any release (a library the upgrade needs is missing). Found
// before anything is fetched, so nothing was changed and there is nothing to check afterwards.
class UpgradeImpossible : public UpgradeError {
 public:
  using UpgradeError::UpgradeError;
};

class UpgradeManager {
 public:
  // Fetches the published version details once.
  UpgradeManager();
  // `release_key`: the PEM public key releases must be signed with; the one built in unless
  // a test hands another.
  UpgradeManager(ZelkoVersionDetails details, std::optional<std::filesystem::path> install_path,
                 std::string release_key = RELEASE_PUBLIC_KEY);

  // How the program was started (argv[0]), recorded at start-up for install_path.
  static void set_invoked_as(std::string argv0);
  // The program the user calls: the path it was started by (a symbolic link stays a link, so
  // an upgraded installation is upgraded again in the same place), else the running program's
  // file; none when no file is there.
  static std::optional<std::filesystem::path> detect_install_path();

  const std::optional<std::filesystem::path>& install_path() const { return install_path_; }
  const ZelkoVersionDetails& details() const { return details_; }
  bool is_brew_install() const;
  // A launcher script written by pip rather than the program itself.
  bool is_package_manager_install() const;
  static bool is_package_manager_launcher(const std::filesystem::path& file);

  // The most a release archive may take as downloaded: many times any real release, yet a
  // bound on what a lying host can make zelko write and check.
  static constexpr std::uintmax_t MAX_RELEASE_BYTES = std::uintmax_t{256} << 20;
  // Streams `url` (HTTPS, or plain HTTP on this machine only) into `path`, showing a progress
  // bar. UpgradeError when no archive arrives, or when it is (or says it is) over `max_bytes`.
  void download_with_progress(const std::string& url, const std::filesystem::path& path,
                              std::uintmax_t max_bytes = MAX_RELEASE_BYTES) const;
  // Installs a release; UpgradeError when it cannot (UpgradeImpossible before anything is
  // fetched, when no release could be unpacked here). A release that is not proven genuine
  // changes nothing on disk; one that fails later leaves neither the downloaded archive nor
  // the unpack directory behind.
  void install_onedir(const std::filesystem::path& install_path, const std::string& version,
                      const std::string& platform) const;

  // "<releases>/releases/cli/<version>/<platform>/zelko.zip"; its checksum is at the same
  // address with ".sha256" appended (sha256sum's format: the hex digest first), and its
  // signature with ".sig" appended (the 64 bytes of an Ed25519 signature of signed_message, as
  // `openssl pkeyutl -sign -rawin` writes them).
  static std::string archive_url(const std::string& version, const std::string& platform);
  // What a release's signature signs: "zelko <version> <platform>\n" followed by the archive.
  // Naming the version and platform (as in the address, "linux") binds the archive to them, so
  // a host cannot pass off an older signed release, or another platform's, as the one asked for.
  static std::string signed_message(const std::string& version, const std::string& platform,
                                    std::string_view archive);
  // The digest a checksum file publishes, lower-cased; UpgradeError when it holds none.
  static std::string published_digest(const std::string& checksum_file);
  // Proves an archive to be the release of `version` for `platform`: its digest is the
  // published one and `signature` is an Ed25519 signature of its signed_message by
  // `release_key` (PEM). UpgradeError otherwise, and when there is no key to check with.
  static void verify_release(const std::string& version, const std::string& platform, std::string_view archive,
                             const std::string& checksum_file, std::string_view signature,
                             const std::string& release_key);
  // The most a release may take once unpacked.
  static constexpr std::uintmax_t MAX_UNPACKED_BYTES = std::uintmax_t{512} << 20;
  // Unpacks every entry of the archive below `dir`; entries that would land outside it, links,
  // duplicates and more than `max_bytes` of content are refused.
  static void unpack(const std::filesystem::path& archive, const std::filesystem::path& dir,
                     std::uintmax_t max_bytes = MAX_UNPACKED_BYTES);
  // Points `install_path` at `program` in one step, keeping what was there as "<path>.OLD".
  static void switch_to(const std::filesystem::path& install_path, const std::filesystem::path& program);

 private:
  // A small file published beside the archive; `what` names it in the refusal.
  std::string fetch_small(const std::string& url, const std::string& what) const;

  ZelkoVersionDetails details_;
  std::optional<std::filesystem::path> install_path_;
  std::string release_key_;
};

}  // namespace zelko

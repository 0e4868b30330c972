// ZelkoKeyring: the encrypted credential file of Linux.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "auth/sessions/sign_in_error.hpp"
#include "auth/kept_key.hpp"
#include "auth/zelko_keyring.hpp"
#include "io/input.hpp"
#include "support.hpp"
#include "util/exit_request.hpp"

namespace zelko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Cheap enough for tests; the file records it, so other objects read it back.
const ScryptCost TEST_COST{std::uint64_t{1} << 10, 8, 1};

// Answers hidden prompts from a script and remembers what was asked.
struct ScriptedAnswers {
  // Used from the front. A nullopt stands for input that has ended, which differs from an empty
  // line.
  std::deque<std::optional<std::string>> answers;
  // Filled before an answer is looked up, so an unexpected prompt is recorded too.
  std::vector<std::string> prompts;

  // The returned reader points back to this object, so the object has to outlive the keyring that
  // uses it.
  HiddenLineReader reader() {
    return [this](const std::string& prompt) -> std::optional<std::string> {
      prompts.push_back(prompt);
      // Throwing makes a surplus prompt fail the test at once. Tests that allow no prompt rely on
      // this by leaving answers empty.
      if (answers.empty()) throw std::logic_error("unexpected prompt: " + prompt);
      auto a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

// Tests work on a store in their own home directory. The password comes either from
// ZELKO_KEYRING_PASSWORD or from scripted answers, and store_json() with write_json() let a test
// look into the file or alter it between two keyring objects.
class KeyringTest : public ::testing::Test {
 protected:
  // Without answers the reader keeps its default. Such tests either set the password variable or
  // expect no prompt.
  KeyringOptions options(ScriptedAnswers* answers = nullptr) const {
    KeyringOptions o;
    o.cost = TEST_COST;
    if (answers != nullptr) o.read_hidden = answers->reader();
    return o;
  }
  fs::path store_file() const { return home.dir() / ".zelko" / "lockbox" / "keyring"; }
  json store_json() const { return json::parse(test::read_bytes(store_file())); }
  // The stream is a temporary, so the file is written out and closed by the end of the statement
  // and can be read right after.
  void write_json(const json& doc) const { std::ofstream(store_file(), std::ios::trunc) << doc.dump(); }

  // A store holding one entry, made with the password "correct horse".
  void make_store() {
    // The variable is set only for the length of this call. Tests that go on to expect a prompt
    // depend on it being gone again afterwards.
    test::EnvScope env;
    env.set("ZELKO_KEYRING_PASSWORD", "correct horse");
    ZelkoKeyring ring(options());
    ring.set_password("zelko", "alice", "idp-secret-1");
  }

  test::SecretsHome home;
};

TEST_F(KeyringTest, EntriesSurviveANewObject) {
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  {
    ZelkoKeyring ring(options());
    ring.set_password("zelko", "alice", "idp-secret-1");
    // An entry is found by service and user together: the same alice under "other" is a separate
    // entry, and replacing the first secret must leave both others alone.
    ring.set_password("zelko", "alice-mfa", "JBFHX9CSUMMI2IFV");
    ring.set_password("other", "alice", "not-zelko");
    ring.set_password("zelko", "alice", "idp-secret-2");  // replaces
  }
  // Default options: reading uses the cost recorded in the file, not the object's.
  ZelkoKeyring later;
  EXPECT_EQ(later.path(), store_file());
  EXPECT_EQ(later.get_password("zelko", "alice"), "idp-secret-2");
  EXPECT_EQ(later.get_password("zelko", "alice-mfa"), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(later.get_password("other", "alice"), "not-zelko");
  // An unknown user gives no value and no error, even though the store opened.
  EXPECT_EQ(later.get_password("zelko", "bob"), std::nullopt);
}

TEST_F(KeyringTest, AnotherProcessReadsAndAddsEntries) {
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  ZelkoKeyring ring(options());
  ring.set_password("zelko", "alice", "idp-secret-1");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The test framework's checks do not carry over from the child, so it reports through the pipe
  // and its exit status, and leaves by _exit so that the parent's fixture is not torn down twice.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // 3 remains if the secret could not be written in full to the pipe, and 4 means an exception.
    // 0 is set before the last write to the store, so a failure there still turns it into 4.
    int status = 3;
    try {
      ZelkoKeyring own(options());
      const auto seen = own.get_password("zelko", "alice");
      const std::string report = seen.value_or("<none>");
      if (::write(pipe_fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())) status = 0;
      own.set_password("zelko", "bob", "from-the-child");
    } catch (...) {
      status = 4;
    }
    ::_exit(status);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end by now. Otherwise read would not report the end when
  // the child exits, and the loop would hang.
  std::string seen;
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  // Waiting here also makes sure that the child has finished storing bob before the parent looks
  // for it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, "idp-secret-1");
  // The same object sees the child's write: every use reads the file anew.
  EXPECT_EQ(ring.get_password("zelko", "bob"), "from-the-child");
  EXPECT_EQ(ring.get_password("zelko", "alice"), "idp-secret-1");
}

TEST_F(KeyringTest, WrongPasswordIsRefused) {
  make_store();
  home.env().set("ZELKO_KEYRING_PASSWORD", "wrong horse");
  ZelkoKeyring ring(options());
  try {
    ring.get_password("zelko", "alice");
    FAIL() << "a wrong password opened the store";
  } catch (const IncorrectPasswordError& e) {
    // With the password taken from the variable there is no prompt and no second try, so the
    // message has to name the variable as the thing to correct.
    EXPECT_EQ(std::string(e.what()),
              "The keyring password is wrong. ZELKO_KEYRING_PASSWORD holds another password: correct it, or unset it "
              "to be asked for the password.");
  }
  // Writing and deleting have to open the store with the right password first, so they fail in the
  // same way as reading.
  EXPECT_THROW(ring.set_password("zelko", "alice", "overwrite"), IncorrectPasswordError);
  EXPECT_THROW(ring.delete_password("zelko", "alice"), IncorrectPasswordError);
  // Nothing was changed by the refused writes.
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  EXPECT_EQ(ZelkoKeyring(options()).get_password("zelko", "alice"), "idp-secret-1");
}

TEST_F(KeyringTest, UnlockPromptsOnceAndAsksAgainAfterAWrongPassword) {
  make_store();
  ScriptedAnswers answers;
  // The first answer is refused and the second accepted. A third prompt, for example on the second
  // read, would throw.
  answers.answers = {"wrong horse", "correct horse"};
  ZelkoKeyring ring(options(&answers));
  test::CoutCapture out;

  EXPECT_EQ(ring.get_password("zelko", "alice"), "idp-secret-1");
  EXPECT_EQ(ring.get_password("zelko", "alice"), "idp-secret-1");  // the password is kept

  // Two prompts for two reads: both belong to the first read, one for each answer.
  EXPECT_EQ(answers.prompts, std::vector<std::string>(2, "Please enter password for encrypted keyring: "));
  const std::string hint =
      "You may avoid unlock prompts by setting the environment variable: `ZELKO_KEYRING_PASSWORD` to your keyring "
      "password.\n";
  // The hint is printed once, before the first prompt, and not again when the password is asked
  // for a second time.
  EXPECT_EQ(out.str(), hint + "The keyring password is wrong.\n");
}

TEST_F(KeyringTest, ThreeWrongPasswordsRefuseTheRunAndChangeNothing) {
  make_store();
  ScriptedAnswers answers;
  // Three answers are the limit; a fourth prompt would end in the reader's logic_error and not in
  // IncorrectPasswordError.
  answers.answers = {"wrong 1", "wrong 2", "wrong 3"};
  ZelkoKeyring ring(options(&answers));
  test::CoutCapture out;
  try {
    ring.set_password("zelko", "alice", "overwrite");
    FAIL() << "three wrong passwords opened the store";
  } catch (const IncorrectPasswordError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The keyring password is wrong. It was asked for 3 times; run zelko again to try once more.");
  }
  EXPECT_EQ(answers.prompts.size(), 3U);
  const std::string hint =
      "You may avoid unlock prompts by setting the environment variable: `ZELKO_KEYRING_PASSWORD` to your keyring "
      "password.\n";
  // Only the first two wrong answers are reported here. The third is reported by the exception, so
  // the user does not read it twice.
  EXPECT_EQ(out.str(), hint + "The keyring password is wrong.\nThe keyring password is wrong.\n");
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  // The write was refused before it touched the file, so the first secret is still there.
  EXPECT_EQ(ZelkoKeyring(options()).get_password("zelko", "alice"), "idp-secret-1");
}

TEST_F(KeyringTest, NewStoreAsksTwiceAndRefusesBlankAndMismatchedPasswords) {
  ScriptedAnswers answers;
  // The blank answer is refused before a confirmation is asked for. "first try" and "second try"
  // do not match. The last two agree and become the password.
  answers.answers = {"", "first try", "second try", "store pw", "store pw"};
  {
    ZelkoKeyring ring(options(&answers));
    test::CoutCapture out;
    ring.set_password("zelko", "alice", "idp-secret-1");
    EXPECT_EQ(out.str(), "Password cannot be blank.\nError: Your passwords didn't match\n");
  }
  const std::string ask = "Please set a password for your new keyring: ";
  const std::string confirm = "Please confirm the password: ";
  // Five prompts for the five answers. The blank one is followed by ask and not by confirm, and a
  // mismatch starts again from ask.
  EXPECT_EQ(answers.prompts, (std::vector<std::string>{ask, ask, confirm, ask, confirm}));

  home.env().set("ZELKO_KEYRING_PASSWORD", "store pw");
  EXPECT_EQ(ZelkoKeyring(options()).get_password("zelko", "alice"), "idp-secret-1");
  home.env().set("ZELKO_KEYRING_PASSWORD", "first try");
  // A password that was typed but not confirmed must not open the store.
  EXPECT_THROW(ZelkoKeyring(options()).get_password("zelko", "alice"), IncorrectPasswordError);
}

TEST_F(KeyringTest, MissingStoreIsReadWithoutPrompting) {
  ScriptedAnswers answers;  // any prompt would throw
  ZelkoKeyring ring(options(&answers));
  EXPECT_EQ(ring.get_password("zelko", "alice"), std::nullopt);
  // Deleting from a store that does not exist reports that nothing was removed, and it must not
  // create the file.
  EXPECT_FALSE(ring.delete_password("zelko", "alice"));
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_TRUE(answers.prompts.empty());
}

TEST_F(KeyringTest, EndedInputEndsTheRun) {
  make_store();
  ScriptedAnswers answers;
  // The input ends at the first prompt. This has to stop the run at once and not count as a wrong
  // password that is asked for again.
  answers.answers = {std::nullopt};
  ZelkoKeyring ring(options(&answers));
  test::CoutCapture out;
  try {
    ring.get_password("zelko", "alice");
    FAIL() << "the run should have ended";
  } catch (const SignInError& e) {
    EXPECT_EQ(e.kind(), SignInFailure::Cancelled);
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.report(), SignInReport::ErrorStream);
    EXPECT_EQ(e.message(), INPUT_ENDED_MESSAGE);
  }
}

TEST_F(KeyringTest, DeleteRemovesOnlyThatEntry) {
  make_store();
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  ZelkoKeyring ring(options());
  ring.set_password("zelko", "bob", "idp-secret-b");
  EXPECT_TRUE(ring.delete_password("zelko", "alice"));
  // The result tells whether an entry was removed, so the same call gives true once and false the
  // second time.
  EXPECT_FALSE(ring.delete_password("zelko", "alice"));
  EXPECT_EQ(ring.get_password("zelko", "alice"), std::nullopt);
  EXPECT_EQ(ring.get_password("zelko", "bob"), "idp-secret-b");
}

TEST_F(KeyringTest, FileRevealsNoSecretAndRecordsItsScheme) {
  home.env().set("ZELKO_KEYRING_PASSWORD", "store-password-42");
  {
    ZelkoKeyring ring(options());
    ring.set_password("zelko", "alice.smith", "Idp-Passw0rd-Unique");
    ring.set_password("zelko", "alice.smith-mfa", "JBWTW1HPJNOM0ZTLWXQF");
  }
  const std::string bytes = test::read_bytes(store_file());
  // The list includes the user name, so the names of entries must be unreadable in the file as
  // well as the secrets.
  for (const std::string needle : {"Idp-Passw0rd-Unique", "JBWTW1HPJNOM0ZTLWXQF", "store-password-42", "alice.smith"})
    EXPECT_EQ(bytes.find(needle), std::string::npos) << needle;

  const json doc = json::parse(bytes);
  EXPECT_EQ(doc["format"], "zelko-keyring");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["scheme"], "scrypt+aes-256-gcm");
  // This is 1 << 10 from TEST_COST. The file has to record it, because a later object derives the
  // key with the recorded cost and not with its own.
  EXPECT_EQ(doc["kdf"]["n"], 1024);
}

TEST_F(KeyringTest, EveryWriteDrawsNewSaltAndNonces) {
  make_store();
  const json before = store_json();
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  // Password and content are the same as before, so a difference in the file can only come from
  // values drawn anew for this write.
  ZelkoKeyring(options()).set_password("zelko", "alice", "idp-secret-1");  // same content
  const json after = store_json();
  EXPECT_NE(before["kdf"]["salt"], after["kdf"]["salt"]);
  EXPECT_NE(before["reference"], after["reference"]);
  EXPECT_NE(before["entries"], after["entries"]);
}

TEST_F(KeyringTest, PermissionsAreOwnerOnlyAndNoTemporaryFileRemains) {
  // A lockbox made earlier by other code with ordinary permissions is tightened.
  fs::create_directories(store_file().parent_path());
  // 0755 lets others list the folder. Using the store has to bring it down to 0700.
  fs::permissions(store_file().parent_path(), fs::perms(0755));
  make_store();
  EXPECT_EQ(test::mode_of(store_file()), 0600u);
  EXPECT_EQ(test::mode_of(store_file().parent_path()), 0700u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store_file().parent_path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The lock file is meant to stay. A temporary file left over from writing would show up as a
  // third name. The list is sorted because a directory is read in no fixed order.
  EXPECT_EQ(names, (std::vector<std::string>{"keyring", "keyring.lock"}));
}

// One way to alter a good store, and the error a reader must give for it when the password is
// right.
struct Tampering {
  const char* what;
  std::function<void(json&)> change;
  bool wrong_password;  // reported as a wrong password rather than a damaged file
};

TEST_F(KeyringTest, ChangedFilesAreRefused) {
  // Replaces one character in the middle: an 'A' becomes 'B' and anything else becomes 'A', so the
  // text always changes while its length stays the same.
  const auto flip_middle = [](json& doc, const char* field) {
    std::string text = doc[field];
    text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
    doc[field] = text;
  };
  // A changed reference, salt or usable cost looks just like a wrong password, since the derived
  // key no longer fits the reference. If the reference still opens but the entries do not, the
  // file is damaged. Fields that are refused before a key is derived, such as a cost of 1 << 40,
  // also count as damage.
  const std::vector<Tampering> cases = {
      {"entries changed", [&](json& d) { flip_middle(d, "entries"); }, false},
      {"reference changed", [&](json& d) { flip_middle(d, "reference"); }, true},
      {"entries swapped for the reference", [](json& d) { d["entries"] = d["reference"]; }, false},
      {"salt changed", [&](json& d) { d["kdf"]["salt"] = "AAAAAAAAAAAAAAAAAAAAAA=="; }, true},
      {"cost changed", [](json& d) { d["kdf"]["n"] = 2048; }, true},
      {"newer version", [](json& d) { d["version"] = 2; }, false},
      {"other scheme", [](json& d) { d["scheme"] = "plain"; }, false},
      {"cost out of range", [](json& d) { d["kdf"]["n"] = std::uint64_t{1} << 40; }, false},
      {"not a keyring", [](json& d) { d = json::array(); }, false},
  };
  for (const auto& c : cases) {
    make_store();
    json doc = store_json();
    c.change(doc);
    write_json(doc);
    test::EnvScope env;
    env.set("ZELKO_KEYRING_PASSWORD", "correct horse");
    ZelkoKeyring ring(options());
    if (c.wrong_password)
      EXPECT_THROW(ring.get_password("zelko", "alice"), IncorrectPasswordError) << c.what;
    else
      EXPECT_THROW(ring.get_password("zelko", "alice"), KeyringFileError) << c.what;
    // Without this the next make_store() would try to open the altered file and fail, where it
    // should start a new one.
    fs::remove(store_file());
  }
}

// ---- the unlocked key kept in the kernel keyring ------------------------------------------

class KeptKeyringTest : public KeyringTest {
 protected:
  // A skip here leaves out the test body, but TearDown still runs.
  void SetUp() override {
    if (!kept_key::available()) GTEST_SKIP() << "this system offers no kernel keyring";
  }
  // The kernel holds the key outside this process's memory, so it would outlive the test if it
  // were not dropped here.
  void TearDown() override { kept_key::forget(description()); }
  // Options that also keep the derived key for the given number of minutes. Fractions are allowed,
  // and 0 keeps nothing.
  KeyringOptions keeping(ScriptedAnswers* answers, double minutes) const {
    KeyringOptions o = options(answers);
    o.keep_minutes = minutes;
    return o;
  }
  // Has to match the name the keyring gives its key in the kernel. The path is resolved, and
  // weakly_canonical also works when the store file has been removed, as one test does before
  // TearDown.
  std::string description() const { return "zelko-keyring:" + fs::weakly_canonical(store_file()).string(); }
  // The kernel's id of the kept key, as the owner's keyctl search finds it.
  long kept_id() const {
    // Returns -1 when nothing is found. The last argument, 0, means that the found key is not
    // linked into another keyring.
    return ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING, "user", description().c_str(), 0);
  }
};

TEST_F(KeptKeyringTest, LaterObjectsWithinTheTimeNeedNoPasswordAndWriteUnderTheKeptKey) {
  make_store();
  ScriptedAnswers first;
  first.answers = {"correct horse"};
  // The keyring object is gone after this statement, so what the next one can use has to come from
  // the kernel and not from its memory.
  EXPECT_EQ(ZelkoKeyring(keeping(&first, 5)).get_password("zelko", "alice"), "idp-secret-1");
  ASSERT_EQ(first.prompts.size(), 1U);
  // What the kernel holds is the derived key, not the password.
  const auto kept = kept_key::read(description());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->find("correct horse"), std::string::npos);

  ScriptedAnswers none;  // any prompt throws
  ZelkoKeyring later(keeping(&none, 5));
  EXPECT_EQ(later.get_password("zelko", "alice"), "idp-secret-1");
  // Writing works from the kept key alone, and the result must still open with the password, which
  // the end of the test checks.
  later.set_password("zelko", "bob", "written without the password");
  EXPECT_TRUE(none.prompts.empty());
  home.env().set("ZELKO_KEYRING_PASSWORD", "correct horse");
  EXPECT_EQ(ZelkoKeyring(options()).get_password("zelko", "bob"), "written without the password");
}

TEST_F(KeptKeyringTest, OffByDefaultAndAKeyOfAnotherStoreIsDropped) {
  make_store();
  ScriptedAnswers first;
  first.answers = {"correct horse"};
  // An option of 0 minutes turns keeping off, even though the store was unlocked by a prompt.
  EXPECT_EQ(ZelkoKeyring(keeping(&first, 0)).get_password("zelko", "alice"), "idp-secret-1");
  EXPECT_FALSE(kept_key::read(description()).has_value());
  // Without the option, the setting decides; no settings file: not kept.
  ScriptedAnswers second;
  second.answers = {"correct horse"};
  EXPECT_EQ(ZelkoKeyring(options(&second)).get_password("zelko", "alice"), "idp-secret-1");
  EXPECT_FALSE(kept_key::read(description()).has_value());

  ScriptedAnswers third;
  third.answers = {"correct horse"};
  EXPECT_EQ(ZelkoKeyring(keeping(&third, 5)).get_password("zelko", "alice"), "idp-secret-1");
  ASSERT_TRUE(kept_key::read(description()).has_value());
  // The store started anew under another password: the kept key opens nothing and goes.
  fs::remove(store_file());
  {
    // The new store gets its password from the variable for this block only, so the object after
    // it has nothing but the old kept key and its prompt.
    test::EnvScope env;
    env.set("ZELKO_KEYRING_PASSWORD", "battery staple");
    ZelkoKeyring(options()).set_password("zelko", "alice", "idp-secret-2");
  }
  ScriptedAnswers fourth;
  fourth.answers = {"battery staple"};
  EXPECT_EQ(ZelkoKeyring(keeping(&fourth, 5)).get_password("zelko", "alice"), "idp-secret-2");
  // The kept key of the old store is tried and fails without an error, and then the user is asked
  // once for the new password.
  EXPECT_EQ(fourth.prompts.size(), 1U);
}

TEST_F(KeptKeyringTest, TheKeptKeyExpires) {
  make_store();
  ScriptedAnswers first;
  first.answers = {"correct horse"};
  // A sixtieth of a minute, so the key is held for one second.
  EXPECT_EQ(ZelkoKeyring(keeping(&first, 1.0 / 60)).get_password("zelko", "alice"), "idp-secret-1");
  ASSERT_TRUE(kept_key::read(description()).has_value());
  // The key is polled until it has gone, with 20 seconds as an upper limit, so a slow machine does
  // not fail the test and a key that stays does not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kept_key::read(description()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(kept_key::read(description()).has_value()) << "the kernel still holds the key";
  ScriptedAnswers again;
  again.answers = {"correct horse"};
  EXPECT_EQ(ZelkoKeyring(keeping(&again, 1.0 / 60)).get_password("zelko", "alice"), "idp-secret-1");
  // One prompt shows that the object fell back to asking once the key had expired.
  EXPECT_EQ(again.prompts.size(), 1U);
}

TEST_F(KeptKeyringTest, AnotherUidCanNeitherFindNorReadIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another uid";
  make_store();
  ScriptedAnswers first;
  first.answers = {"correct horse"};
  EXPECT_EQ(ZelkoKeyring(keeping(&first, 5)).get_password("zelko", "alice"), "idp-secret-1");
  // Looked up by the parent, so the child can also try the key directly by its id without having
  // found it.
  const long id = kept_id();
  ASSERT_GE(id, 0);
  // Worked out before the fork, because resolving the path leads through the lockbox folder, which
  // is open to its owner only.
  const std::string name = description();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user: once the uid is no longer root, changing the group would
  // be refused.
  if (child == 0) {
    // nobody: another uid with no capabilities.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    char buffer[256];
    // In the child this name means the user keyring of uid 65534, which does not hold the key. The
    // two calls after it use the id and so test the permissions of the key itself.
    const bool found = ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_USER_KEYRING, "user", name.c_str(), 0) >= 0;
    const bool read = ::syscall(SYS_keyctl, KEYCTL_READ, id, buffer, sizeof buffer) >= 0;
    const bool described = ::syscall(SYS_keyctl, KEYCTL_DESCRIBE, id, buffer, sizeof buffer) >= 0;
    ::_exit(found ? 11 : read ? 12 : described ? 13 : 0);
  }
  // The child's exit code is the first attempt that succeeded, in the order find, read, describe.
  // 0 means that all three were refused.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: found it, 12: read it, 13: described it";
}

}  // namespace
}  // namespace zelko

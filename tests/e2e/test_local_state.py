"""zelko's own files under ~/.zelko as a person meets them when something is wrong with them:
a damaged defaults record or session cache, a damaged vault key, a directory where a file
belongs, directories that others could read. Each run must end in a clear word about the file
and what to do, never lose the user's setup, never loop, and keep the directories private."""

import json
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from fault_proxy import FaultProxy  # noqa: E402
from zelko_e2e.case import ZelkoTestCase  # noqa: E402
from zelko_e2e.home import defaults_record, now_ms  # noqa: E402
from zelko_e2e.run import ZELKO_BIN, run_pty, spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import GET_ANOTHER, GET_NAME, LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

DEFAULTS = (".zelko", "cache", "other", "defaults.json")
SESSIONS = (".zelko", "lockbox", "sts", "sessions")
VAULT_KEY = (".zelko", "lockbox", "vault.key")
NOT_CONFIGURED = "zelko has not been configured."
RECONFIGURE = "Please run `zelko --configure` to set zelko up again."
BANNER = "Unable to log or report this exception"
PROVIDER = "Please select an authentication provider. Options are: ['AWS_BASTION', 'OKTA', 'GOOGLE', 'SAML']: "
SANDBOX_USER = "Please input a user name:"


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def copies_of(path):
    """The copies a damaged file was moved aside to: "<file>.damaged-<time>"."""
    folder, name = os.path.split(path)
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith(name + ".damaged-"))


def entry(record, last_write=None):
    stamp = now_ms()
    return {"defaults": {"cache": record, "last_write": stamp if last_write is None else last_write,
                         "last_refresh": stamp}}


class DamagedDefaultsTest(ZelkoTestCase):
    def write_raw_defaults(self, content):
        path = self.home.file(*DEFAULTS)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, 0o644)
        return path

    def test_damaged_record_is_moved_aside_never_deleted(self):
        whole = json.dumps(entry(defaults_record())).encode()
        cases = [
            ("truncated", whole[:len(whole) // 2], "its content is damaged"),
            ("random bytes", bytes(range(256))[::7], "its content is damaged"),
            ("a list", b"[1,2,3]", "its content is damaged"),
            ("a write time that is text", json.dumps(entry(defaults_record(), last_write="x")).encode(),
             "its content is damaged"),
            ("JSON that is no record", json.dumps(entry({"role": "not a record"})).encode(),
             "it does not hold a zelko defaults record"),
        ]
        for label, content, reason in cases:
            with self.subTest(label):
                path = self.write_raw_defaults(content)
                for old in copies_of(path):
                    os.remove(old)
                r = run_pty(self.home, ["config", "get"])
                self.assertEqual(r.status, 1, r.output)
                copies = copies_of(path)
                self.assertEqual(len(copies), 1, r.output)
                # The user's setup is kept byte for byte, readable only by its owner.
                with open(copies[0], "rb") as f:
                    self.assertEqual(f.read(), content)
                self.assertEqual(mode(copies[0]), 0o600)
                self.assertIn("%s could not be read (%s). It was moved to %s. %s" % (path, reason, copies[0],
                                                                                     RECONFIGURE), r.output)
                self.assertIn("ERROR: >> " + NOT_CONFIGURED, r.output)
                self.assertNotIn(BANNER, r.output)
                # Once is enough: the next run finds no damaged file and says only what is missing.
                r = run_pty(self.home, ["config", "get"])
                self.assertNotIn("could not be read", r.output)
                self.assertEqual(len(copies_of(path)), 1)

    def test_commands_that_need_no_record_run_past_an_undecodable_one(self):
        cases = [
            (["--version"], None),
            (["--help"], None),
            (["config", "get", "--info"], None),
            (["--configure"], PROVIDER),
            (["login", "sandbox"], SANDBOX_USER),
        ]
        for args, prompt in cases:
            with self.subTest(args=args):
                self.home.write_defaults({"role": "not a record", "provider": "bastion"})
                if prompt is None:
                    r = run_pty(self.home, args)
                    self.assertEqual(r.status, 0, r.output)
                    out = r.output
                else:
                    conv = Conversation(spawn(self.home, args, timeout=TIMEOUT))
                    self.addCleanup(lambda c=conv: c.child.isalive() and c.child.terminate(force=True))
                    conv.expect(prompt)
                    conv.child.terminate(force=True)
                    out = conv.transcript
                self.assertNotIn("ERROR", out)
                self.assertNotIn("could not be read. Please run", out)

    def test_directory_where_a_file_belongs_is_named(self):
        path = self.home.file(*DEFAULTS)
        for in_the_way, words in ((path, " is a directory or other non-file, where zelko keeps a cache file."),
                                  (path + ".lock", ": Is a directory.")):
            with self.subTest(in_the_way):
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                self.configure()
                if in_the_way == path:
                    os.remove(path)
                os.makedirs(os.path.join(in_the_way, "inside"))
                r = run_pty(self.home, ["config", "get"])
                self.assertEqual(r.status, 1, r.output)
                self.assertIn("ERROR: >> ", r.output)
                self.assertIn(in_the_way + words, r.output)
                self.assertIn("then run zelko again.", r.output)
                self.assertNotIn("parse_error", r.output)
                self.assertNotIn(BANNER, r.output)
                self.assertTrue(os.path.isdir(os.path.join(in_the_way, "inside")))


class SettingsFileInTheWayTest(ZelkoTestCase):
    def test_settings_file_that_is_no_file_is_named_with_what_to_do(self):
        settings = self.home.file(".zelko", "config")
        in_the_way = "is not a file (a directory, device or pipe stands in its place), but zelko keeps its " \
                     "settings there. Move it out of the way (zelko makes it anew), then run zelko again."
        link_to_nothing = "is a symbolic link to %s.moved-away, which does not exist, where zelko keeps its " \
                          "settings. Move the link out of the way (zelko makes the file anew), then run zelko " \
                          "again." % settings
        for kind, words in (("directory", in_the_way), ("pipe", in_the_way), ("/dev/zero", in_the_way),
                            (settings + ".moved-away", link_to_nothing)):
            with self.subTest(kind):
                shutil.rmtree(self.home.file(".zelko"), ignore_errors=True)
                os.makedirs(self.home.file(".zelko"))
                if kind == "directory":
                    os.makedirs(os.path.join(settings, "inside"))
                elif kind == "pipe":
                    os.mkfifo(settings)
                else:
                    os.symlink(kind, settings)
                conv = Conversation(spawn(self.home, ["--configure"], timeout=20))
                self.addCleanup(lambda c=conv: c.child.isalive() and c.child.terminate(force=True))
                conv.answer(PROVIDER, "AWS_BASTION")
                status, out = conv.finish()
                self.assertEqual(status, 1, out)
                self.assertIn("ERROR: >> %s %s" % (settings, words), " ".join(out.split()))
                self.assertNotIn(BANNER, out)
                self.assertNotIn("irrecoverable", out)


class PrivateDirectoriesTest(ZelkoTestCase):
    def run_with_umask(self, umask, args):
        return subprocess.run([ZELKO_BIN] + args, env=self.home.env(), capture_output=True, text=True,
                              timeout=TIMEOUT, preexec_fn=lambda: os.umask(umask))

    def private_tree(self):
        """Every directory under ~/.zelko with its mode, and the defaults file's mode."""
        root = self.home.file(".zelko")
        dirs = {}
        for folder, _subdirs, _files in os.walk(root):
            dirs[os.path.relpath(folder, self.home.path)] = mode(folder)
        return dirs

    def test_directories_are_made_owner_only_whatever_the_umask(self):
        for umask in (0o000, 0o022):
            with self.subTest(umask=oct(umask)):
                self.home.cleanup()
                os.makedirs(self.home.path)
                # No provider yet: these commands then need no AWS profile either.
                self.configure(provider=0, provider_config=None)
                os.chmod(self.home.file(*DEFAULTS), 0o644)
                # The record was written by hand; its folders are tightened too.
                for folder in (".zelko", ".zelko/cache", ".zelko/cache/other"):
                    os.chmod(self.home.file(folder), 0o777 & ~umask)
                for args in (["--version"], ["config", "get", "--info"]):
                    r = self.run_with_umask(umask, args)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                tree = self.private_tree()
                for folder in (".zelko", ".zelko/cache", ".zelko/cache/aws-client", ".zelko/cache/other"):
                    self.assertIn(folder, tree)
                self.assertEqual({k: oct(v) for k, v in tree.items() if v != 0o700}, {})
                self.assertEqual(mode(self.home.file(*DEFAULTS)), 0o600)

    def test_directory_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("giving a directory to another user needs root")
        self.configure()
        root = self.home.file(".zelko")
        os.chmod(root, 0o755)
        os.chown(root, 4242, 4242)
        r = run_pty(self.home, ["config", "get"])
        self.assertEqual(r.status, 1, r.output)
        self.assertIn("ERROR: >> The directory %s belongs to another user (uid 4242)" % root, r.output)
        self.assertIn("Move it out of the way, or make it yours (chown), then run zelko again.", r.output)
        self.assertNotIn(BANNER, r.output)
        # Nothing was made or changed in it.
        self.assertFalse(os.path.exists(self.home.file(".zelko", "cache", "aws-client")))
        self.assertEqual(mode(root), 0o755)


class UnusableSessionCacheTest(ZelkoCloudTestCase):
    """A bastion user without MFA codes, so each new role session is one AssumeRole call."""

    def setUp(self):
        super().setUp()
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))

    def get(self, proxy=None, timeout=TIMEOUT):
        child = spawn(self.home, ["config", "get"], timeout=timeout, user=USER,
                      **self.zelko_env(proxy.url if proxy else None))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def read_value(self, conv):
        name = "/app/orders/db-password"
        conv.answer(GET_NAME, name)
        conv.expect("Value: " + LAYOUT.latest_values("dev")[name])
        conv.answer(GET_ANOTHER, "n")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        return out

    def test_session_cache_or_its_lock_in_the_way_ends_the_run_at_once(self):
        sessions = self.home.file(*SESSIONS)
        for in_the_way in (sessions, sessions + ".lock"):
            with self.subTest(in_the_way):
                proxy = FaultProxy(self.server.endpoint).start()
                self.addCleanup(proxy.stop)
                for leftover in (sessions, sessions + ".lock"):
                    if os.path.isfile(leftover):
                        os.remove(leftover)
                os.makedirs(os.path.join(in_the_way, "inside"))
                started = time.monotonic()
                # A run that asks AWS in a loop never ends by itself; it is cut off well before.
                status, out = self.get(proxy, timeout=20).finish()
                self.assertEqual(status, 1, out)
                self.assertIn("ERROR: >> ", out)
                self.assertIn(in_the_way, out)
                self.assertIn("then run zelko again.", out)
                self.assertNotIn("Error writing to cache key", out)
                self.assertNotIn(BANNER, out)
                # Query-protocol calls (STS, IAM) carry no target: at most the few of one sign-in.
                self.assertLessEqual(sum(1 for target, _ in proxy.seen if target == ""), 2, proxy.seen)
                self.assertLess(time.monotonic() - started, 20)
                os.rename(in_the_way, in_the_way + ".gone")

    def test_damaged_session_cache_is_moved_aside_and_the_user_signed_in_again(self):
        sessions = self.home.file(*SESSIONS)
        self.read_value(self.get())
        with open(sessions, "rb") as f:
            token = f.read()
        with open(sessions, "wb") as f:
            f.write(token[:len(token) // 2])
        out = self.read_value(self.get())
        copies = copies_of(sessions)
        self.assertEqual(len(copies), 1, out)
        self.assertIn("%s could not be read (it could not be decrypted with the current vault key). It was moved to "
                      "%s. You will be signed in again." % (sessions, copies[0]), out)
        self.assertNotIn(BANNER, out)
        # The new session is kept again: the next run uses it and says nothing more.
        out = self.read_value(self.get())
        self.assertNotIn("could not be read", out)

    def test_temporary_files_of_a_killed_run_with_the_same_process_id_are_stepped_around(self):
        """In a container zelko is process 1 on every run, so a run killed while it wrote a file
        leaves a temporary file whose name the next run would take for the same write."""
        if shutil.which("unshare") is None or subprocess.run(["unshare", "-pf", "true"]).returncode != 0:
            self.skipTest("a process of its own process number space needs unshare (and root)")

        def get_as_process_one():
            env = self.home.env(user=USER, **self.zelko_env())
            child = pexpect.spawn("unshare", ["-pf", ZELKO_BIN, "config", "get"], env=env, encoding="utf-8",
                                  timeout=TIMEOUT, dimensions=(50, 200))
            self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
            return self.read_value(Conversation(child))

        self.read_value(self.get())
        written = [os.path.join(folder, name) for folder, _subdirs, names in os.walk(self.home.file(".zelko"))
                   for name in names if not name.endswith(".lock")]
        self.assertIn(self.home.file(*SESSIONS), written)
        # What killed runs left behind, each at some write of its own: the same content, cut short.
        leftovers = {}
        for path in written:
            with open(path, "rb") as f:
                content = f.read()
            for n in range(16):
                leftovers["%s.tmp.1.%d" % (path, n)] = content[:len(content) // 2]
        for path, content in leftovers.items():
            with open(path, "wb") as f:
                f.write(content)
        os.remove(self.home.file(*SESSIONS))
        os.remove(self.home.file(*VAULT_KEY))
        out = get_as_process_one()
        self.assertNotIn("cannot write", out)
        self.assertNotIn("Error writing to cache key", out)
        # The session was kept: the next run signs in with no new role session.
        self.assertTrue(os.path.isfile(self.home.file(*SESSIONS)))
        self.assertTrue(os.path.isfile(self.home.file(*VAULT_KEY)))
        out = get_as_process_one()
        self.assertNotIn("could not be read", out)
        # The leftovers are the killed runs' own: never taken for a file or written over.
        for path, content in leftovers.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content, path)

    def test_cache_file_that_is_a_link_to_nothing_is_named_and_left_alone(self):
        """A link whose file was moved away (a home restored without it, a dotfiles set-up):
        no file can be made under its name, so the run says so instead of failing as a fault."""
        for parts in (SESSIONS, DEFAULTS, (".zelko", "cache", "other", "config-cache.json")):
            path = self.home.file(*parts)
            with self.subTest(path):
                self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
                self.read_value(self.get())
                os.rename(path, path + ".moved-away")
                os.symlink(path + ".moved-away.old", path)
                status, out = self.get().finish()
                self.assertEqual(status, 1, out)
                self.assertIn("ERROR: >> %s is a symbolic link to %s.moved-away.old, which does not exist, where zelko "
                              "keeps a cache file. Move the link out of the way (zelko makes the file anew), then run "
                              "zelko again." % (path, path), " ".join(out.split()))
                self.assertNotIn(BANNER, out)
                self.assertNotIn("irrecoverable", out)
                self.assertEqual(os.readlink(path), path + ".moved-away.old")
                os.remove(path)
                os.rename(path + ".moved-away", path)

    def test_vault_key_or_keyring_that_is_no_file_ends_the_run_at_once(self):
        """A device that never ends, a pipe nobody writes to or a directory in place of the
        vault key or the encrypted keyring: the run names it and ends, it never waits."""
        keyring = self.home.file(".zelko", "lockbox", "keyring")
        key_file = self.home.file(*VAULT_KEY)
        cases = [
            (key_file, "/dev/zero", True),
            (key_file, "pipe", True),
            (key_file, "link to nothing", True),
            (keyring, "/dev/zero", False),
            (keyring, "pipe", False),
            (keyring, "directory", False),
            (keyring, "link to nothing", False),
        ]
        for path, kind, without_keyring in cases:
            with self.subTest(path=path, kind=kind):
                shutil.rmtree(self.home.file(".zelko", "lockbox"), ignore_errors=True)
                os.makedirs(os.path.dirname(path))
                record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
                if not without_keyring:
                    record["extras"] = {}
                self.home.write_defaults(record)
                if kind == "pipe":
                    os.mkfifo(path)
                elif kind == "directory":
                    os.makedirs(os.path.join(path, "inside"))
                elif kind == "link to nothing":
                    os.symlink(path + ".moved-away", path)
                else:
                    os.symlink(kind, path)
                child = spawn(self.home, ["config", "get"], timeout=20, user=USER,
                              ZELKO_KEYRING_PASSWORD="keyring-password", **self.zelko_env())
                self.addCleanup(lambda c=child: c.isalive() and c.terminate(force=True))
                status, out = Conversation(child).finish()
                self.assertEqual(status, 1, out)
                what = ("is a symbolic link to %s.moved-away, which does not exist" % path
                        if kind == "link to nothing" else
                        "is not a file (a directory, device or pipe stands in its place)")
                self.assertIn("ERROR: >> %s %s. Move it out of the way" % (path, what), " ".join(out.split()))
                self.assertIn("then run zelko again.", out)
                self.assertNotIn(BANNER, out)
                self.assertNotIn("irrecoverable", out)

    def test_damaged_vault_key_gives_way_to_a_new_one(self):
        sessions = self.home.file(*SESSIONS)
        key_file = self.home.file(*VAULT_KEY)
        self.read_value(self.get())
        with open(key_file) as f:
            key = f.read()
        with open(key_file, "w") as f:
            f.write(key[:20] + "\n")
        out = self.read_value(self.get())
        key_copies, session_copies = copies_of(key_file), copies_of(sessions)
        self.assertEqual(len(key_copies), 1, out)
        self.assertEqual(len(session_copies), 1, out)
        self.assertIn("The vault key file %s is damaged; it was moved to %s. The session caches it encrypted were "
                      "moved aside: %s. A new vault key was made; you will be signed in again."
                      % (key_file, key_copies[0], session_copies[0]), out)
        self.assertNotIn("ValueError", out)
        self.assertNotIn(BANNER, out)
        with open(key_file) as f:
            self.assertEqual(len(f.read().strip()), 44)
        self.assertEqual(mode(key_file), 0o600)
        out = self.read_value(self.get())
        self.assertNotIn("damaged", out)


if __name__ == "__main__":
    unittest.main()

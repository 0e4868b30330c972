"""The Debian package of a build, as a person installs it: `cpack -G DEB` in the build tree,
`apt-get install ./zelko_<version>_<arch>.deb`, then `zelko --help` and `man zelko` from the
installed files, and the package removed again. Needs root (it installs for real)."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("ZELKO_BUILD_DIR") or os.path.join(HERE, "..", "..", "build", "debug")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from zelko_e2e.home import defaults_record  # noqa: E402

COMPLETIONS = [("/usr/share/bash-completion/completions/zelko", "bash"),
               ("/usr/share/zsh/vendor-completions/_zelko", "zsh"),
               ("/usr/share/fish/vendor_completions.d/zelko.fish", "fish")]
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]


def run(*args, timeout=300, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, **kwargs)


def installed():
    return run("dpkg-query", "-W", "-f=${Status}", "zelko").stdout.endswith("installed")


@unittest.skipUnless(os.geteuid() == 0, "installs a package, which takes root")
class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        self.assertFalse(installed(), "a zelko package is installed already; this test would replace it")
        self.out = tempfile.mkdtemp(prefix="zelko-deb-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def user_env(self, **extra):
        # zelko refuses to run as root; the check is by login name.
        home = tempfile.mkdtemp(prefix="zelko-deb-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "USER": "dev", "LOGNAME": "dev", "LANG": "C.UTF-8",
               "ZELKO_DISABLE_METRICS": "true", "ZELKO_DISABLE_VERSION_CHECK": "true"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update(extra)
        return env

    def test_the_package_installs_and_brings_the_program_and_its_manual(self):
        made = run("cpack", "-G", "DEB", "-B", self.out, cwd=BUILD_DIR, timeout=600)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        packages = glob.glob(os.path.join(self.out, "zelko_*_*.deb"))
        self.assertEqual(len(packages), 1, os.listdir(self.out))
        package = packages[0]

        # Its dependencies are the libraries the program links, found by dpkg-shlibdeps, and
        # those it opens itself on first use, which dpkg-shlibdeps cannot see.
        depends = run("dpkg-deb", "-f", package, "Depends").stdout
        for library in ("libcurl4", "libssl3", "libzip4", "libxml2", "libfido2-1", "libc6", "libcpp-httplib",
                        "libreadline8", "libncursesw6"):
            self.assertIn(library, depends)
        listing = run("dpkg-deb", "-c", package).stdout
        for path in ("./usr/bin/zelko", "./usr/lib/zelko/zelko-web.so", "./usr/share/man/man1/zelko.1",
                     "./usr/share/doc/zelko/copyright"):
            self.assertIn(path, listing)
        for path, shell in COMPLETIONS:
            self.assertIn("." + path, listing)
        # Debian's policy wants the licence at the package's copyright file, word for word.
        unpacked = os.path.join(self.out, "unpacked")
        run("dpkg-deb", "-x", package, unpacked)
        with open(os.path.join(unpacked, "usr/share/doc/zelko/copyright"), encoding="utf-8") as got:
            self.assertIn("Apache License\n                           Version 2.0, January 2004", got.read())

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        self.addCleanup(lambda: installed() and run(*APT, "remove", "--purge", "zelko", env=env))
        added = run(*APT, "install", "--no-install-recommends", os.path.abspath(package), env=env)
        self.assertEqual(added.returncode, 0, added.stdout + added.stderr)
        self.assertTrue(installed())

        self.assertEqual(shutil.which("zelko", path="/usr/bin:/bin"), "/usr/bin/zelko")
        helped = run("zelko", "--help", env=self.user_env(), timeout=60)
        self.assertEqual(helped.returncode, 0, helped.stdout + helped.stderr)
        self.assertIn("Usage: zelko [OPTIONS] [SUBCOMMAND]", helped.stdout)
        self.assertIn("--upgrade", helped.stdout)
        manual = run("man", "zelko", env=self.user_env(MANWIDTH="100"), timeout=60)
        self.assertEqual(manual.returncode, 0, manual.stderr)
        self.assertTrue(manual.stdout.startswith("ZELKO(1)"), manual.stdout[:200])
        self.assertIn("zelko config sync", manual.stdout)

        # The completions are the installed zelko's, written when the user first completes:
        # the environments offered are the ones this user configured.
        for path, shell in COMPLETIONS:
            with open(path) as f:
                self.assertIn("zelko completion %s" % shell, f.read())
        user = self.user_env()
        record = os.path.join(user["HOME"], ".zelko", "cache", "other", "defaults.json")
        os.makedirs(os.path.dirname(record))
        with open(record, "w") as f:
            json.dump({"defaults": {"cache": defaults_record(valid_envs=["qa-of-this-user"]), "last_write": 1,
                                    "last_refresh": 1}}, f)
        completed = run("bash", "-c", "source %s; COMP_WORDS=(zelko config get --env ''); COMP_CWORD=4; "
                        "_zelko_completion; echo \"${COMPREPLY[*]}\"" % COMPLETIONS[0][0], env=user, timeout=60)
        self.assertEqual(completed.stdout.strip(), "qa-of-this-user", completed.stdout + completed.stderr)

        removed = run(*APT, "remove", "--purge", "zelko", env=env)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(installed())
        self.assertFalse(os.path.exists("/usr/bin/zelko"))
        self.assertFalse(os.path.exists("/usr/share/man/man1/zelko.1"))
        for path, _shell in COMPLETIONS:
            self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()

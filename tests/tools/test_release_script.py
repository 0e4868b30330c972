"""scripts/release.sh packing a given program: the archive, checksum and signature it lays
out, and the keys it refuses. (That zelko --upgrade installs what it lays out is shown by the
upgrade suite in tests/e2e/test_observability.py.)"""

import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "release.sh")
PROGRAM = "#!/bin/sh\necho released\n"


def run(*args, cwd=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60, cwd=cwd)


class ReleaseScriptTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zelko-release-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # A repository of its own, holding a copy of the script, so keys can be put inside it.
        self.repo = os.path.join(self.dir, "repo")
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.repo, "scripts", "release.sh"))
        with open(os.path.join(self.repo, ".gitignore"), "w") as f:
            f.write("build/\n")
        self.assertEqual(run("git", "init", "-q", self.repo).returncode, 0)
        self.program = os.path.join(self.dir, "program")
        with open(self.program, "w") as f:
            f.write(PROGRAM)
        os.chmod(self.program, 0o755)

    def key(self, path, algorithm="ED25519"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        made = run("openssl", "genpkey", "-algorithm", algorithm, "-out", path)
        self.assertEqual(made.returncode, 0, made.stderr)
        return path

    def release(self, key, *extra):
        out = os.path.join(self.dir, "out")
        return out, run("bash", os.path.join(self.repo, "scripts", "release.sh"), "--key", key, "--out", out,
                        *(extra or ("--binary", self.program, "--version", "1.3.0")))

    def test_lays_out_a_signed_release(self):
        key = self.key(os.path.join(self.dir, "keys", "signing.pem"))
        out, done = self.release(key)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        folder = os.path.join(out, "releases", "cli", "1.3.0", "linux")
        self.assertEqual(sorted(os.listdir(folder)), ["zelko.zip", "zelko.zip.sha256", "zelko.zip.sig"])
        archive = os.path.join(folder, "zelko.zip")

        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            entries = {i.filename: i for i in z.infolist()}
            self.assertEqual(sorted(entries), ["zelko/", "zelko/zelko"])
            program = entries["zelko/zelko"]
            self.assertEqual(program.create_system, 3)  # Unix, so the mode travels
            self.assertEqual(stat.S_IMODE(program.external_attr >> 16), 0o755)
            self.assertEqual(z.read(program).decode(), PROGRAM)

        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(archive + ".sha256") as f:
            self.assertEqual(f.read(), "%s  zelko.zip\n" % digest)

        public = os.path.join(self.dir, "public.pem")
        self.assertEqual(run("openssl", "pkey", "-in", key, "-pubout", "-out", public).returncode, 0)
        self.assertEqual(os.path.getsize(archive + ".sig"), 64)
        # The signature is of the version and platform, then the archive.
        with open(archive, "rb") as f:
            archive_bytes = f.read()
        for version, valid in (("1.3.0", True), ("1.2.0", False)):
            message = os.path.join(self.dir, "signed-" + version)
            with open(message, "wb") as f:
                f.write(("zelko %s linux\n" % version).encode() + archive_bytes)
            checked = run("openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", public, "-in", message,
                          "-sigfile", archive + ".sig")
            self.assertEqual(checked.returncode == 0, valid, version + ": " + checked.stdout + checked.stderr)

    def test_refuses_keys_that_cannot_sign_a_release(self):
        cases = (
            ("a key inside the repository", self.key(os.path.join(self.repo, "keys", "signing.pem")), (),
             "lies inside the repository"),
            ("an RSA key", self.key(os.path.join(self.dir, "rsa.pem"), "RSA"), (), "is not an Ed25519 private key"),
            ("no such file", os.path.join(self.dir, "missing.pem"), (), "cannot read the signing key"),
            ("a program without its version", self.key(os.path.join(self.dir, "ok.pem")), ("--binary", self.program),
             "--binary needs --version"),
        )
        for name, key, extra, says in cases:
            with self.subTest(name):
                out, done = self.release(key, *extra)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn(says, done.stderr)
                self.assertFalse(os.path.exists(out))
        # An ignored place in the repository (a build tree) is no risk of publishing the key.
        _, done = self.release(self.key(os.path.join(self.repo, "build", "test-key", "signing.pem")))
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()

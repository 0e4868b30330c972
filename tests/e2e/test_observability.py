"""Error reports, usage counts, the version notice, `zelko --version` and `zelko --upgrade`, with
the makers' observability API, the release host and the one Parameter Store read that an
upgrade makes played by a small HTTP server on loopback."""

import hashlib
import io
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile
from concurrent.futures import ThreadPoolExecutor
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pexpect

sys.path.insert(0, os.path.dirname(__file__))
from zelko_e2e.case import ZelkoTestCase  # noqa: E402
from zelko_e2e.home import now_ms  # noqa: E402
from zelko_e2e.run import ZELKO_BIN, run_pipe, run_pty, spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402

GITHUB = "https://github.com/zelko-cli/zelko/issues"
PASS_WIPE = "Stacktrace wiped because matcher: .*[pP][aA][sS][sS].* matched it. "
REPORT_QUESTION = ("Would you like to report this to Zelko's developer(s)?", "(Y/n)", "-> ")
CHANGELOG = "# Changes\n\n## 1.3.0\n- sync twice as fast\n\n## 1.2.11\n- audit fix\n\n## 1.2.10\n- this build\n"
RELEASE_PROGRAM = "#!/bin/sh\necho 'zelko 1.3.0 from the release'\n"
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The private half of the throw-away key the build under test trusts (made in its build tree).
SIGNING_KEY = os.environ.get("ZELKO_TEST_RELEASE_SIGNING_KEY") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(ZELKO_BIN))), "throwaway-release-key", "signing-key.pem")


def signature_of(archive, key, version, platform="linux"):
    """The Ed25519 signature by the PEM private key of the release `archive` of `version`, as
    the release script makes it: of "zelko <version> <platform>" and a line break, then the
    archive."""
    with tempfile.TemporaryDirectory() as folder:
        message, signature = os.path.join(folder, "m"), os.path.join(folder, "s")
        with open(message, "wb") as f:
            f.write(("zelko %s %s\n" % (version, platform)).encode() + archive)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message, "-out", signature],
                       check=True, timeout=30)
        with open(signature, "rb") as f:
            return f.read()


def new_signing_key(folder):
    path = os.path.join(folder, "other-key.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ED25519", "-out", path], check=True, timeout=30,
                   stdout=subprocess.DEVNULL)
    return path


# Past the largest archive an upgrade takes (256 MiB), so an answer that ends here has been
# read further than it should have been.
ENDLESS_CAP = 320 << 20


class FakeServices:
    """One loopback HTTP server answering as the observability API, the release host and
    Parameter Store (only GetParameter of /zelko/cloud/version). Records every request."""

    def __init__(self):
        self.requests = []
        self.version = {"version": "1.2.10", "notify_chance": 0, "changelog": CHANGELOG,
                        "cloud_version_requirement": "2.0.1"}
        self.version_status = 200
        self.report_status = 200
        self.cloud_version = "2.0.1"
        self.files = {}  # path -> bytes served with status 200
        self.cut = set()  # paths whose answer breaks off halfway through
        # path -> the length its answer claims (None: none, ended by closing): zeros are sent
        # until the client hangs up, or ENDLESS_CAP bytes have gone
        self.endless = {}
        services = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self, status, body, content_type="application/json"):
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _record(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                services.requests.append({"method": self.command, "path": self.path,
                                          "target": self.headers.get("X-Amz-Target"), "body": body})
                return body

            def do_GET(self):
                self._record()
                if self.path == "/v1/version":
                    self._answer(services.version_status, services.version)
                elif self.path in services.endless:
                    claimed = services.endless[self.path]
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    if claimed is not None:
                        self.send_header("Content-Length", str(claimed))
                    self.end_headers()
                    block, sent = bytes(1 << 20), 0
                    try:
                        while sent < ENDLESS_CAP:
                            self.wfile.write(block)
                            sent += len(block)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    self.close_connection = True
                elif self.path in services.cut:
                    data = services.files[self.path]
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[:len(data) // 2])
                    self.close_connection = True
                elif self.path in services.files:
                    self._answer(200, services.files[self.path], "application/octet-stream")
                else:
                    self._answer(404, {"message": "not found"})

            def do_POST(self):
                body = self._record()
                if self.path == "/v1/log-error":
                    self._answer(services.report_status, {})
                elif self.path == "/v1/log-metrics":
                    self._answer(200, {})
                elif self.headers.get("X-Amz-Target") == "AmazonSSM.GetParameter":
                    name = json.loads(body)["Name"]
                    if name != "/zelko/cloud/version":
                        self._answer(400, {"__type": "ParameterNotFound", "message": name},
                                     "application/x-amz-json-1.1")
                        return
                    self._answer(200, {"Parameter": {"Name": name, "Type": "String", "Value": services.cloud_version,
                                                     "Version": 1}}, "application/x-amz-json-1.1")
                else:
                    self._answer(404, {"message": "not found"})

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def received(self, path):
        return [r for r in self.requests if r["path"] == path]

    def publish_folder(self, folder):
        """Serves every file below `folder` at its path there."""
        for parent, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(parent, name)
                with open(path, "rb") as f:
                    self.files["/" + os.path.relpath(path, folder)] = f.read()

    def publish_release(self, version, program=RELEASE_PROGRAM, checksum_of=None, extra=(), signed_by=SIGNING_KEY,
                        signature=None, signed_as=None):
        """Serves the archive of a release, its checksum file and its signature. `checksum_of`
        publishes the checksum of other bytes, "none" publishes no checksum at all; `extra` are
        (name, text) entries added last. The signature is by the key file `signed_by` (None: no
        signature) as the release of `signed_as` (default: `version`), unless `signature` gives
        its bytes. The same arguments make the same archive."""
        buffer = io.BytesIO()
        stamp = (2026, 1, 1, 0, 0, 0)
        with zipfile.ZipFile(buffer, "w") as z:
            info = zipfile.ZipInfo("zelko/zelko", stamp)
            info.external_attr = (stat.S_IFREG | 0o755) << 16
            info.create_system = 3
            z.writestr(info, program)
            for name, text in (("zelko/README.txt", "the release\n"),) + tuple(extra):
                z.writestr(zipfile.ZipInfo(name, stamp), text)
        archive = buffer.getvalue()
        base = "/releases/cli/%s/linux/zelko.zip" % version
        self.files[base] = archive
        self.files.pop(base + ".sha256", None)
        if checksum_of != "none":
            digest = hashlib.sha256(checksum_of if checksum_of is not None else archive).hexdigest()
            self.files[base + ".sha256"] = ("%s  zelko.zip\n" % digest).encode()
        self.files.pop(base + ".sig", None)
        if signature is not None:
            self.files[base + ".sig"] = signature
        elif signed_by is not None:
            self.files[base + ".sig"] = signature_of(archive, signed_by, signed_as or version)
        return archive


def flat(text):
    """Text with every run of white space made one space: headings are wrapped in boxes."""
    return " ".join(text.split())


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


class ObservabilityTestCase(ZelkoTestCase):
    def setUp(self):
        super().setUp()
        self.services = FakeServices()
        self.addCleanup(self.services.stop)

    def env(self, **extra):
        env = {"ZELKO_OBS_API_BASE_URL": self.services.url, "ZELKO_RELEASES_BASE_URL": self.services.url,
               "ZELKO_DISABLE_METRICS": "false", "ZELKO_DISABLE_VERSION_CHECK": "false",
               "AWS_ENDPOINT_URL": self.services.url, "INPUTRC": "/dev/null"}
        env.update(extra)
        return env

    def profile_user(self, region, **overrides):
        """A user configured to work through a local AWS CLI profile, so that a maintenance
        command gets a session (and a config service) without signing in; the profile's keys
        mean nothing to the fake."""
        aws = self.home.file(".aws")
        os.makedirs(aws, exist_ok=True)
        with open(os.path.join(aws, "config"), "w") as f:
            f.write("[profile cloud]\nregion = %s\n" % region)
        with open(os.path.join(aws, "credentials"), "w") as f:
            f.write("[cloud]\naws_access_key_id = testing\naws_secret_access_key = testing\n")
        record = dict(provider="profile", provider_config=None, assumable_roles=[
            {"account_id": "111111111111", "run_env": {"env": "dev", "account_id": None},
             "role": {"role": "devops", "full_name": "zelko-dev-devops"}, "provider_name": "profile",
             "profile": "cloud"}])
        record.update(overrides)
        self.configure(**record)


class ErrorReportTest(ObservabilityTestCase):
    """An AWS profile whose region is not a region makes `zelko --version` fail in a way nobody
    planned for, which is what the top-level handler exists for."""

    def failing_run(self, region="nowhere!", **defaults):
        self.profile_user(region, **defaults)
        return Conversation(spawn(self.home, ["--version"], **self.env()))

    def logs(self):
        folder = self.home.file(".zelko", "errors")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_with_reporting_off_the_error_is_logged_and_shown_without_a_question(self):
        status, shown = self.failing_run(report_errors=False).finish()
        self.assertEqual(status, 1, shown)
        self.assertIn("---------------------ERROR ENCOUNTERED --------------------", shown)
        self.assertIn("Zelko experienced the following irrecoverable error. Please consider reporting this error.",
                      shown)
        self.assertIn("Provided region_name 'nowhere!' doesn't match a supported format.", shown)
        self.assertNotIn("Would you like to report", shown)
        logs = self.logs()
        self.assertEqual(len(logs), 1)
        self.assertRegex(logs[0], r"^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.log$")
        path = self.home.file(".zelko", "errors", logs[0])
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path) as f:
            content = f.read()
        self.assertTrue(content.startswith("Command: %s --version\n\n\n" % ZELKO_BIN), content)
        self.assertIn("nowhere!", content)
        self.assertEqual(self.services.requests, [])

    def test_an_error_quoting_planted_control_sequences_shows_them_without_obeying_them(self):
        # A title change, a clipboard write and a screen clear inside the failing text.
        planted = "eu\x1b]0;owned\x07\x1b]52;c;ZXZpbA==\x07\x1b[2J!"
        run = self.failing_run(region=planted, report_errors=False)
        status, shown = run.finish()
        self.assertEqual(status, 1, shown)
        self.assertIn("Provided region_name 'eu", shown)
        for command in ("\x1b]0;owned", "\x1b]52;", "\x1b[2J"):
            self.assertNotIn(command, run.raw)
        self.assertIn("\ufffd]0;owned\ufffd", run.raw)
        # The log file keeps the text as it was, for whoever reads it with care.
        with open(self.home.file(".zelko", "errors", self.logs()[0])) as f:
            self.assertIn(planted, f.read())

    def test_do_not_track_offers_no_report(self):
        self.profile_user("nowhere!", report_errors=True)
        status, shown = Conversation(spawn(self.home, ["--version"], **self.env(DO_NOT_TRACK="1"))).finish()
        self.assertEqual(status, 1, shown)
        self.assertIn("Provided region_name 'nowhere!' doesn't match a supported format.", shown)
        self.assertNotIn("Would you like to report", shown)
        self.assertEqual(len(self.logs()), 1)
        self.assertEqual(self.services.requests, [])

    def test_an_accepted_report_reaches_the_api(self):
        run = self.failing_run(report_errors=True)
        run.answer(REPORT_QUESTION, "y")
        status, shown = run.finish()
        self.assertEqual(status, 1, shown)
        self.assertIn("This error has been anonymously reported to the Zelko development team.", shown)
        self.assertIn("If you don't want to be prompted to report errors, you can disable the error reporting by "
                      "running `zelko --configure`.", shown)
        [report] = self.services.received("/v1/log-error")
        self.assertEqual(report["method"], "POST")
        body = json.loads(report["body"])
        self.assertEqual(list(body), ["command", "os", "stacktrace", "version"])
        self.assertEqual(body["command"], "%s --version" % ZELKO_BIN)
        self.assertEqual(body["os"], "Linux")
        self.assertEqual(body["version"], "1.2.10")
        self.assertIn("Provided region_name 'nowhere!' doesn't match a supported format.", body["stacktrace"])
        self.assertEqual(len(self.logs()), 1)

    def test_a_report_never_carries_a_secret(self):
        run = self.failing_run(region="my-password!", report_errors=True)
        run.answer(REPORT_QUESTION, "")  # the default is yes
        status, shown = run.finish()
        [report] = self.services.received("/v1/log-error")
        self.assertEqual(json.loads(report["body"])["stacktrace"], PASS_WIPE)
        self.assertNotIn(b"my-password", report["body"])
        # The user's own terminal and log keep the whole story.
        self.assertIn("my-password!", shown)
        with open(self.home.file(".zelko", "errors", self.logs()[0])) as f:
            self.assertIn("my-password!", f.read())

    def test_a_report_of_any_size_is_sent(self):
        # Long lines once crashed the process while the report was being cleaned of secrets.
        region = "r" * 40000
        run = self.failing_run(region=region, report_errors=True)
        run.answer(REPORT_QUESTION, "y")
        status, shown = run.finish()
        self.assertEqual(status, 1, shown[-2000:])
        self.assertIn("This error has been anonymously reported to the Zelko development team.", shown)
        [report] = self.services.received("/v1/log-error")
        self.assertIn("Provided region_name '%s' doesn't match a supported format." % region,
                      json.loads(report["body"])["stacktrace"])

    def test_a_declined_report_names_the_log_file(self):
        run = self.failing_run(report_errors=True)
        run.answer(REPORT_QUESTION, "n")
        status, shown = run.finish()
        self.assertEqual(status, 1, shown)
        [log] = self.logs()
        self.assertIn("Error was not reported. Please consider reporting this error on our Github: %s. Error details "
                      "have been logged to this file: ~/.zelko/errors/%s. Farewell!" % (GITHUB, log), shown)
        self.assertEqual(self.services.requests, [])

    def test_a_refused_report_ends_the_run_with_an_error(self):
        self.services.report_status = 503
        run = self.failing_run(report_errors=True)
        run.answer(REPORT_QUESTION, "y")
        status, shown = run.finish()
        self.assertEqual(status, 1)
        self.assertIn("ERROR: >> Unable to report this error to Zelko. Please consider opening a ticket on the zelko "
                      "github repo: " + GITHUB, shown)
        self.assertNotIn("anonymously reported", shown)

    def test_a_report_that_cannot_be_sent_falls_back_to_the_issue_tracker(self):
        self.profile_user("nowhere!", report_errors=True)
        run = Conversation(spawn(self.home, ["--version"], **self.env(ZELKO_OBS_API_BASE_URL=closed_port_url())))
        run.answer(REPORT_QUESTION, "y")
        status, shown = run.finish()
        self.assertEqual(status, 1)
        self.assertIn("Unable to log or report this exception. Please submit a Github issue to: " + GITHUB, shown)
        self.assertEqual(len(self.logs()), 1)

    def test_an_error_that_cannot_be_logged_is_still_shown(self):
        self.profile_user("nowhere!")
        os.makedirs(self.home.file(".zelko"), exist_ok=True)
        with open(self.home.file(".zelko", "errors"), "w") as f:
            f.write("a file where the log folder should be")
        r = run_pty(self.home, ["--version"], **self.env())
        self.assertEqual(r.status, 1)
        self.assertIn("Provided region_name 'nowhere!' doesn't match a supported format.", r.output)
        self.assertIn("Unable to log or report this exception. Please submit a Github issue to: " + GITHUB, r.output)


class UsageTest(ObservabilityTestCase):
    """`zelko --version` is a counted command that needs nothing but the fake."""

    def setUp(self):
        super().setUp()
        self.cache_path = self.home.file(".zelko", "cache", "other", "usage-metrics-cache.json")

    def run_version(self, **env):
        r = run_pty(self.home, ["--version"], **self.env(**env))
        self.assertEqual(r.status, 0, r.output)
        self.assertIn("Version: 1.2.10.", r.output)
        return r

    def stored(self):
        with open(self.cache_path) as f:
            return json.load(f)["metrics"]["cache"]

    def store(self, record):
        os.makedirs(os.path.dirname(self.cache_path), exist_ok=True)
        with open(self.cache_path, "w") as f:
            json.dump({"metrics": {"cache": record, "last_write": now_ms(), "last_refresh": now_ms()}}, f)

    def test_the_first_command_starts_the_count_and_sends_nothing(self):
        self.profile_user("us-east-1", usage_tracking=True)
        before = now_ms()
        self.run_version()
        self.run_version()
        record = self.stored()
        self.assertEqual(record["metrics"], {"version": {"count": 2}})
        self.assertGreaterEqual(record["last_report"], before - 1000)
        self.assertEqual(self.services.received("/v1/log-metrics"), [])

    def test_counts_are_sent_once_the_report_period_is_over(self):
        self.profile_user("us-east-1", usage_tracking=True)
        self.store({"user_id": "u-old", "metrics": {"get": {"count": 3}}, "last_report": now_ms() - 6 * 60000})
        self.run_version()
        [report] = self.services.received("/v1/log-metrics")
        self.assertEqual(report["method"], "POST")
        self.assertEqual(report["body"].decode(), json.dumps(
            {"metrics": {"get": 3, "version": 1}, "user_id": "u-old", "version": "1.2.10", "platform": "Linux"},
            separators=(",", ":")))
        left = self.stored()
        self.assertEqual((left["user_id"], left["metrics"]), ("u-old", {}))
        self.assertGreater(left["last_report"], now_ms() - 60000)

    def test_with_tracking_off_nothing_is_sent_and_the_record_is_kept(self):
        self.profile_user("us-east-1", usage_tracking=False)
        old = {"user_id": "u-old", "metrics": {"get": {"count": 3}}, "last_report": now_ms() - 6 * 60000}
        self.store(old)
        self.run_version()
        self.assertEqual(self.services.received("/v1/log-metrics"), [])
        self.assertEqual(self.stored(), old)

    def test_do_not_track_is_honoured(self):
        old = {"user_id": "u-old", "metrics": {"get": {"count": 3}}, "last_report": now_ms() - 6 * 60000}
        for value, counted in (("1", False), ("true", False), ("yes", False), ("0", True), ("false", True),
                               ("", True)):
            with self.subTest(DO_NOT_TRACK=value):
                self.profile_user("us-east-1", usage_tracking=True)
                self.store(old)
                self.services.requests.clear()
                self.run_version(DO_NOT_TRACK=value)
                self.assertEqual(len(self.services.received("/v1/log-metrics")), 1 if counted else 0)
                if not counted:
                    self.assertEqual(self.stored(), old)

    def test_a_run_without_a_stored_choice_sends_nothing(self):
        # The profile's own record says nothing about consent: only a stored choice counts.
        self.store({"user_id": "u-old", "metrics": {"get": {"count": 3}}, "last_report": now_ms() - 6 * 60000})
        self.run_version()
        self.assertEqual(self.services.received("/v1/log-metrics"), [])

    def test_switched_off_nothing_is_counted(self):
        self.profile_user("us-east-1", usage_tracking=True)
        self.run_version(ZELKO_DISABLE_METRICS="true")
        self.assertFalse(os.path.exists(self.cache_path))


class VersionCommandTest(ObservabilityTestCase):
    """`zelko --version` on a machine where nothing is configured."""

    def test_a_newer_release_is_described(self):
        self.services.version.update(version="1.3.0")
        r = run_pty(self.home, ["--version"], **self.env())
        self.assertEqual(r.status, 0, r.output)
        for text in ("A new version of zelko is available!", "Current Version: 1.2.10", "New Version: 1.3.0",
                     "To upgrade, run `zelko --upgrade`", "Changes you'll get if you upgrade!",
                     "## 1.3.0\n- sync twice as fast\n\n## 1.2.11\n- audit fix\n" + "-" * 42):
            self.assertIn(text, r.output)
        self.assertNotIn("run `zelko --version`", r.output)
        self.assertNotIn("this build", r.output)
        self.assertEqual([q["method"] for q in self.services.received("/v1/version")], ["GET"])

    def test_with_the_version_check_off_the_service_is_not_asked(self):
        r = run_pipe(self.home, ["--version"], **self.env(ZELKO_DISABLE_VERSION_CHECK="true"))
        self.assertEqual(r.status, 0, r.output)
        self.assertEqual(r.stdout, "Version: 1.2.10\n")
        self.assertEqual(self.services.received("/v1/version"), [])

    def test_the_latest_release_is_confirmed(self):
        r = run_pty(self.home, ["--version"], **self.env())
        self.assertEqual(r.status, 0, r.output)
        self.assertIn("Version: 1.2.10.\nYou are currently running the latest version of zelko.", r.output)

    def test_without_version_details_the_running_version_is_still_printed(self):
        def no_changelog(services):
            del services.version["changelog"]

        def refused(services):
            services.version_status = 500

        for name, breakage, api in (("refused", refused, None), ("no changelog", no_changelog, None),
                                    ("no network", None, closed_port_url())):
            with self.subTest(name):
                if breakage:
                    breakage(self.services)
                extra = {"ZELKO_OBS_API_BASE_URL": api} if api else {}
                r = run_pipe(self.home, ["--version"], **self.env(**extra))
                self.assertEqual(r.status, 0, r.output)
                self.assertEqual(r.stdout, "Version: 1.2.10\n")
                self.assertIn("Unable to fetch version information from remote endpoint.", r.stderr)


class VersionNoticeTest(ObservabilityTestCase):
    """The notice before a command is random: about 5 commands in 100 look for a new version,
    and of those the published chance decides who is told. How the draws decide is settled by
    the unit tests with chosen draws; here the built program shows that a command which looks
    tells exactly when the chance says so, and one which does not look tells nothing.
    `zelko --configure`, ended at its first question by closed input, is a command that shows it."""

    NOTICE = "A new version of zelko is available!"
    BATCH = 4
    # Commands run until one looks: about 20 are needed, and 600 that all fail to look would
    # happen less than once in 10**13 runs of this suite.
    MAX_RUNS = 600

    def run_until_a_look(self, notify_chance):
        """(looks, outputs) of the first batch of runs in which some command looked, and the
        outputs of the runs before it, none of which looked."""
        self.services.version.update(version="1.3.0", notify_chance=notify_chance)

        def one(_):
            return run_pipe(self.home, ["--configure"], **self.env(ZELKO_DISABLE_METRICS="true")).stdout

        without_a_look = []
        with ThreadPoolExecutor(self.BATCH) as pool:
            while len(without_a_look) < self.MAX_RUNS:
                before = len(self.services.received("/v1/version"))
                outputs = list(pool.map(one, range(self.BATCH)))
                looks = len(self.services.received("/v1/version")) - before
                if looks:
                    return looks, outputs, without_a_look
                without_a_look.extend(outputs)
        self.fail("no command looked for a new version in %d runs" % len(without_a_look))

    def test_with_a_full_chance_every_command_that_looks_tells(self):
        looks, outputs, without_a_look = self.run_until_a_look(100)
        told = [o for o in outputs if self.NOTICE in o]
        self.assertEqual(len(told), looks)
        self.assertEqual([o for o in without_a_look if self.NOTICE in o], [])
        self.assertIn("New Version: 1.3.0\nTo see what the new version has in store for you, run `zelko --version`\n"
                      "To upgrade, run `zelko --upgrade`\n", told[0])
        self.assertLess(told[0].index(self.NOTICE), told[0].index("Please select an authentication provider"))

    def test_a_chance_of_zero_never_tells(self):
        _, outputs, without_a_look = self.run_until_a_look(0)
        self.assertEqual([o for o in outputs + without_a_look if self.NOTICE in o], [])


class UpgradeTest(ObservabilityTestCase):
    """`zelko --upgrade` run from a copy of the program in a temporary folder, so the copy is
    what gets replaced."""

    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.exists(SIGNING_KEY),
                        "no signing key at %s: the upgrade tests need a build configured with "
                        "-DZELKO_THROWAWAY_RELEASE_KEY=ON (the debug and asan presets are)" % SIGNING_KEY)
        self.bin_dir = tempfile.mkdtemp(prefix="zelko-bin-")
        self.addCleanup(shutil.rmtree, self.bin_dir, True)
        self.program = os.path.join(self.bin_dir, "zelko")
        shutil.copy2(ZELKO_BIN, self.program)
        with open(self.program, "rb") as f:
            self.original = f.read()

    def upgrade(self, *args, **env):
        child = pexpect.spawn(self.program, ["--upgrade"] + list(args), env=self.home.env(**self.env(**env)),
                              encoding="utf-8", timeout=60, dimensions=(50, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def configured_upgrade(self):
        self.profile_user("us-east-1")
        return self.upgrade()

    def assert_untouched(self):
        self.assertFalse(os.path.islink(self.program))
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.original)
        self.assertFalse(os.path.exists(self.program + ".OLD"))

    def release_requests(self):
        return [r["path"] for r in self.services.requests if r["path"].startswith("/releases/")]

    def test_a_newer_verified_release_replaces_the_program(self):
        self.services.version.update(version="1.3.0", cloud_version_requirement="2.0.1")
        self.services.cloud_version = "2.1.0"
        # Laid out by the release script, as the release host is given it.
        work = tempfile.mkdtemp(prefix="zelko-release-")
        self.addCleanup(shutil.rmtree, work, True)
        program = os.path.join(work, "program")
        with open(program, "w") as f:
            f.write(RELEASE_PROGRAM)
        os.chmod(program, 0o755)
        subprocess.run(["bash", os.path.join(REPO, "scripts", "release.sh"), "--key", SIGNING_KEY, "--binary", program,
                        "--version", "1.3.0", "--out", os.path.join(work, "out")],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        self.services.publish_folder(os.path.join(work, "out"))
        status, shown = self.configured_upgrade().finish()
        self.assertEqual(status, 0, shown)
        self.assertIn("New version: 1.3.0 is more recent than your version: 1.2.10", flat(shown))
        self.assertIn("Linux auto-upgrade is supported. Performing auto-upgrade.", shown)
        self.assertIn("Installation successful! Exiting. Rerun `zelko` to use the latest version!", shown)
        # The first upgrade has no earlier archive to remove, which is no error.
        self.assertNotIn("prune", shown)

        self.assertTrue(os.path.islink(self.program))
        target = os.readlink(self.program)
        self.assertRegex(target, "^%s/[0-9a-f]{4}/zelko/zelko$" % re.escape(
            self.home.file(".zelko", "installations", "1.3.0")))
        with open(self.program + ".OLD", "rb") as f:
            self.assertEqual(f.read(), self.original)
        self.assertEqual(pexpect.run(self.program, encoding="utf-8").strip(), "zelko 1.3.0 from the release")
        self.assertEqual(self.release_requests(), ["/releases/cli/1.3.0/linux/zelko.zip",
                                                   "/releases/cli/1.3.0/linux/zelko.zip.sha256",
                                                   "/releases/cli/1.3.0/linux/zelko.zip.sig"])
        # The archive stays where an upgrade keeps it; no download is left beside it.
        self.assertEqual(sorted(n for n in os.listdir(self.home.file(".zelko")) if n.startswith("zelko.zip")),
                         ["zelko.zip"])
        reads = [json.loads(r["body"])["Name"] for r in self.services.requests
                 if r["target"] == "AmazonSSM.GetParameter"]
        self.assertIn("/zelko/cloud/version", reads)

    def upgrade_files(self):
        """What an upgrade may change: the program's folder, and the archive and installations
        under ~/.zelko, each with its kind, mode and content or link target."""
        found = {}
        for top in (self.bin_dir, self.home.file(".zelko")):
            for parent, folders, names in os.walk(top):
                if parent == self.home.file(".zelko"):
                    folders[:] = [d for d in folders if d == "installations"]
                    names = [n for n in names if n.startswith("zelko.zip")]
                for name in folders + names:
                    path = os.path.join(parent, name)
                    info = os.lstat(path)
                    if stat.S_ISLNK(info.st_mode):
                        found[path] = ("link", os.readlink(path))
                    elif stat.S_ISDIR(info.st_mode):
                        found[path] = ("folder", oct(info.st_mode))
                    else:
                        with open(path, "rb") as f:
                            found[path] = ("file", oct(info.st_mode), hashlib.sha256(f.read()).hexdigest())
        return found

    def test_an_unproven_archive_is_never_installed(self):
        self.services.version.update(version="1.3.0")
        self.profile_user("us-east-1")
        # An earlier upgrade's archive and installation, which a refused one must leave alone.
        os.makedirs(self.home.file(".zelko", "installations", "1.2.10", "abcd", "zelko"))
        with open(self.home.file(".zelko", "zelko.zip"), "wb") as f:
            f.write(b"the archive of 1.2.10")
        other_key = new_signing_key(self.bin_dir)
        signature = signature_of(self.services.publish_release("1.3.0"), SIGNING_KEY, "1.3.0")
        not_signed = "is not signed with the zelko release key"
        for name, publish, says in (
                # Whoever serves the archive serves its checksum too, so both match the new bytes.
                ("tampered archive", dict(program="#!/bin/sh\necho 'not zelko'\n", signature=signature), not_signed),
                # A genuine older release, or another platform's, passed off as the one asked for.
                ("older release at the new address", dict(program="#!/bin/sh\necho 'zelko 1.2.0'\n", signed_as="1.2.0"),
                 not_signed),
                ("signed for another platform", dict(signature=signature_of(
                    self.services.publish_release("1.3.0"), SIGNING_KEY, "1.3.0", "darwin")), not_signed),
                ("tampered signature", dict(signature=bytes([signature[0] ^ 1]) + signature[1:]), not_signed),
                ("signed by another key", dict(signed_by=other_key), not_signed),
                ("no signature", dict(signed_by=None), "No signature is published at"),
                ("checksum of other bytes", dict(checksum_of=b"the archive as it was published"),
                 "does not match its published checksum"),
                ("no checksum", dict(checksum_of="none"), "No checksum is published at")):
            with self.subTest(name):
                self.services.publish_release("1.3.0", **publish)
                before = self.upgrade_files()
                status, shown = self.upgrade().finish()
                self.assertEqual(status, 1, shown)
                self.assertIn(says, flat(shown))
                self.assertIn("Nothing was installed.", flat(shown))
                self.assertIn("Upgrade may not have been successful.", shown)
                self.assertNotIn("Installation successful!", shown)
                self.assert_untouched()
                self.assertEqual(self.upgrade_files(), before)
        # The genuine release, published the same way, is installed.
        self.services.publish_release("1.3.0", signature=signature)
        status, shown = self.upgrade().finish()
        self.assertEqual(status, 0, shown)
        self.assertEqual(pexpect.run(self.program, encoding="utf-8").strip(), "zelko 1.3.0 from the release")

    def test_a_failed_upgrade_leaves_nothing_behind(self):
        self.services.version.update(version="1.3.0")
        archive = "/releases/cli/1.3.0/linux/zelko.zip"

        def refused(services):
            services.publish_release("1.3.0", extra=(("zelko/../../escaped", "x"),))

        def cut(services):
            services.publish_release("1.3.0")
            services.cut.add(archive)

        for name, publish, says in (("refused archive", refused, "The release archive holds an entry outside"),
                                    ("cut download", cut, "Unable to download")):
            with self.subTest(name):
                self.services.cut.clear()
                publish(self.services)
                status, shown = self.configured_upgrade().finish()
                self.assertEqual(status, 1, shown)
                self.assertIn(says, shown)
                self.assertIn("Upgrade may not have been successful.", shown)
                self.assertNotIn("prune", shown)
                self.assert_untouched()
                installs = self.home.file(".zelko", "installations", "1.3.0")
                self.assertEqual(os.listdir(installs) if os.path.exists(installs) else [], [])
                self.assertEqual([n for n in os.listdir(self.home.file(".zelko")) if n.startswith("zelko.zip")], [])

    def test_an_archive_larger_than_any_release_is_not_downloaded(self):
        self.services.version.update(version="1.3.0")
        archive = "/releases/cli/1.3.0/linux/zelko.zip"
        for name, claimed in (("says it is 3 GiB", 3 << 30), ("says nothing and runs on", None)):
            with self.subTest(name):
                self.services.publish_release("1.3.0")
                self.services.endless[archive] = claimed
                status, shown = self.configured_upgrade().finish()
                self.assertEqual(status, 1, shown)
                self.assertIn("is larger than 256 MiB, far more than any zelko release", flat(shown))
                self.assertIn("Nothing was installed.", flat(shown))
                self.assert_untouched()
                self.assertEqual([n for n in os.listdir(self.home.file(".zelko")) if n.startswith("zelko.zip")], [])
                # Neither the checksum nor the signature was worth asking for.
                self.assertEqual(self.release_requests()[-1], archive)

    def test_an_upgrade_without_libzip_says_so_and_changes_nothing(self):
        self.services.version.update(version="1.3.0")
        self.services.publish_release("1.3.0")
        self.profile_user("us-east-1")
        # An earlier upgrade's archive and installation, which this one must leave alone.
        os.makedirs(self.home.file(".zelko", "installations", "1.2.10", "abcd", "zelko"))
        with open(self.home.file(".zelko", "zelko.zip"), "wb") as f:
            f.write(b"the archive of 1.2.10")
        # A folder the loader searches first, whose libzip.so.4 it cannot load, stands in for a
        # machine without libzip; nothing else the program loads is in it.
        shadow = tempfile.mkdtemp(prefix="zelko-no-libzip-")
        self.addCleanup(shutil.rmtree, shadow, True)
        open(os.path.join(shadow, "libzip.so.4"), "w").close()
        before = self.upgrade_files()
        status, shown = self.upgrade(LD_LIBRARY_PATH=shadow).finish()
        self.assertEqual(status, 1, shown)
        last = shown.strip().splitlines()[-1]
        self.assertTrue(last.startswith("Upgrading zelko needs libzip (Debian: libzip4). Cannot load libzip.so.4: "),
                        shown)
        self.assertIn("libzip.so.4: file too short", last)
        self.assertEqual(shown.count("needs libzip"), 1, shown)
        self.assertNotIn("Upgrade may not have been successful", shown)
        self.assertNotIn("unexpected", shown.lower())
        # Nothing was fetched, so nothing could be half-replaced.
        self.assertEqual(self.release_requests(), [])
        self.assert_untouched()
        self.assertEqual(self.upgrade_files(), before)

    def test_an_incompatible_zelko_cloud_stops_the_upgrade(self):
        self.services.version.update(version="1.3.0", cloud_version_requirement="2.0.1")
        self.services.cloud_version = "2.0.0"
        self.services.publish_release("1.3.0")
        status, shown = self.configured_upgrade().finish()
        self.assertEqual(status, 0, shown)
        self.assertIn("Version 1.3.0 of the Zelko CLI is available but your current version of Zelko Cloud (2.0.0) is "
                      "not compatible. Your administrator must first update ZelkoCloud to at least version: 2.0.1 "
                      "before you can upgrade Zelko.", flat(shown))
        self.assertEqual(self.release_requests(), [])
        self.assert_untouched()

    def test_the_running_version_needs_no_upgrade(self):
        status, shown = self.upgrade().finish()
        self.assertEqual(status, 0, shown)
        self.assertIn("You are currently using the latest version of zelko: 1.2.10", shown)
        self.assert_untouched()

    def test_an_unconfigured_machine_cannot_check_zelko_cloud(self):
        self.services.version.update(version="1.3.0")
        status, shown = self.upgrade().finish()
        self.assertEqual(status, 1, shown)
        self.assertIn("Before upgrading you must configure Zelko", shown)
        self.assert_untouched()

    def test_a_roll_back_is_offered_and_may_be_declined(self):
        self.services.version.update(version="1.2.9", cloud_version_requirement="2.0.1")
        self.services.publish_release("1.2.9")
        run = self.configured_upgrade()
        run.answer(("Would you like to revert to the current recommended version of zelko?", "(Y/n)", "-> "), "n")
        status, shown = run.finish()
        self.assertEqual(status, 0, shown)
        self.assertIn("Your version: 1.2.10 is more recent then the current recommended version of zelko: 1.2.9",
                      flat(shown))
        self.assertEqual(self.release_requests(), [])
        self.assert_untouched()

    def test_an_upgrade_failure_reaches_the_user_when_the_api_refuses(self):
        self.services.version_status = 500
        status, shown = self.upgrade().finish()
        self.assertEqual(status, 1, shown)
        self.assertIn("Unable to fetch zelko version details.", shown)
        self.assert_untouched()


if __name__ == "__main__":
    unittest.main()

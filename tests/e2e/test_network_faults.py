"""`zelko config put` and `config get` as a person meets them when the network or a front end
misbehaves: the fault proxy stands between zelko and the local Zelko Cloud and resets, hangs,
cuts short or empties the answers of chosen operations. What each run stored is read back
from the emulator."""

import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import run_pipe, spawn  # noqa: E402
from zelko_e2e.terminal import Conversation, on_screen, plain  # noqa: E402
import test_config_commands as commands  # noqa: E402
from test_config_commands import ADD_ANOTHER, GET_ANOTHER, GET_NAME, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402

PUT = "AmazonSSM.PutParameter"
HISTORY = "AmazonSSM.GetParameterHistory"
NOTICE = "Network connectivity issues detected. Retrying with back off..."
FAILED = "Exception caught attempting to add config: "
# Short limits, so that a hanging front end costs seconds; the run must still follow them.
QUICK = {"ZELKO_AWS_READ_TIMEOUT": "0.5", "ZELKO_AWS_CALL_TIMEOUT": "6"}


class NetworkFaultTest(ZelkoCloudTestCase):
    def run_put(self, proxy, name, value, env=None):
        extra = dict(self.zelko_env(proxy.url), **(env or {}))
        child = spawn(self.home, ["config", "put", "--profile", "zelko-dev"], timeout=TIMEOUT, user=USER, **extra)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        commands.PutTest.put_pass(self, conv, name, value, "d")
        conv.answer(ADD_ANOTHER, "n")
        return conv.finish()

    def test_write_whose_answer_is_lost(self):
        # (label, fault, proxy answer body, stored, exit status, message)
        cases = [
            ("stored, then reset", "reset_after", "", True, 0, None),
            ("stored, answer cut short", "truncate", "", True, 0, None),
            ("reset before storing", "reset", "", False, 1, "The answer from the endpoint URL"),
            ("no answer in time", "hang", "", False, 1, "No answer in time from the endpoint URL"),
            ("empty answer", "answer", "", False, 1, "The answer to PutParameter came with an empty body"),
            ("answer without a version", "answer", "{}", False, 1,
             "The answer to PutParameter is malformed: it has no number Version"),
        ]
        proxy = self.proxy()
        for label, fault, body, stored, status, message in cases:
            with self.subTest(label):
                name = "/app/e2e-faults/" + fault + ("-body" if body else "")
                proxy.clear()
                del proxy.seen[:]
                proxy.break_(PUT, name=name, fault=fault, body=body)
                started = time.monotonic()
                code, out = self.run_put(proxy, name, "v1", QUICK)
                self.assertEqual(code, status, out)
                self.assertNotIn(NOTICE, out)
                # Never more than the standard retry mode's three attempts.
                sent = proxy.count(PUT, fault)
                self.assertGreaterEqual(sent, 1, proxy.seen)
                self.assertLessEqual(sent, 3, proxy.seen)
                got = self.stored(name)
                if stored:
                    self.assertEqual(got["value"], "v1")
                    self.assertLessEqual(got["version"], 3)
                    self.assertNotIn(FAILED, out)
                else:
                    self.assertIsNone(got)
                    line = next(l for l in out.split("\n") if FAILED in l)
                    self.assertIn(message, line)
                self.assertLess(time.monotonic() - started, 20)

    def test_empty_or_misshapen_answer_is_not_a_missing_name(self):
        proxy = self.proxy()
        for body in ("", "{}", '{"Parameters": "none"}'):
            with self.subTest(body=body):
                proxy.clear()
                proxy.break_(HISTORY, fault="answer", body=body)
                child = spawn(self.home, ["config", "get", "--profile", "zelko-dev"], timeout=TIMEOUT, user=USER,
                              **dict(self.zelko_env(proxy.url), **QUICK))
                self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
                conv = Conversation(child)
                conv.answer(GET_NAME, "/app/orders/db-password")
                shown = child.expect([on_screen("The answer to GetParameterHistory"),
                                      on_screen("Invalid PS Name specified.")])
                said = plain(child.before + child.after)
                if child.isalive():
                    child.terminate(force=True)
                self.assertEqual(shown, 0, said)
                self.assertNotIn(GET_ANOTHER[0], said)


class BulkReadFaultTest(ZelkoCloudTestCase):
    """export and dump read while they list: a lost page or batch must cost that request alone."""

    def test_reads_overlapping_the_listing_survive_dropped_connections(self):
        prefix = "/app/e2e-bulk-faults-%d/" % os.getpid()
        for i in range(120):
            self.ssm.put_parameter(Name="%sname-%03d" % (prefix, i), Value="value %d" % i, Type="String",
                                   Overwrite=True)
        for command, cut in (("export", "reset"), ("dump", "truncate")):
            with self.subTest(command=command, fault=cut):
                argv = ["config", command, "--profile", "zelko-dev", "--prefix", prefix]
                if command == "export":
                    argv += ["--format", "json"]
                # Decrypted values by variable for export; stored values by name for dump.
                if command == "export":
                    expected = {"NAME_%03d" % i: "value %d" % i for i in range(120)}
                else:
                    expected = {"%sname-%03d" % (prefix, i): "value %d" % i for i in range(120)}
                counts = []
                for faults in (False, True):
                    proxy = self.proxy()
                    if faults:
                        proxy.break_("AmazonSSM.DescribeParameters", fault=cut, times=1)
                        proxy.break_("AmazonSSM.GetParameters", name=prefix + "name-055", fault=cut, times=1)
                    result = run_pipe(self.home, argv, timeout=TIMEOUT, user=USER, **self.zelko_env(proxy.url))
                    self.assertEqual(result.status, 0, result.output)
                    self.assertEqual(json.loads(result.stdout[result.stdout.index("{"):]), expected)
                    counts.append((proxy.count("AmazonSSM.DescribeParameters"),
                                   proxy.count("AmazonSSM.GetParameters")))
                # Only the page and the batch that were cut are sent again.
                self.assertEqual(counts[1], (counts[0][0] + 1, counts[0][1] + 1), counts)


class ThrottlingTest(ZelkoCloudTestCase):
    """A front that holds reads to a request quota, as Parameter Store does per account and
    region, answering the excess with ThrottlingException."""

    READS = ["AmazonSSM.GetParameter", "AmazonSSM.GetParameters", "AmazonSSM.GetParametersByPath"]

    def test_parallel_read_finishes_at_the_quota_without_a_failed_request(self):
        prefix = "/app/e2e-throttled-%d/" % os.getpid()
        expected = {}
        for i in range(250):
            self.ssm.put_parameter(Name="%sname-%03d" % (prefix, i), Value="value %d" % i, Type="String",
                                   Overwrite=True)
            expected["NAME_%03d" % i] = "value %d" % i
        proxy = self.proxy()
        # Ten reading threads against four requests a second: most first tries are refused.
        proxy.quota(self.READS, rate=4)
        result = run_pipe(self.home, ["config", "export", "--profile", "zelko-dev", "--prefix", prefix, "--format",
                                      "json"], timeout=150, user=USER, **self.zelko_env(proxy.url))
        self.assertEqual(result.status, 0, result.output)
        self.assertEqual(json.loads(result.stdout), expected)
        throttled = proxy.count("AmazonSSM.GetParameters", "ThrottlingException")
        self.assertGreater(throttled, 0, "the front never throttled: %s" % proxy.seen)


if __name__ == "__main__":
    unittest.main()

"""Every command that talks to AWS, against every way the network or the service fails it: the
fault proxy stands between zelko and the local Zelko Cloud and breaks the one request behind
the command (reset, hang, a byte a second, HTTP 500, throttling, an empty, a cut or a wrongly
shaped 200). A run ends with one clear line and status 1 (never the error banner, an error log
or the question about reporting it), or with success when the operation really happened; what
each run stored is read back from the emulator."""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Conversation, spawn  # noqa: E402
import test_config_commands as commands  # noqa: E402
from test_config_commands import (ADD_ANOTHER, DELETE_ANOTHER, DELETE_NAME, GET_NAME, PROFILE,  # noqa: E402
                                  REPLICATION_TABLE, TIMEOUT, USER, ZelkoCloudTestCase)

AUDIT_TABLE = "zelko-config-auditor"
AUDIT_NAME = ("Please input a PS Name :", "-> ")
# Short limits, so that a hanging or trickling front end costs seconds; the run must follow them.
QUICK = {"ZELKO_AWS_READ_TIMEOUT": "0.5", "ZELKO_AWS_CALL_TIMEOUT": "5"}
BANNER = ("irrecoverable", "ERROR ENCOUNTERED", "Would you like to report", "Farewell")
WRONG_TABLE_PAGE = '{"Items": "\u2026", "Count": "two"}'

# (label, how the proxy breaks the request, whether the request reaches the emulator,
#  whether the client tries it again before giving up)
FAULTS = [
    ("reset", dict(fault="reset"), False, True),
    ("hang", dict(fault="hang"), False, True),
    ("trickle", dict(fault="trickle"), True, True),
    ("HTTP 500", dict(code="InternalServerError", message="We encountered an internal error.", status=500),
     False, True),
    ("throttling", dict(code="ThrottlingException", message="Rate exceeded", status=400), False, True),
    ("empty 200", dict(fault="answer", body=""), False, True),
    ("truncated 200", dict(fault="truncate"), True, True),
    ("wrong-shape 200", dict(fault="answer", body=None), False, False),
]


class Operation:
    """One command and the request behind it. `drive(test, conv, name)` answers the command's
    questions; `happened(test, name)` tells from the emulator whether the operation took place;
    `writes`: a request that reached the service counts as done."""

    def __init__(self, label, argv, targets, wrong_shape, drive, operation_names, table=None, writes=False,
                 happened=None, prepare=None):
        self.label = label
        self.argv = argv
        self.targets = targets
        self.wrong_shape = wrong_shape
        self.drive = drive
        self.operation_names = operation_names
        self.table = table
        self.writes = writes
        self.happened = happened
        self.prepare = prepare


def drive_get(test, conv, name):
    conv.answer(GET_NAME, "/app/orders/db-password")


def drive_put(test, conv, name):
    commands.PutTest.put_pass(test, conv, name, "v1", "d")
    conv.answer(ADD_ANOTHER, "n")


def drive_delete(test, conv, name):
    conv.answer(DELETE_NAME, name)
    conv.answer(DELETE_ANOTHER, "n")


def drive_audit(test, conv, name):
    conv.answer(AUDIT_NAME, "/app/orders/db-password")


def drive_nothing(test, conv, name):
    pass


OPERATIONS = [
    Operation("get", ["config", "get"], ["AmazonSSM.GetParameterHistory"], '{"Parameters": "none"}', drive_get,
              ["GetParameterHistory"]),
    Operation("put", ["config", "put"], ["AmazonSSM.PutParameter"], "{}", drive_put, ["PutParameter"],
              writes=True, happened=lambda test, name: (test.stored(name) or {}).get("value") == "v1"),
    Operation("delete", ["config", "delete"], ["AmazonSSM.DeleteParameter"], "[]", drive_delete,
              ["DeleteParameter"], writes=True, happened=lambda test, name: test.stored(name) is None,
              prepare=lambda test, name: test.put_parameter(name, "to delete")),
    Operation("dump", ["config", "dump", "--prefix", "/app/orders"], ["AmazonSSM.DescribeParameters"],
              '{"Parameters": "none"}', drive_nothing, ["DescribeParameters"]),
    Operation("dump values", ["config", "dump", "--prefix", "/app/orders"], ["AmazonSSM.GetParameters"],
              '{"Parameters": "none"}', drive_nothing, ["GetParameters"]),
    Operation("sync", ["config", "sync", "--config", None],
              ["DynamoDB_20120810.Scan", "DynamoDB_20120810.Query"], WRONG_TABLE_PAGE, drive_nothing,
              ["Scan", "Query"], table=REPLICATION_TABLE),
    Operation("audit", ["config", "audit"], ["DynamoDB_20120810.Query"], WRONG_TABLE_PAGE, drive_audit, ["Query"],
              table=AUDIT_TABLE),
]


class ServiceFaultTest(ZelkoCloudTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="zelko-faults-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # Every name of it exists: sync asks nothing and only reads.
        self.app_file = os.path.join(self.work, "zelko.json")
        with open(self.app_file, "w") as f:
            json.dump({"twig": "/app/orders/", "app_zels": ["db-password"]}, f)

    def run_case(self, proxy, op, name):
        argv = [self.app_file if a is None else a for a in op.argv]
        child = spawn(self.home, argv + ["--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **dict(self.zelko_env(proxy.url), **QUICK))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        op.drive(self, conv, name)
        return conv.finish()

    def break_requests(self, proxy, op, how, name):
        proxy.clear()
        del proxy.seen[:]
        rule = dict(how)
        if rule.get("fault") == "answer" and rule.get("body") is None:
            rule["body"] = op.wrong_shape
        # The table (DynamoDB) or the parameter (Parameter Store) the rule is for.
        only = op.table or (name if op.writes else None)
        for target in op.targets:
            if "fault" in rule:
                proxy.break_(target, name=only, **rule)
            else:
                proxy.fail(target, name=only, **rule)

    def test_every_fault_on_every_command_ends_in_one_line_or_in_success(self):
        proxy = self.proxy()
        for op in OPERATIONS:
            for label, how, reaches, retried in FAULTS:
                with self.subTest(command=op.label, fault=label):
                    name = "/app/e2e-faults-%s/%s" % (op.label, re.sub(r"\W+", "-", label))
                    if op.prepare:
                        op.prepare(self, name)
                    self.break_requests(proxy, op, how, name)
                    started = time.monotonic()
                    status, out = self.run_case(proxy, op, name)
                    self.assertLess(time.monotonic() - started, 30, out)
                    injected = [t for t, l in proxy.seen if l is not None]
                    self.assertTrue(injected, "the fault never reached zelko: %s" % proxy.seen)
                    for text in BANNER:
                        self.assertNotIn(text, out)
                    self.assertFalse(os.path.exists(self.home.file(".zelko", "errors")), out)
                    done = op.writes and reaches
                    if done:
                        # The request did its work before its answer was lost: the run says so.
                        self.assertEqual(status, 0, out)
                        self.assertTrue(op.happened(self, name), out)
                        continue
                    self.assertEqual(status, 1, out)
                    if op.happened:
                        self.assertFalse(op.happened(self, name), out)
                    # One line tells the operation, what went wrong and, where it was, that it was retried.
                    lines = [l for l in out.splitlines() if any(o in l for o in op.operation_names)]
                    self.assertEqual(len(lines), 1, out)
                    if retried:
                        self.assertRegex(lines[0], r"gave up after \d+ attempts", out)
                    else:
                        # A whole answer of the wrong shape is reported at once; one that is
                        # not even a JSON object (delete's) is fetched again like a damaged one.
                        self.assertRegex(lines[0], r"is malformed|gave up after \d+ attempts", out)
                    self.assertNotIn("zelko::", out)


class MalformedTablePageTest(ZelkoCloudTestCase):
    """A table answer in the wrong shape is no empty page: audit and sync report it."""

    def test_wrong_shape_is_reported_not_read_as_no_results(self):
        proxy = self.proxy()
        proxy.break_("DynamoDB_20120810.Query", name=AUDIT_TABLE, fault="answer", body=WRONG_TABLE_PAGE)
        child = spawn(self.home, ["config", "audit", "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **self.zelko_env(proxy.url))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer(AUDIT_NAME, "/app/orders/db-password")
        status, out = conv.finish()
        self.assertEqual(status, 1, out)
        self.assertNotIn("No results found", out)
        self.assertIn("The answer to Query is malformed", out)


if __name__ == "__main__":
    unittest.main()

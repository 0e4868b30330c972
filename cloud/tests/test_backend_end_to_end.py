"""zelko against the local Zelko Cloud whose front runs the back end's functions: a share
arrives and follows its source, a sync's mappings and merges are built so that validate
passes, deletions keep the replication guards, and the web interface shows the copied value."""

import json
import os
import sys
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from zelko_e2e.run import spawn, wait_for  # noqa: E402
from test_config_commands import (ADD_ANOTHER, DELETE_ANOTHER, DELETE_NAME, DESCRIPTION, LAYOUT, PROFILE,  # noqa: E402
                                  PUT_NAME, SECRET, SHARE_ANOTHER, SHARE_DESTINATION, SHARE_SOURCE, TIMEOUT, USER,
                                  ZelkoCloudTestCase, moto, value_prompt)
from test_config_sync import VERDICT_OK, SyncTestCase  # noqa: E402
from test_ui import KEY_HEADER, free_port  # noqa: E402

# Replication shows at the destination within a fraction of a second; this is the patience
# of a loaded test machine.
ARRIVAL = 15


class ReplicationTest(SyncTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.back_end = moto.start_back_end(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.back_end.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        moto.write_aws_config(self.home.path, self.seeded, endpoint=self.back_end.url)
        self.addCleanup(lambda: self.assertEqual(self.back_end.failures, []))

    def zelko_env(self, endpoint=None):
        return ZelkoCloudTestCase.zelko_env(self, endpoint or self.back_end.url)

    def arrives(self, name, value):
        wait_for(lambda: (self.stored(name) or {}).get("value") == value, ARRIVAL)
        return self.stored(name)

    def share(self, source, destination):
        conv = self.start("share")
        conv.answer(SHARE_SOURCE, source)
        conv.answer(SHARE_DESTINATION, destination)
        conv.expect(source + " successfully shared.")
        conv.answer(SHARE_ANOTHER, "n")
        self.finish(conv)

    def put(self, name, value):
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), value)
        conv.answer(DESCRIPTION, "")
        conv.answer(SECRET, "n")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)

    def test_a_share_arrives_follows_its_source_and_shows_in_the_web_interface(self):
        source, destination = "/shared/e2e-share/host", "/app/e2e-share/db-host"
        self.put_parameter(source, "db-1.internal")
        self.share(source, destination)
        copied = self.arrives(destination, "db-1.internal")
        self.assertEqual(copied["type"], "String")
        self.assertIn(source, copied["description"])

        self.put(source, "db-2.internal")
        self.assertEqual(self.arrives(destination, "db-2.internal")["version"], 2)

        # A secret is shared as a secret, under the replication key.
        secret_source = "/shared/datadog/api-key"
        self.share(secret_source, "/app/e2e-share/dd-key")
        wanted = LAYOUT.latest_values("dev")[secret_source]
        copied = self.arrives("/app/e2e-share/dd-key", wanted)
        self.assertEqual(copied["type"], "SecureString")
        self.assertEqual(copied["key_id"], self.key_id("replication"))

        self.shown_by_the_web_interface(destination, source, "db-2.internal")

    def shown_by_the_web_interface(self, destination, source, value):
        port = free_port()
        child = spawn(self.home, ["ui", "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **dict(self.zelko_env(), ZELKO_UI_PORT=str(port), ZELKO_UI_NO_BROWSER="true"))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        child.expect(r"http://127\.0\.0\.1:\d+/#key=([0-9a-f]{64})")
        key = child.match.group(1)
        role = {"account_id": LAYOUT.account_id("dev"), "run_env": {"env": "dev", "account_id": None},
                "role": "", "provider_name": "profile", "profile": PROFILE}

        def get(path, **query):
            user = json.loads(urllib.request.urlopen(urllib.request.Request(
                "http://127.0.0.1:%d/user/user" % port, headers={KEY_HEADER: key}), timeout=TIMEOUT).read())
            headers = {KEY_HEADER: key, "ActiveRole": json.dumps(dict(role, role=user["role"])),
                       "ActiveRegion": "us-east-1"}
            url = "http://127.0.0.1:%d%s?%s" % (port, path, urllib.parse.urlencode(query))
            with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=TIMEOUT) as answer:
                return json.loads(answer.read().decode())["data"]

        # What the parameter page's replication panel asks for.
        zel = get("/config", name=destination, type="full")
        self.assertEqual((zel["value"], zel["is_repl_dest"]), (value, True))
        self.assertEqual(get("/config/replicationConfig", name=destination)["source"], source)

    def test_sync_builds_mappings_and_merges_and_validate_then_passes(self):
        ns = "/app/e2e-repl/"
        self.put_parameter(ns + "name", "orders")
        self.put_parameter("/shared/e2e-repl/host", "h.internal")
        self.put_parameter("/shared/e2e-repl-from/port", "5432")
        path = self.write_config({
            "twig": ns, "app_zels": ["name"],
            "replicate_zels": {"/shared/e2e-repl/host": ns + "host"},
            "replicate_from": {"source_twig": "/shared/e2e-repl-from", "parameters": ["port"]},
            "merged_zels": {ns + "url": ["jdbc:postgresql://", "${" + ns + "host}", ":", "${" + ns + "port}",
                                         "/${" + ns + "name}"]}})
        self.assertIn(VERDICT_OK, self.finish(self.sync(path)))
        self.arrives(ns + "host", "h.internal")
        self.arrives(ns + "port", "5432")
        # The merge waits for the copies it reads, and is built once they are there.
        self.arrives(ns + "url", "jdbc:postgresql://h.internal:5432/orders")
        out = self.finish(self.run_command("validate", path))
        self.assertIn("Success! All zels have been located in the zelko-dev ParameterStore!", out)
        # A second sync finds everything in place and writes nothing new.
        versions = {n: self.stored(ns + n)["version"] for n in ("host", "port", "url")}
        out = self.finish(self.sync(path))
        self.assertIn("Shared keys have been validated.", out)
        self.assertEqual({n: self.stored(ns + n)["version"] for n in versions}, versions)

    def test_deletions_keep_the_replication_guards(self):
        source, destination = "/shared/e2e-guard/token", "/app/e2e-guard/token"
        self.put_parameter(source, "t1")
        self.share(source, destination)
        self.arrives(destination, "t1")

        conv = self.start("delete")
        conv.answer(DELETE_NAME, source)
        conv.expect(source + " is a replication SOURCE.")
        conv.answer(DELETE_NAME, destination)
        question = "Do you want to ALSO delete this replication config and permanently delete %s? " % destination
        conv.answer((destination + " is an active replication destination created by ", USER + ". ", question,
                     "(y/N): "), "y")
        conv.expect(destination + " and replication config destination deleted successfully.")
        conv.answer(DELETE_ANOTHER, "n")
        # The refused deletion of the source is a failure the run ends with.
        self.finish(conv, status=1)
        self.assertEqual(self.stored(source)["value"], "t1")
        self.assertIsNone(self.mapping(destination))
        self.assertIsNone(self.stored(destination))

        # Without its mapping the destination is not written again when the source changes.
        self.put(source, "t2")
        marker = "/app/e2e-guard/after"
        self.put(marker, "m")   # a later write through the same back end, to wait on
        wait_for(lambda: any(m.get("parameter") == marker for m in self.back_end.metrics("ChangeRecorded")), ARRIVAL)
        self.assertIsNone(self.stored(destination))
        # With no destination left, the source may go.
        conv = self.start("delete")
        conv.answer(DELETE_NAME, source)
        conv.expect(source + " deleted successfully.")
        conv.answer(DELETE_ANOTHER, "n")
        self.finish(conv)
        self.assertIsNone(self.stored(source))


if __name__ == "__main__":
    unittest.main()

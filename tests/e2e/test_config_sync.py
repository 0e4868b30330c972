"""`zelko config sync` as an application team meets it: a zelko.json on disk, a local AWS CLI
profile against the local Zelko Cloud, values asked for at the terminal, and what the run stored
read back from the emulator (parameters with boto3, mappings from the replication table)."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn, wait_for  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_config_commands import (DESCRIPTION, PLANTED, PLANTED_COMMANDS, PLANTED_SHOWN, PROFILE, SECRET,  # noqa: E402
                                  TIMEOUT, USER, ZelkoCloudTestCase, value_prompt)
from fault_proxy import FaultProxy  # noqa: E402  (its folder is on the path once test_config_commands is in)

VERDICT_OK = "Sync completed with no errors!"
VERDICT_FAILED = "Sync failed. Please address the outputted errors."


class SyncTestCase(ZelkoCloudTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="zelko-sync-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def write_config(self, content, name="zelko.json"):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            json.dump(content, f)
        return path

    def run_command(self, command, path, *extra, option="--config"):
        child = spawn(self.home, ["config", command, "--profile", PROFILE, option, path, *extra],
                      timeout=TIMEOUT, user=USER, **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def sync(self, path, *extra, proxy=None):
        if proxy is None:
            return self.run_command("sync", path, *extra)
        child = spawn(self.home, ["config", "sync", "--profile", PROFILE, "--config", path, *extra],
                      timeout=TIMEOUT, user=USER, **self.zelko_env(proxy.url))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def give_value(self, conv, name, value, description=""):
        """The one pass of put that sync runs for a missing name: value, description, not secret."""
        conv.answer(value_prompt(name), value)
        conv.answer(DESCRIPTION, description)
        conv.answer(SECRET, "n")


class FullSyncTest(SyncTestCase):
    def test_missing_values_are_asked_for_and_strays_reported(self):
        ns = "/app/e2e-sync-values/"
        self.put_parameter(ns + "present", "here")
        self.put_parameter(ns + "old/unused", "left over")
        path = self.write_config({"twig": ns, "app_zels": ["present", "/first", ns + "second"]})
        conv = self.sync(path)
        conv.expect("Validating all configuration keys exist in ParameterStore.")
        # Names are a set: the two missing ones may come in either order.
        asked = []
        for _ in range(2):
            conv.expect(" missing from PS in environment: " + PROFILE + ".")
            name = re.findall(r"Zel: (\S+) missing from PS", conv.transcript)[-1]
            asked.append(name)
            self.give_value(conv, name, "value of " + name.rsplit("/", 1)[1], "from sync")
        conv.expect("2 values added successfully")
        conv.expect("Unused Parameter: " + ns + "old/unused")
        out = self.finish(conv)
        self.assertEqual(sorted(asked), [ns + "first", ns + "second"])
        self.assertIn("Name Validated: " + ns + "present", out)
        self.assertIn(VERDICT_OK, out)
        self.assertNotIn("Unused Parameter: " + ns + "present", out)
        for name in asked:
            stored = self.stored(name)
            self.assertEqual(stored["value"], "value of " + name.rsplit("/", 1)[1])
            self.assertEqual(stored["description"], "from sync")
            self.assertEqual(stored["type"], "String")
        # Nothing is ever deleted by sync.
        self.assertEqual(self.stored(ns + "old/unused")["value"], "left over")

    def test_present_names_are_validated_ten_to_a_request(self):
        # On the real service each request is a round trip under a quota: an application file
        # of many names must not cost one lookup per name when they are all there.
        ns = "/app/e2e-sync-many/"
        names = ["key%02d" % i for i in range(25)]
        for name in names:
            self.put_parameter(ns + name, "v-" + name)
        path = self.write_config({"twig": ns, "app_zels": names})
        proxy = FaultProxy(self.server.endpoint).start()
        self.addCleanup(proxy.stop)
        conv = self.sync(path, proxy=proxy)
        out = self.finish(conv)
        for name in names:
            self.assertIn("Name Validated: " + ns + name, out)
        self.assertIn(VERDICT_OK, out)
        # A few single reads belong to the run's start (the replication key, say), none to the names.
        self.assertLessEqual(proxy.count("AmazonSSM.GetParameter"), 4, proxy.seen)
        # Each name is asked for once: the later check of expected names reuses what was found.
        self.assertLessEqual(proxy.count("AmazonSSM.GetParameters"), 3, proxy.seen)

        # When the batch lookup is refused, each name is looked up alone as before.
        proxy.fail("AmazonSSM.GetParameters", code="AccessDeniedException", message="no batch for you")
        del proxy.seen[:]
        out = self.finish(self.sync(path, proxy=proxy))
        for name in names:
            self.assertIn("Name Validated: " + ns + name, out)
        self.assertIn(VERDICT_OK, out)
        self.assertGreaterEqual(proxy.count("AmazonSSM.GetParameter"), len(names), proxy.seen)

    def test_the_namespace_is_listed_while_the_names_are_checked(self):
        # Each page of the listing is a round trip on the real service: it must not wait for
        # the names' lookups to end. The lookups are held; the listing arrives all the same.
        ns = "/app/e2e-sync-side/"
        names = ["key%02d" % i for i in range(12)]
        for name in names:
            self.put_parameter(ns + name, "v-" + name)
        self.put_parameter(ns + "left/over", "stray")
        path = self.write_config({"twig": ns, "app_zels": names})
        proxy = FaultProxy(self.server.endpoint).start()
        self.addCleanup(proxy.stop)
        proxy.break_("AmazonSSM.GetParameters", fault="hold")
        conv = self.sync(path, proxy=proxy)
        listed = wait_for(lambda: proxy.count("AmazonSSM.DescribeParameters") > 0, TIMEOUT)
        proxy.release()
        out = self.finish(conv)
        self.assertTrue(listed, "no listing while the names' lookups were held: %s" % proxy.seen)
        # What the run reports, and its order, is as before.
        validated = out.index("Name Validated: " + ns + names[-1])
        self.assertLess(validated, out.index("Unused Parameter: " + ns + "left/over"))
        self.assertIn("No stray replication configs found for: " + ns, out)
        self.assertIn(VERDICT_OK, out)

    def test_replication_is_added_validated_then_updated(self):
        ns = "/app/e2e-sync-repl/"
        source, destination = "/shared/e2e-sync-repl/db-host", ns + "db-host"
        path = self.write_config({"twig": ns, "app_zels": [], "replicate_zels": {source: destination}})

        # First run: the source is missing, so it is asked for, then the mapping is stored.
        conv = self.sync(path)
        conv.expect("Replication source: " + source + " is missing from ParameterStore.")
        self.give_value(conv, source, "db.internal")
        conv.expect("1 value added successfully", "Replication added: " + source + " -> " + destination)
        out = self.finish(conv)
        # The copy is the back end's job; until it runs the destination is only awaited.
        self.assertIn("Config value " + destination + " is a destination for replication, but doesn't exist yet.", out)
        self.assertIn(VERDICT_OK, out)
        self.assertEqual(self.stored(source)["value"], "db.internal")
        mapping = self.mapping(destination)
        self.assertEqual((mapping["source"], mapping["type"], mapping["namespace"], mapping["user"],
                          mapping["env_alias"]), (source, "app", ns, USER, PROFILE))

        # Second run: everything is in place and nothing is written.
        conv = self.sync(path)
        conv.expect("Replication Validated: " + source + " -> " + destination)
        out = self.finish(conv)
        self.assertNotIn("Replication added", out)
        self.assertNotIn("missing from ParameterStore", out)

        # Third run: the file names another source for the same destination.
        other = "/shared/e2e-sync-repl/db-host-2"
        self.put_parameter(other, "db2.internal")
        path = self.write_config({"twig": ns, "app_zels": [], "replicate_zels": {other: destination}})
        conv = self.sync(path)
        conv.expect("Replication updated.", "Removed: " + source + " -> " + destination,
                    "Added: " + other + " -> " + destination)
        out = self.finish(conv)
        self.assertIn(VERDICT_OK, out)
        self.assertEqual(self.mapping(destination)["source"], other)

    def test_destination_outside_the_namespace_fails_the_verdict_only(self):
        ns = "/app/e2e-sync-outside/"
        self.put_parameter("/shared/e2e-sync-outside/x", "x")
        path = self.write_config({"twig": ns, "app_zels": [],
                                  "replicate_zels": {"/shared/e2e-sync-outside/x": "/app/someone-else/x"}})
        conv = self.sync(path)
        conv.expect("Replication config /shared/e2e-sync-outside/x -> /app/someone-else/x has a destination that is "
                    "not in your service namespace: " + ns + ". This is invalid.")
        out = self.finish(conv)
        self.assertIn(VERDICT_FAILED, out)
        self.assertIsNone(self.mapping("/app/someone-else/x"))

    def test_mapping_rules_end_the_run_before_anything_is_stored(self):
        ns = "/app/e2e-sync-rules/"
        cases = [
            ({"/data/x": ns + "x"}, "The SOURCE of your replication configs must begin with `/shared/` or `/app/`. "
                                    "/data/x is non compliant."),
            ({"/shared/y": "/elsewhere/y"}, "The DESTINATION of your replication configs must always begin with `/app/`"),
        ]
        for block, message in cases:
            with self.subTest(message[:30]):
                path = self.write_config({"twig": ns, "app_zels": [], "replicate_zels": block})
                conv = self.sync(path)
                conv.expect(message)
                out = self.finish(conv, status=1)
                self.assertNotIn("Sync completed", out)
                for destination in block.values():
                    self.assertIsNone(self.mapping(destination))

    def test_merge_mapping_is_stored_once_and_missing_shared_names_fail_the_verdict(self):
        ns = "/app/e2e-sync-merge/"
        self.put_parameter(ns + "host", "db.internal")
        pieces = ["jdbc:postgresql://", "${" + ns + "host:uri}", "/orders"]
        path = self.write_config({"twig": ns, "app_zels": ["host"], "shared_zels": ["token"],
                                  "merged_zels": {ns + "url": pieces}})
        conv = self.sync(path)
        conv.expect("Validating replication for all merge keys.")
        out = self.finish(conv)
        mapping = self.mapping(ns + "url")
        self.assertEqual((mapping["source"], mapping["type"], mapping["user"]), (pieces, "merge", USER))
        # The shared name nobody has shared yet is an error; the merged destination is awaited.
        self.assertIn("Config value of " + ns + "token does not exist and is expected based on your defined "
                      "configuration.", out)
        self.assertIn("Config value " + ns + "url is a destination for replication, but doesn't exist yet.", out)
        self.assertIn("Your application is missing at least one ParameterStore name", out)
        self.assertIn(VERDICT_FAILED, out)

        self.put_parameter(ns + "token", "t")
        conv = self.sync(path)
        conv.expect("Merge key replication config validated: " + ns + "url")
        out = self.finish(conv)
        self.assertIn("Shared keys have been validated.", out)
        self.assertIn(VERDICT_OK, out)

    def test_unlisted_shares_and_stray_mappings_are_reported_not_removed(self):
        ns = "/app/e2e-sync-strays/"
        self.put_parameter(ns + "own", "v")
        # Someone shared a value into the namespace that the file does not list.
        self.put_mapping(ns + "gift", "/shared/e2e-sync-strays/gift", "erin")
        path = self.write_config({"twig": ns, "app_zels": ["own"]})
        conv = self.sync(path)
        conv.expect("It appears that erin shared /shared/e2e-sync-strays/gift to " + ns + "gift and you have not "
                    "added " + ns + "gift to the shared_zels section of your zelko.json.")
        conv.expect("Stray replication mapping detected:  /shared/e2e-sync-strays/gift -> " + ns + "gift.")
        out = self.finish(conv)
        self.assertIn("Some stray replication mappings were discovered for your service.", out)
        self.assertIn(VERDICT_OK, out)
        self.assertEqual(self.mapping(ns + "gift")["source"], "/shared/e2e-sync-strays/gift")

    def test_a_planted_sharer_and_source_are_shown_not_obeyed(self):
        ns = "/app/e2e-sync-planted/"
        self.put_parameter(ns + "own", "v")
        self.put_mapping(ns + "gift", "/shared/x" + PLANTED, PLANTED)
        path = self.write_config({"twig": ns, "app_zels": ["own"]})
        conv = self.sync(path)
        conv.expect("It appears that " + PLANTED_SHOWN + " shared /shared/x" + PLANTED_SHOWN + " to " + ns + "gift")
        conv.expect("Stray replication mapping detected:  /shared/x" + PLANTED_SHOWN + " -> " + ns + "gift.")
        self.finish(conv)
        for sequence in PLANTED_COMMANDS:
            self.assertNotIn(sequence, conv.raw)

    def test_unusable_file_ends_the_run(self):
        cases = [
            (os.path.join(self.work, "absent.json"), "is invalid. That file does not exist."),
            (self.write_config({"app_zels": []}, "empty-names.json"),
             "Invalid namespace provided, or unable to parse valid namespace from your app_zels block."),
            (self.write_config({"twig": "/app/x/", "merged_zels": {"/app/x/m": 5}}, "bad-merge.json"),
             "The merged_zels block of your zelko.json must map each destination to a text or a list of texts"),
        ]
        for path, message in cases:
            with self.subTest(os.path.basename(path)):
                conv = self.sync(path)
                conv.expect(message)
                self.finish(conv, status=1)


class ReplicationOnlySyncTest(SyncTestCase):
    def test_template_variables_are_asked_for_and_filled_in(self):
        source = "/shared/e2e-sync-template/token"
        self.put_parameter(source, "tok")
        path = self.write_config({"replicate_zels": {source: "/app/${service}/token"}, "ignored": True}, "repl.json")
        conv = self.sync(path, "--replication-only")
        conv.expect("1 variables detected in: " + path, "Template variable: service found.")
        # An empty answer is refused and asked again.
        conv.answer(("Please input a value for service:",), "")
        conv.answer(("Please input a value for service:",), "e2e-sync-template")
        conv.expect("Replication added: " + source + " -> /app/e2e-sync-template/token")
        out = self.finish(conv)
        self.assertIn(VERDICT_OK, out)
        mapping = self.mapping("/app/e2e-sync-template/token")
        self.assertEqual((mapping["source"], mapping["namespace"], mapping["type"]),
                         (source, "/app/e2e-sync-template/", "app"))

    def test_variables_are_asked_in_the_order_of_the_file(self):
        # The second source sorts first; the file names team first, so team is asked first.
        self.put_parameter("/shared/e2e-sync-order/z/blue", "a")
        self.put_parameter("/shared/e2e-sync-order/b", "b")
        path = self.write_config({"replicate_zels": {"/shared/e2e-sync-order/z/${team}": "/app/e2e-sync-order/a",
                                                     "/shared/e2e-sync-order/b": "/app/${service}/b"}}, "repl.json")
        conv = self.sync(path, "--replication-only")
        conv.expect("2 variables detected in: " + path, "Template variable: team found.")
        conv.answer(("Please input a value for team:",), "blue")
        conv.expect("Template variable: service found.")
        conv.answer(("Please input a value for service:",), "e2e-sync-order")
        # Mappings too are stored in the order of the file.
        conv.expect("Replication added: /shared/e2e-sync-order/z/blue -> /app/e2e-sync-order/a",
                    "Replication added: /shared/e2e-sync-order/b -> /app/e2e-sync-order/b")
        out = self.finish(conv)
        self.assertIn(VERDICT_OK, out)
        self.assertEqual(self.mapping("/app/e2e-sync-order/a")["source"], "/shared/e2e-sync-order/z/blue")

    def test_text_the_reader_refuses_ends_the_run_with_one_line(self):
        cases = [
            ("deep.json", '{"replicate_zels": {}, "deep": ' + "[" * 600 + "]" * 600 + "}"),
            ("nul.json", '{"replicate_zels": {}}\0'),
        ]
        for name, text in cases:
            with self.subTest(name):
                path = os.path.join(self.work, name)
                with open(path, "w") as f:
                    f.write(text)
                conv = self.sync(path, "--replication-only")
                conv.expect("File provided contains invalid json. Please remediate.")
                out = self.finish(conv, status=1)
                self.assertNotIn("Unable to log or report this exception", out)
                self.assertFalse(os.path.exists(self.home.file(".zelko", "errors")))

    def test_file_without_replication_block_ends_the_run(self):
        path = self.write_config({"app_zels": ["x"]}, "repl.json")
        conv = self.sync(path, "--replication-only")
        conv.expect("replicate_zels is missing from replication config: " + path + ". This file is invalid.")
        self.finish(conv, status=1)


if __name__ == "__main__":
    unittest.main()

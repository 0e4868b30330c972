"""`zelko config validate`, `prune` and `generate`: the zelko.json workflow around sync, run at a
terminal against the local Zelko Cloud, with what prune removed read back from the emulator and
what generate wrote read back from disk."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Conversation, spawn  # noqa: E402
from test_config_commands import PLANTED, PLANTED_COMMANDS, PLANTED_SHOWN, PROFILE, TIMEOUT, USER  # noqa: E402
from fault_proxy import FaultProxy  # noqa: E402  (its folder is on the path once test_config_commands is in)
from test_config_sync import SyncTestCase  # noqa: E402

DELETE_QUESTION = ("exists in ParameterStore but does not exist in your config, do you want to delete it?",
                   "(y/N)", "-> ")
REMOVE_MAPPING = "Should this be removed? (y/N): "
CLEAR_LINE = "\x15"  # Ctrl-U: drops the pre-filled answer of an editor line


class ValidateTest(SyncTestCase):
    def test_every_expected_name_found(self):
        ns = "/app/e2e-validate-ok/"
        for name in ("a", "shared-b", "merged"):
            self.put_parameter(ns + name, "v")
        path = self.write_config({"twig": ns, "app_zels": ["a"], "shared_zels": ["shared-b"],
                                  "merged_zels": {ns + "merged": ["x", "${" + ns + "a}"]}})
        conv = self.run_command("validate", path)
        out = self.finish(conv)
        for name in ("a", "shared-b", "merged"):
            self.assertIn("Zel found in ParameterStore: " + ns + name + ".", out)
        self.assertIn("Success! All zels have been located in the zelko-dev ParameterStore!", out)

    def test_a_missing_shared_name_fails_the_run(self):
        ns = "/app/e2e-validate-missing/"
        self.put_parameter(ns + "a", "v")
        path = self.write_config({"twig": ns, "app_zels": ["a"], "shared_zels": ["from-team-x"]})
        conv = self.run_command("validate", path)
        conv.expect("Zel missing from zelko-dev environment Parameter Store: " + ns + "from-team-x")
        out = self.finish(conv, status=1)
        self.assertIn("Your application is missing at least one ParameterStore name that it expects to exist as "
                      "defined in your zelko.json file.", out)
        self.assertNotIn("Success!", out)


class PruneTest(SyncTestCase):
    def test_nothing_to_prune(self):
        ns = "/app/e2e-prune-clean/"
        self.put_parameter(ns + "a", "v")
        path = self.write_config({"twig": ns, "app_zels": ["a"]})
        out = self.finish(self.run_command("prune", path))
        self.assertIn("No stray keys found.", out)
        self.assertIn("No remote replication configs found available for prune under namespace: " + ns, out)

    def test_stray_names_are_deleted_only_when_confirmed(self):
        ns = "/app/e2e-prune-names/"
        for name in ("a", "old-1", "old-2"):
            self.put_parameter(ns + name, "v")
        path = self.write_config({"twig": ns, "app_zels": ["a"]})
        conv = self.run_command("prune", path)
        answers = {}
        for _ in range(2):
            conv.expect(*DELETE_QUESTION)
            asked = conv.transcript.rsplit(" exists in ParameterStore", 1)[0].split()[-1]
            # Enter keeps old-1; y deletes old-2.
            answers[asked] = "" if asked.endswith("old-1") else "y"
            conv.send(answers[asked] + "\r")
        out = self.finish(conv)
        self.assertEqual(sorted(answers), [ns + "old-1", ns + "old-2"])
        self.assertIn("OK, skipping due to user selection.", out)
        self.assertIsNotNone(self.stored(ns + "old-1"))
        self.assertIsNone(self.stored(ns + "old-2"))
        self.assertIsNotNone(self.stored(ns + "a"))

    def test_a_failed_deletion_is_reported_and_fails_the_run(self):
        ns = "/app/e2e-prune-failing/"
        for name in ("a", "old"):
            self.put_parameter(ns + name, "v")
        path = self.write_config({"twig": ns, "app_zels": ["a"]})
        proxy = FaultProxy(self.server.endpoint).start()
        self.addCleanup(proxy.stop)
        proxy.fail("AmazonSSM.DeleteParameter", name=ns + "old", code="InternalServerError",
                   message="We encountered an internal error.", status=500)
        child = spawn(self.home, ["config", "prune", "--profile", PROFILE, "--config", path], timeout=TIMEOUT,
                      user=USER, **self.zelko_env(proxy.url))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer(DELETE_QUESTION, "y")
        # The run goes on to the mappings, and then ends as a failure.
        conv.expect("Exception caught attempting to delete config: An error occurred (InternalServerError) when "
                    "calling the DeleteParameter operation")
        out = self.finish(conv, status=1)
        self.assertIn("Checking for stray replication configs.", out)
        self.assertNotIn("irrecoverable", out)
        self.assertIsNotNone(self.stored(ns + "old"))

    def test_stray_mapping_is_removed_but_its_destination_stays(self):
        ns = "/app/e2e-prune-mappings/"
        self.put_parameter(ns + "a", "v")
        self.put_parameter(ns + "copied", "copy")
        self.put_mapping(ns + "copied", "/shared/e2e-prune/x", "erin")
        # Listed in the file, so neither the mapping nor its destination is a stray.
        self.put_mapping(ns + "kept", "/shared/e2e-prune/y", "erin")
        path = self.write_config({"twig": ns, "app_zels": ["a"], "shared_zels": ["kept"]})
        conv = self.run_command("prune", path)
        conv.expect(*DELETE_QUESTION)  # the copied value itself is not named in the file
        conv.send("\r")
        # An answer other than y or n is asked again.
        conv.answer(("mapping of: /shared/e2e-prune/x -> " + ns + "copied", REMOVE_MAPPING), "maybe")
        conv.answer(REMOVE_MAPPING, "Y")
        out = self.finish(conv)
        self.assertNotIn("/shared/e2e-prune/y -> ", out)
        self.assertIsNone(self.mapping(ns + "copied"))
        self.assertIsNotNone(self.mapping(ns + "kept"))
        self.assertEqual(self.stored(ns + "copied")["value"], "copy")

    def test_a_planted_mapping_source_is_shown_in_the_question_not_obeyed(self):
        # The back end's mapping records hold whatever the sharer wrote as the source.
        ns = "/app/e2e-prune-planted/"
        self.put_parameter(ns + "a", "v")
        self.put_mapping(ns + "copied", "/shared/x" + PLANTED, PLANTED)
        path = self.write_config({"twig": ns, "app_zels": ["a"]})
        conv = self.run_command("prune", path)
        conv.answer(("mapping of: /shared/x" + PLANTED_SHOWN + " -> " + ns + "copied", REMOVE_MAPPING), "n")
        self.finish(conv)
        for sequence in PLANTED_COMMANDS:
            self.assertNotIn(sequence, conv.raw)
        self.assertIsNotNone(self.mapping(ns + "copied"))

    def test_a_namespace_that_names_no_service_is_refused_before_any_question(self):
        # With the account or the service root as the namespace, every parameter in it, the back
        # end's own under /zelko/ included, would be offered for deletion.
        for twig in ("/", "/app", "/zelko/"):
            with self.subTest(twig):
                path = self.write_config({"twig": twig, "app_zels": []}, "root.json")
                conv = self.run_command("prune", path)
                conv.expect("The namespace %s of your zelko.json must lie under the service namespace /app/ and "
                            "name a service, such as /app/demo-time/." % (twig if twig.endswith("/") else twig + "/"))
                out = self.finish(conv, status=1)
                self.assertNotIn("do you want to delete it?", out)
        self.assertIsNotNone(self.stored("/zelko/account_id"))


class GenerateTest(SyncTestCase):
    def source_file(self):
        return self.write_config({
            "twig": "/app/demo-time/", "app_zels": ["db/host", "/app/demo-time/db/port"],
            "replicate_zels": {"/shared/tokens/t": "/app/demo-time/token"},
            "replicate_from": {"source_twig": "/app/base/", "parameters": ["region"]},
            "service": {"name": "demo", "port": 8080}, "unknown": "dropped"})

    def test_new_deployment_replicates_from_the_first(self):
        target = os.path.join(self.work, "out", "demo-time-2-config.json")
        os.makedirs(os.path.dirname(target))
        conv = self.run_command("generate", self.source_file(), option="--from")
        # The proposal is pre-filled; Enter takes it.
        conv.answer(("Please select a new service name, it CANNOT be: demo-time:", "demo-time-2"), "")
        conv.expect("Write new config here?:", "/demo-time-2-config.json")
        conv.send(CLEAR_LINE + target + "\r")
        conv.expect("New config successfully generated at location: " + target)
        self.finish(conv)
        with open(target) as f:
            text = f.read()
        written = json.loads(text)
        self.assertEqual(list(written), ["service", "twig", "app_zels", "replicate_from", "replicate_zels"])
        self.assertEqual(written["twig"], "/app/demo-time-2/")
        self.assertEqual(written["app_zels"], [])
        self.assertEqual(written["replicate_from"],
                         {"source_twig": "/app/base/", "parameters": ["region", "db/host", "db/port"]})
        self.assertEqual(written["replicate_zels"], {"/shared/tokens/t": "/app/demo-time-2/token"})
        self.assertEqual(written["service"], {"name": "demo", "port": 8080})
        self.assertTrue(text.startswith('{\n    "service": {'), text[:40])

    def test_the_old_name_is_refused(self):
        conv = self.run_command("generate", self.source_file(), option="--from")
        conv.answer(("Please select a new service name",), CLEAR_LINE + "demo-time")
        conv.expect("You must select a new service name that differs from the onedesignated in your source "
                    "zelko.json file. (NOT demo-time)")
        self.finish(conv, status=1)
        self.assertEqual(sorted(os.listdir(self.work)), ["zelko.json"])

    def test_proposals(self):
        # Through the binary: the proposal is what the prompt shows pre-filled.
        for service, proposal in (("demo-time-2", "demo-time-3"), ("demo-time-12", "demo-time-1-3"),
                                  ("svc9", "svc-10")):
            with self.subTest(service):
                path = self.write_config({"twig": "/app/%s/" % service, "app_zels": []}, service + ".json")
                conv = self.run_command("generate", path, option="--from")
                conv.expect("it CANNOT be: %s:  " % service, proposal)
                conv.child.terminate(force=True)


if __name__ == "__main__":
    unittest.main()

"""The back end's handlers against moto in-process, with events from zelko_backend.events:
audit and name cache, replication (app, merge, types and keys, late and repeated events,
cycles, missing pieces, throttling, the dead-letter queue), usage and users."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from backend_support import (ACCOUNT, REPLICATION_ARN, ROLE_ARN, ROOT, USER_ARN, CloudTestCase,  # noqa: E402
                             refuse)
from zelko_backend import events, handlers, replication  # noqa: E402
from zelko_backend.runtime import FAILURE_METRICS  # noqa: E402

FUNCTIONS_FILE = os.path.join(ROOT, "cloud", "backend", "functions.json")


class AuditAndNameCacheTest(CloudTestCase):
    def test_string_and_secure_string_writes_are_audited_as_parameter_store_holds_them(self):
        c = self.cloud
        c.put("/app/x/plain", "one", description="first")
        first_secret = c.put("/app/x/secret", "s3cr3t-1", type="SecureString", key="alias/zelko-app",
                             deliver=False)
        c.put("/app/x/secret", "s3cr3t-2", type="SecureString", key="alias/zelko-app")
        # The first version's event comes late: its item holds that version, not the current one.
        handlers.on_parameter_change(first_secret, None, c.runtime())

        (log,) = c.audit("/app/x/plain")
        self.assertEqual({k: log[k] for k in ("action", "user", "type", "version", "description", "value")},
                         {"action": "PutParameter", "user": "zelko-ci", "type": "String", "version": 1,
                          "description": "first", "value": "one"})
        self.assertNotIn("key_id", log)
        secrets = sorted(c.audit("/app/x/secret"), key=lambda i: i["version"])
        self.assertEqual([s["version"] for s in secrets], [1, 2])
        for entry, plain_text in zip(secrets, ("s3cr3t-1", "s3cr3t-2")):
            self.assertEqual((entry["type"], entry["key_id"]), ("SecureString", c.keys["app"]))
            self.assertNotIn(plain_text, entry["value"])
            self.assertEqual(c.decrypt(entry["value"], "/app/x/secret"), plain_text)
        with self.assertRaises(c.kms.exceptions.InvalidCiphertextException):
            c.decrypt(secrets[0]["value"], "/app/x/other")   # the ARN is part of the context
        self.assertEqual(c.cached("/app/x/secret")["state"], "ACTIVE")

    def test_the_user_is_the_iam_user_or_the_assumed_roles_session(self):
        for arn, user in ((USER_ARN, "zelko-ci"), (ROLE_ARN, "janedoe"),
                          (f"arn:aws:iam::{ACCOUNT}:user/team/a.b", "a.b"), (f"arn:aws:iam::{ACCOUNT}:root", "root")):
            with self.subTest(arn):
                name = "/app/x/by-" + user
                self.cloud.put(name, "v", arn=arn)
                self.assertEqual([log["user"] for log in self.cloud.audit(name)], [user])

    def test_deletions_are_audited_cached_as_deleted_and_recorded_once(self):
        c = self.cloud
        for name in ("/app/x/a", "/app/x/b", "/app/x/c"):
            c.put(name, "v")
        c.ssm.delete_parameter(Name="/app/x/a")
        one = events.delete_parameter_event("/app/x/a", **c.common(ROLE_ARN))
        c.ssm.delete_parameters(Names=["/app/x/b", "/app/x/never"])
        many = events.delete_parameters_event(["/app/x/b"], ["/app/x/never"], **c.common(ROLE_ARN))
        for event in (one, many, one, many):   # delivered twice
            handlers.on_parameter_change(event, None, c.runtime())
        for name in ("/app/x/a", "/app/x/b"):
            put, deletion = sorted(c.audit(name), key=lambda i: i["time"])
            self.assertEqual(deletion, {"parameter_name": name, "time": deletion["time"],
                                        "action": "DeleteParameter", "user": "janedoe"})
            self.assertEqual(c.cached(name)["state"], "DELETED")
            self.assertEqual(c.cached(name)["last_updated"], deletion["time"])
        self.assertEqual(c.audit("/app/x/never"), [])
        self.assertEqual(c.cached("/app/x/c")["state"], "ACTIVE")

    def test_a_repeated_event_is_recorded_once_and_a_late_one_never_overturns_the_name_cache(self):
        c = self.cloud
        now = int(time.time() * 1000)
        c.now = now
        put = c.put("/app/x/late", "v", deliver=False, time_ms=now - 5000)
        c.ssm.delete_parameter(Name="/app/x/late")
        handlers.on_parameter_change(events.delete_parameter_event("/app/x/late", **c.common(time_ms=now - 1000)),
                                     None, c.runtime())
        handlers.on_parameter_change(put, None, c.runtime())
        handlers.on_parameter_change(put, None, c.runtime())
        logs = sorted(c.audit("/app/x/late"), key=lambda i: i["time"])
        self.assertEqual([log["action"] for log in logs], ["PutParameter", "DeleteParameter"])
        self.assertEqual(c.cached("/app/x/late")["state"], "DELETED")
        self.assertEqual(c.cached("/app/x/late")["change_bucket"], time.strftime("%Y-%m-%d", time.gmtime(
            (now - 1000) / 1000)))
        # A version recreated after a deletion is a new write, though its number was seen.
        c.now = None
        c.put("/app/x/late", "again")
        self.assertEqual([log["action"] for log in sorted(c.audit("/app/x/late"), key=lambda i: i["time"])],
                         ["PutParameter", "DeleteParameter", "PutParameter"])

    def test_failed_calls_and_the_back_ends_own_parameters(self):
        c = self.cloud
        failed = events.cloudtrail_event("PutParameter", request={"Name": "/app/x/refused"},
                                         error_code="ParameterAlreadyExists", **c.common())
        handlers.on_parameter_change(failed, None, c.runtime())
        self.assertEqual(c.audit("/app/x/refused"), [])
        c.put("/zelko/cloud/version", "2.0.0")
        self.assertEqual(len(c.audit("/zelko/cloud/version")), 1)
        self.assertEqual(c.cached("/zelko/cloud/version")["state"], "ACTIVE")


class ReplicationTest(CloudTestCase):
    def test_an_app_mapping_copies_its_source_and_follows_it(self):
        c = self.cloud
        c.put("/shared/db/host", "db-1.internal")
        c.map("/app/x/db-host", "/shared/db/host")
        c.pump()
        dest = c.value("/app/x/db-host")
        self.assertEqual((dest["Value"], dest["Type"]), ("db-1.internal", "String"))
        self.assertIn("/shared/db/host", c.meta("/app/x/db-host")["Description"])
        c.put("/shared/db/host", "db-2.internal")
        c.pump()
        self.assertEqual(c.value("/app/x/db-host")["Value"], "db-2.internal")
        # The copy is audited under the function, and is nobody's user.
        self.assertEqual({log["user"] for log in c.audit("/app/x/db-host")}, {"zelko-replication"})

    def test_a_merge_is_built_from_its_pieces_and_a_missing_piece_completes_it_when_it_appears(self):
        c = self.cloud
        c.put("/app/x/db-host", "h.internal")
        c.put("/app/x/db-pass", "p@ss/word", type="SecureString", key="alias/zelko-app")
        c.map("/app/x/db-url", ["jdbc:postgresql://", "${/app/x/db-host}", ":", "${/app/x/db-port}",
                                "/orders?password=${/app/x/db-pass:uri}"], type="merge")
        c.pump()
        self.assertIsNone(c.value("/app/x/db-url"))
        self.assertTrue(c.metrics("ReplicationWaiting"))
        c.put("/app/x/db-port", "5432")
        c.pump()
        dest = c.value("/app/x/db-url")
        self.assertEqual(dest["Value"], "jdbc:postgresql://h.internal:5432/orders?password=p%40ss%2Fword")
        # One piece is a secret: so is the whole, under the replication key.
        self.assertEqual(dest["Type"], "SecureString")
        self.assertEqual(c.meta("/app/x/db-url")["KeyId"], c.keys["replication"])

    def test_a_secure_string_source_gives_a_secure_string_under_the_replication_key(self):
        c = self.cloud
        c.put("/shared/api/token", "tok-123", type="SecureString", key="alias/zelko-app")
        c.map("/app/x/token", "/shared/api/token")
        c.pump()
        dest = c.value("/app/x/token")
        self.assertEqual((dest["Value"], dest["Type"]), ("tok-123", "SecureString"))
        self.assertEqual(c.meta("/app/x/token")["KeyId"], c.keys["replication"])
        self.assertTrue(all(req["Type"] == "SecureString" for req, _ in c.written))
        # The audit of the copy holds ciphertext, never the secret.
        (log,) = c.audit("/app/x/token")
        self.assertNotIn("tok-123", log["value"])
        self.assertEqual(c.decrypt(log["value"], "/app/x/token"), "tok-123")
        # Nor do the functions' logs and metrics hold it.
        self.assertTrue(c.outputs)
        self.assertNotIn("tok-123", json.dumps(c.outputs))

    def test_late_repeated_and_out_of_order_events_end_at_the_newest_value_with_no_extra_version(self):
        c = self.cloud
        c.map("/app/x/level", "/shared/level")
        first = c.put("/shared/level", "info", deliver=False)
        second = c.put("/shared/level", "warn", deliver=False)
        third = c.put("/shared/level", "error", deliver=False)
        for event in (third, first, second, third, first):
            handlers.on_parameter_change(event, None, c.runtime())
        c.pump()
        dest = c.value("/app/x/level")
        self.assertEqual((dest["Value"], dest["Version"]), ("error", 1))
        # A source rewritten with the same value writes nothing either.
        c.put("/shared/level", "error")
        c.map("/app/x/level", "/shared/level")
        c.pump()
        self.assertEqual(c.value("/app/x/level")["Version"], 1)
        self.assertTrue(c.metrics("ReplicationUnchanged"))

    def test_a_source_changing_during_the_copy_is_followed_to_its_newest_value(self):
        c = self.cloud
        c.put("/shared/flag", "old")
        c.map("/app/x/flag", "/shared/flag")
        changed = []

        def change_source_once(params=None, **_):
            # Another writer changes the source after it was read for this copy.
            if params.get("Name") == "/app/x/flag" and not changed:
                changed.append(c.ssm.put_parameter(Name="/shared/flag", Value="new", Type="String",
                                                   Overwrite=True))
        c.client("ssm").meta.events.register("before-parameter-build.ssm.PutParameter", change_source_once)
        c.pump()
        self.assertTrue(changed)
        self.assertEqual(c.value("/app/x/flag")["Value"], "new")

    def test_chains_propagate_and_a_cycle_is_written_nowhere_and_reported(self):
        c = self.cloud
        c.put("/shared/root", "r1")
        c.map("/app/x/middle", "/shared/root")
        c.map("/app/x/end", "/app/x/middle")
        c.pump()
        self.assertEqual(c.value("/app/x/end")["Value"], "r1")
        c.put("/shared/root", "r2")
        c.pump()
        self.assertEqual(c.value("/app/x/end")["Value"], "r2")

        c.put("/app/x/a", "a0")
        c.put("/app/x/b", "b0")
        before = len(c.written)
        c.map("/app/x/a", "/app/x/b")
        c.map("/app/x/b", ["${/app/x/a}", "-suffix"], type="merge")
        c.pump()
        self.assertEqual([req["Name"] for req, _ in c.written[before:]], [])
        self.assertEqual((c.value("/app/x/a")["Value"], c.value("/app/x/b")["Value"]), ("a0", "b0"))
        cycles = c.metrics("ReplicationCycle")
        self.assertTrue(cycles)
        self.assertIn("/app/x/a -> /app/x/b -> /app/x/a", {m["cycle"] for m in cycles})
        # A destination that reads from the cycle is no cycle of its own.
        c.map("/app/x/reader", "/app/x/a")
        c.pump()
        self.assertEqual(c.value("/app/x/reader")["Value"], "a0")

    def test_a_deleted_mapping_stops_replication_and_leaves_the_destination(self):
        c = self.cloud
        c.put("/shared/s", "1")
        c.map("/app/x/d", "/shared/s")
        c.pump()
        old = c.ddb.get_item(TableName="zelko-config-replication", Key={"destination": {"S": "/app/x/d"}})["Item"]
        c.ddb.delete_item(TableName="zelko-config-replication", Key={"destination": {"S": "/app/x/d"}})
        handlers.on_mapping_change(events.stream_event([events.stream_record(
            "REMOVE", table="zelko-config-replication", account=ACCOUNT, region="us-east-1",
            keys={"destination": {"S": "/app/x/d"}}, old_image=old)]), None, c.runtime())
        c.put("/shared/s", "2")
        c.pump()
        self.assertEqual(c.value("/app/x/d")["Value"], "1")

    def test_a_throttled_write_is_retried_with_backoff(self):
        c = self.cloud
        c.put("/shared/t", "v")
        throttles = [refuse("ThrottlingException", "Rate exceeded")] * 3
        pauses = []

        def throttle_three_times(**kwargs):
            return throttles.pop()(**kwargs) if throttles else None
        c.client("ssm").meta.events.register("before-call.ssm.PutParameter", throttle_three_times)
        c.map("/app/x/t", "/shared/t")
        c.pump(runtime=c.runtime(sleep=pauses.append))
        self.assertEqual(c.value("/app/x/t")["Value"], "v")
        self.assertEqual(len(c.metrics("ReplicationThrottled")), 3)
        self.assertEqual(len(pauses), 3)
        self.assertLess(pauses[0], pauses[-1] * 2)   # backing off, not spinning
        self.assertEqual([m for m in c.outputs if m.get("Function") and "ReplicationFailed" in m], [])

    def test_a_write_that_keeps_failing_reaches_the_dead_letter_queue_with_a_metric(self):
        c = self.cloud
        c.put("/shared/f", "v")
        c.client("ssm").meta.events.register("before-call.ssm.PutParameter", refuse("AccessDeniedException"))
        c.map("/app/x/f", "/shared/f")
        # Each receive fails; the sixth finds the message moved to the dead letters.
        c.pump(rounds=6, settle=False)
        dead = c.sqs.receive_message(QueueUrl=c.dead_letters, MaxNumberOfMessages=10)["Messages"]
        self.assertEqual([json.loads(m["Body"])["destination"] for m in dead], ["/app/x/f"])
        self.assertEqual(len(c.metrics("ReplicationFailed")), 4)
        (last,) = c.metrics("ReplicationDeadLettered")
        self.assertEqual((last["destination"], last["error"]), ("/app/x/f", "ReplicationError"))
        self.assertIsNone(c.value("/app/x/f"))

    def test_a_destination_without_a_mapping_and_a_missing_replication_key(self):
        c = self.cloud
        self.assertEqual(replication.Replicator(c.runtime(), 10**15).replicate("/app/x/none"), "no-mapping")
        c.ssm.delete_parameter(Name="/zelko/kms/replication-key-id")
        c.put("/shared/secret", "s", type="SecureString", key="alias/zelko-app")
        c.map("/app/x/secret", "/shared/secret")
        c.pump(rounds=1, settle=False)
        self.assertIsNone(c.value("/app/x/secret"))   # never written as a String instead
        self.assertTrue(c.metrics("ReplicationFailed"))


class PiecesTest(unittest.TestCase):
    def test_sources_values_and_descriptions_of_mappings(self):
        M = replication.Mapping
        cases = [
            (M("/app/s/d", "app", "/shared/a"), {"/shared/a": "x"}, ["/shared/a"], "x"),
            (M("/app/s/d", "merge", ("${/app/s/h}", ":", "${/app/s/p:uri}")), {"/app/s/h": "h", "/app/s/p": "a b"},
             ["/app/s/h", "/app/s/p"], "h:a%20b"),
            (M("/app/s/d", "merge", "pre-${/app/s/h}-${/app/s/h}-post"), {"/app/s/h": "h"}, ["/app/s/h"],
             "pre-h-h-post"),
            (M("/app/s/d", "merge", ("literal only",)), {}, [], "literal only"),
        ]
        for mapping, values, sources, built in cases:
            with self.subTest(mapping.source):
                self.assertEqual(mapping.sources(), sources)
                self.assertEqual(replication.build_value(mapping, values), built)
                self.assertLessEqual(len(replication.describe(mapping)), 1024)
        long = M("/app/s/d", "merge", tuple("${/shared/" + "n" * 200 + str(i) + "}" for i in range(10)))
        self.assertEqual(len(replication.describe(long)), 1024)

    def test_mappings_from_typed_table_items(self):
        item = {"destination": {"S": "/app/s/url"}, "type": {"S": "merge"},
                "source": {"L": [{"S": "${/app/s/h}"}, {"S": "/x"}]}, "run_env": {"M": {"env": {"S": "dev"}}}}
        self.assertEqual(replication.Mapping.from_item(item),
                         replication.Mapping("/app/s/url", "merge", ("${/app/s/h}", "/x")))


class UsageTest(CloudTestCase):
    def test_reads_of_existing_application_parameters_are_usage_once_per_event(self):
        c = self.cloud
        c.put("/app/x/read-me", "v")
        c.put("/zelko/account_id", ACCOUNT)
        one = events.get_parameters_event(["/app/x/read-me:1"], single=True, **c.common(ROLE_ARN))
        many = events.get_parameters_event(["/app/x/read-me", "/zelko/account_id", "/app/x/absent"],
                                           **c.common(ROLE_ARN))
        own = events.get_parameters_event(["/app/x/read-me"], **c.common(REPLICATION_ARN))
        for event in (one, many, many, own):
            handlers.on_parameter_read(event, None, c.runtime())
        usage = [i for i in c.ddb.scan(TableName="zelko-config-usage-tracker")["Items"]]
        self.assertEqual(sorted((u["parameter_name"]["S"], u["user"]["S"], u["empty_indexable_key"]["S"])
                                for u in usage), [("/app/x/read-me", "janedoe", "empty")] * 2)
        users = {i["user_name"]["S"] for i in c.ddb.scan(TableName="zelko-user-cache")["Items"]}
        self.assertEqual(users, {"janedoe", "zelko-ci"})   # the reader and the earlier writer


class EventsTest(unittest.TestCase):
    """The builder gives what CloudTrail records: never a value, the answers it keeps."""

    def test_cloudtrail_records_of_parameter_store_calls(self):
        common = {"account": ACCOUNT, "region": "us-east-1", "user_identity": events.identity(ROLE_ARN),
                  "time_ms": 1_767_225_600_123}
        put = events.cloudtrail_event("PutParameter", request={"Name": "/a", "Value": "s3cr3t", "Type": "SecureString",
                                                               "KeyId": "alias/k", "Overwrite": True},
                                      response={"Version": 3, "Tier": "Standard"}, **common)
        read = events.cloudtrail_event("GetParameter", request={"Name": "/a", "WithDecryption": True},
                                       response={"Parameter": {"Name": "/a", "Value": "s3cr3t"}}, **common)
        failed = events.cloudtrail_event("PutParameter", request={"Name": "/a", "Value": "s3cr3t"},
                                         response={"Version": 4}, error_code="ThrottlingException", **common)
        cases = [
            (put, {"name": "/a", "type": "SecureString", "keyId": "alias/k", "overwrite": True},
             {"version": 3, "tier": "Standard"}, False),
            (read, {"name": "/a", "withDecryption": True}, None, True),
            (failed, {"name": "/a"}, None, False),
        ]
        for event, request, response, read_only in cases:
            with self.subTest(event["detail"]["eventName"], read_only=read_only):
                self.assertNotIn("s3cr3t", json.dumps(event))
                detail = event["detail"]
                self.assertEqual((event["source"], event["detail-type"]), ("aws.ssm", "AWS API Call via CloudTrail"))
                self.assertEqual((detail["requestParameters"], detail["responseElements"], detail["readOnly"]),
                                 (request, response, read_only))
                self.assertEqual(detail["eventTime"], "2026-01-01T00:00:00Z")
        self.assertEqual(failed["detail"]["errorCode"], "ThrottlingException")
        who = put["detail"]["userIdentity"]
        self.assertEqual((who["type"], who["sessionContext"]["sessionIssuer"]["userName"]),
                         ("AssumedRole", "zelko-dev-dev"))


class FunctionsFileTest(unittest.TestCase):
    """functions.json is what the install turns into functions, rules and policies."""

    def test_every_function_names_a_handler_its_events_reach(self):
        with open(FUNCTIONS_FILE) as f:
            spec = json.load(f)
        self.assertEqual(tuple(fn["name"] for fn in spec["functions"]), handlers.FUNCTION_NAMES)
        self.assertLessEqual(FAILURE_METRICS, set(spec["metrics"]))
        queues = {q["id"] for q in spec["queues"]}
        for fn in spec["functions"]:
            with self.subTest(fn["id"]):
                module, _, attr = fn["handler"].rpartition(".")
                self.assertEqual(module, "zelko_backend.handlers")
                self.assertTrue(callable(getattr(handlers, attr)))
                trigger = fn["trigger"]
                if trigger["kind"] == "eventbridge":
                    names = trigger["pattern"]["detail"]["eventName"]
                    reads = all(n.startswith("Get") for n in names)
                    self.assertEqual(trigger["state"] == "ENABLED_WITH_ALL_CLOUDTRAIL_MANAGEMENT_EVENTS", reads)
                elif trigger["kind"] == "sqs":
                    self.assertIn(trigger["queue"], queues)
                for grant in fn["permissions"]:
                    self.assertTrue(all(":" in a and "*" not in a for a in grant["actions"]), grant)


if __name__ == "__main__":
    unittest.main()

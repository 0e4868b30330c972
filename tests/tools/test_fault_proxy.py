"""The fault proxy passes requests through to the emulator and injects only what it is told."""

import http.client
import json
import os
import socket
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

import boto3  # noqa: E402
import botocore.config  # noqa: E402
from botocore.exceptions import ClientError  # noqa: E402

from fault_proxy import FaultProxy, Quota, parse_quota  # noqa: E402
from zelko_cloud import moto  # noqa: E402

KMS_DENIAL = ("User: arn:aws:sts::1:assumed-role/x is not authorized to perform: kms:Decrypt "
              "(Service: AWSKMS; Status Code: 400; Error Code: AccessDeniedException)")


class FaultProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = moto.start_moto()

    @classmethod
    def tearDownClass(cls):
        moto.stop_moto(cls.server)

    def ssm(self, url):
        return boto3.client("ssm", endpoint_url=url, region_name="us-east-1",
                            aws_access_key_id="AKIAEXAMPLE", aws_secret_access_key="x")

    def test_passes_through_and_injects_by_operation_and_name(self):
        with FaultProxy(self.server.endpoint) as proxy:
            client = self.ssm(proxy.url)
            client.put_parameter(Name="/app/svc/open", Value="v1", Type="String")
            client.put_parameter(Name="/app/svc/secret", Value="s", Type="String")
            proxy.fail("AmazonSSM.GetParameter", name="/app/svc/secret", message=KMS_DENIAL)

            self.assertEqual(client.get_parameter(Name="/app/svc/open")["Parameter"]["Value"], "v1")
            with self.assertRaises(ClientError) as denied:
                client.get_parameter(Name="/app/svc/secret", WithDecryption=True)
            self.assertEqual(denied.exception.response["Error"]["Code"], "AccessDeniedException")
            self.assertIn("AWSKMS; Status Code: 400;", denied.exception.response["Error"]["Message"])
            # Other operations on the same name still reach the emulator.
            history = client.get_parameter_history(Name="/app/svc/secret")
            self.assertEqual(history["Parameters"][0]["Value"], "s")
            self.assertIn(("AmazonSSM.GetParameter", "AccessDeniedException"), proxy.seen)

    def test_limited_rules_expire(self):
        with FaultProxy(self.server.endpoint) as proxy:
            client = self.ssm(proxy.url)
            client.put_parameter(Name="/app/svc/flaky", Value="v", Type="String", Overwrite=True)
            proxy.fail("AmazonSSM.GetParameter", code="ThrottlingException", message="Rate exceeded",
                       times=1)
            # botocore retries the throttled call; the second attempt passes through.
            self.assertEqual(client.get_parameter(Name="/app/svc/flaky")["Parameter"]["Value"], "v")

    def test_dynamodb_requests_are_matched_by_table_name(self):
        with FaultProxy(self.server.endpoint) as proxy:
            ddb = boto3.client("dynamodb", endpoint_url=proxy.url, region_name="us-east-1",
                               aws_access_key_id="AKIAEXAMPLE", aws_secret_access_key="x")
            for table in ("guarded", "open"):
                ddb.create_table(TableName=table, BillingMode="PAY_PER_REQUEST",
                                 KeySchema=[{"AttributeName": "k", "KeyType": "HASH"}],
                                 AttributeDefinitions=[{"AttributeName": "k", "AttributeType": "S"}])
            proxy.fail("DynamoDB_20120810.Scan", name="guarded", message="no scans here")
            with self.assertRaises(ClientError) as denied:
                ddb.scan(TableName="guarded")
            self.assertEqual(denied.exception.response["Error"]["Code"], "AccessDeniedException")
            self.assertEqual(ddb.scan(TableName="open")["Items"], [])

    def test_broken_exchanges(self):
        """Each fault breaks the exchange as a network would; reset_after and truncate let the
        emulator act on the request first."""

        def put(url, name, timeout=2):
            up = urllib.parse.urlsplit(url)
            conn = http.client.HTTPConnection(up.hostname, up.port, timeout=timeout)
            conn.request("POST", "/", body=json.dumps({"Name": name, "Value": "v", "Type": "String",
                                                      "Overwrite": True}),
                         headers={"X-Amz-Target": "AmazonSSM.PutParameter",
                                  "Content-Type": "application/x-amz-json-1.1",
                                  "Authorization": "AWS4-HMAC-SHA256 Credential=AKIAEXAMPLE/20240101/"
                                                   "us-east-1/ssm/aws4_request, SignedHeaders=host, "
                                                   "Signature=0"})
            try:
                resp = conn.getresponse()
                return resp.status, resp.read()
            finally:
                conn.close()

        def version(name):
            try:
                return self.ssm(self.server.endpoint).get_parameter(Name=name)["Parameter"]["Version"]
            except ClientError:
                return None

        cases = [
            ("reset", (ConnectionResetError, http.client.RemoteDisconnected), False),
            ("reset_after", (ConnectionResetError, http.client.RemoteDisconnected), True),
            ("hang", (socket.timeout,), False),
            ("truncate", (http.client.IncompleteRead,), True),
            # A byte a second: a reader that waits half a second for each gives up.
            ("trickle", (socket.timeout,), True),
        ]
        with FaultProxy(self.server.endpoint) as proxy:
            for fault, errors, stored in cases:
                with self.subTest(fault):
                    name = "/app/faults/" + fault
                    proxy.clear()
                    proxy.break_("AmazonSSM.PutParameter", name=name, fault=fault)
                    with self.assertRaises(errors):
                        put(proxy.url, name, timeout=0.5 if fault == "trickle" else 2)
                    self.assertEqual(version(name) is not None, stored)
                    self.assertEqual(proxy.count("AmazonSSM.PutParameter", fault), 1)
            proxy.clear()
            proxy.break_("AmazonSSM.PutParameter", fault="answer", body="{}")
            self.assertEqual(put(proxy.url, "/app/faults/answer"), (200, b"{}"))
            self.assertIsNone(version("/app/faults/answer"))

    def test_quota_throttles_beyond_its_rate_as_the_service_does(self):
        with FaultProxy(self.server.endpoint) as proxy:
            client = boto3.client("ssm", endpoint_url=proxy.url, region_name="us-east-1",
                                  aws_access_key_id="AKIAEXAMPLE", aws_secret_access_key="x",
                                  config=botocore.config.Config(retries={"mode": "standard", "total_max_attempts": 1}))
            client.put_parameter(Name="/app/svc/q", Value="v", Type="String", Overwrite=True)
            # Two of the three read targets share a bucket of two that refills once in ten seconds.
            proxy.quota(["AmazonSSM.GetParameter", "AmazonSSM.GetParameters"], rate=0.1, burst=2)
            self.assertEqual(client.get_parameter(Name="/app/svc/q")["Parameter"]["Value"], "v")
            self.assertEqual(len(client.get_parameters(Names=["/app/svc/q"])["Parameters"]), 1)
            with self.assertRaises(ClientError) as throttled:
                client.get_parameter(Name="/app/svc/q")
            self.assertEqual(throttled.exception.response["Error"]["Code"], "ThrottlingException")
            self.assertEqual(throttled.exception.response["Error"]["Message"], "Rate exceeded")
            self.assertEqual(throttled.exception.response["ResponseMetadata"]["HTTPStatusCode"], 400)
            # Other operations are not counted against it.
            self.assertEqual(client.get_parameter_history(Name="/app/svc/q")["Parameters"][0]["Value"], "v")
            self.assertEqual(proxy.count("AmazonSSM.GetParameter", "ThrottlingException"), 1)

    def test_quota_bucket_refills_at_its_rate_up_to_its_burst(self):
        now = [0.0]
        q = Quota(["T"], rate=4, burst=2, clock=lambda: now[0])
        self.assertEqual([q.take() for _ in range(3)], [True, True, False])
        now[0] += 0.25  # one token
        self.assertEqual([q.take(), q.take()], [True, False])
        now[0] += 100  # never more than the burst
        self.assertEqual([q.take() for _ in range(3)], [True, True, False])
        parsed = parse_quota("A,B=40/80")
        self.assertEqual((parsed.targets, parsed.rate, parsed.burst), ({"A", "B"}, 40.0, 80.0))
        self.assertEqual(parse_quota("A=3").burst, 3.0)
        for bad in ("A", "=3", "A=0"):
            with self.assertRaises(ValueError):
                parse_quota(bad)


if __name__ == "__main__":
    unittest.main()

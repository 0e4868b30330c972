"""A small AWS for the back end's handler tests: moto in-process (mock_aws), the tables, keys
and well-known parameters of one account, and a pump that delivers what AWS would deliver:
the CloudTrail events of the handlers' own writes and the replication queue's messages."""

from __future__ import annotations

import base64
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
for path in (os.path.join(ROOT, "cloud", "backend"), os.path.join(ROOT, "tests", "fixtures")):
    if path not in sys.path:
        sys.path.insert(0, path)

os.environ.setdefault("AWS_DEFAULT_REGION", "us-east-1")
for variable in ("AWS_ENDPOINT_URL", "AWS_PROFILE"):
    os.environ.pop(variable, None)
os.environ["AWS_ACCESS_KEY_ID"] = "testing"
os.environ["AWS_SECRET_ACCESS_KEY"] = "testing"

import boto3  # noqa: E402
from botocore.awsrequest import AWSResponse  # noqa: E402
from moto import mock_aws  # noqa: E402

from zelko_backend import events, handlers  # noqa: E402
from zelko_backend.runtime import Runtime, metric_name  # noqa: E402
from zelko_cloud.backend import emulate_stored_ciphertext  # noqa: E402
from zelko_cloud.seed import TABLES  # noqa: E402

REGION = "us-east-1"
ACCOUNT = "123456789012"   # moto's account for these credentials
USER_ARN = f"arn:aws:iam::{ACCOUNT}:user/zelko-ci"
ROLE_ARN = f"arn:aws:sts::{ACCOUNT}:assumed-role/zelko-dev-dev/janedoe"
REPLICATION_ARN = f"arn:aws:sts::{ACCOUNT}:assumed-role/zelko-replication/zelko-replication"


def plain(item):
    from boto3.dynamodb.types import TypeDeserializer
    d = TypeDeserializer()
    return {k: d.deserialize(v) for k, v in item.items()}


def refuse(code: str, message: str = "refused"):
    """A botocore before-call handler answering with a service error instead of calling."""
    def answer(**_):
        return (AWSResponse("https://ssm.local", 400, {}, None),
                {"Error": {"Code": code, "Message": message}, "ResponseMetadata": {"HTTPStatusCode": 400}})
    return answer


class Cloud:
    """One account with Zelko Cloud installed, inside mock_aws."""

    def __init__(self):
        self.ddb = boto3.client("dynamodb", region_name=REGION)
        self.ssm = boto3.client("ssm", region_name=REGION)
        self.kms = boto3.client("kms", region_name=REGION)
        self.sqs = boto3.client("sqs", region_name=REGION)
        for name, spec in TABLES.items():
            attrs = {a: t for a, t, _ in spec["keys"]}
            for keys in spec["indexes"].values():
                attrs.update({a: t for a, t, _ in keys})
            args = {"TableName": name, "BillingMode": "PAY_PER_REQUEST",
                    "AttributeDefinitions": [{"AttributeName": a, "AttributeType": t} for a, t in attrs.items()],
                    "KeySchema": [{"AttributeName": a, "KeyType": k} for a, _, k in spec["keys"]]}
            if spec["indexes"]:
                args["GlobalSecondaryIndexes"] = [
                    {"IndexName": i, "KeySchema": [{"AttributeName": a, "KeyType": k} for a, _, k in keys],
                     "Projection": {"ProjectionType": "ALL"}} for i, keys in spec["indexes"].items()]
            self.ddb.create_table(**args)
        self.keys = {alias: self.kms.create_key()["KeyMetadata"]["KeyId"] for alias in ("app", "replication")}
        for alias, key in self.keys.items():
            self.kms.create_alias(AliasName=f"alias/zelko-{alias}", TargetKeyId=key)
        self.ssm.put_parameter(Name="/zelko/kms/replication-key-id", Value=self.keys["replication"], Type="String")
        dead = self.sqs.create_queue(QueueName="zelko-replication-dead-letters")["QueueUrl"]
        dead_arn = self.sqs.get_queue_attributes(QueueUrl=dead, AttributeNames=["QueueArn"])["Attributes"]["QueueArn"]
        self.dead_letters = dead
        self.queue = self.sqs.create_queue(QueueName="zelko-replication", Attributes={
            "VisibilityTimeout": "0",
            "RedrivePolicy": json.dumps({"deadLetterTargetArn": dead_arn, "maxReceiveCount": "5"})})["QueueUrl"]
        self.outputs = []
        self.written = []          # PutParameter calls the handlers made: (request, version)
        self.clients = {}
        self.now = None            # a fixed clock when set

    # -- the runtime the handlers get ------------------------------------------------------

    def client(self, service):
        if service not in self.clients:
            made = boto3.client(service, region_name=REGION)
            if service == "ssm":
                emulate_stored_ciphertext(made, self.kms, REGION, ACCOUNT)
                made.meta.events.register("before-parameter-build.ssm.PutParameter", self._asked)
                made.meta.events.register("after-call.ssm.PutParameter", self._seen_write)
            self.clients[service] = made
        return self.clients[service]

    @staticmethod
    def _asked(params=None, context=None, **_):
        context["zelko_put"] = dict(params)

    def _seen_write(self, parsed=None, context=None, **_):
        if parsed and "Version" in parsed:
            self.written.append((context["zelko_put"], parsed["Version"]))

    def runtime(self, **overrides):
        args = dict(queue_url=self.queue, sink=self.outputs.append, sleep=lambda s: None)
        if self.now is not None:
            args["now_ms"] = lambda: self.now
        args.update(overrides)
        return Runtime(self.client, **args)

    def metrics(self, name):
        return [o for o in self.outputs if metric_name(o) == name]

    # -- events ----------------------------------------------------------------------------

    def common(self, arn=USER_ARN, time_ms=None):
        import time
        return {"account": ACCOUNT, "region": REGION, "user_identity": events.identity(arn, access_key_id="AKIA0"),
                "time_ms": time_ms if time_ms is not None else int(time.time() * 1000)}

    def put(self, name, value, type="String", key=None, arn=USER_ARN, deliver=True, description=None, time_ms=None):
        """A user's PutParameter, and (unless deliver is false) its event to the change handler;
        returns the event."""
        args = {"Name": name, "Value": value, "Type": type, "Overwrite": True}
        if key:
            args["KeyId"] = key
        if description is not None:
            args["Description"] = description
        version = self.ssm.put_parameter(**args)["Version"]
        event = events.put_parameter_event(name, version, type=type, key_id=key, overwrite=True,
                                           description=description, **self.common(arn, time_ms))
        if deliver:
            handlers.on_parameter_change(event, None, self.runtime())
        return event

    def map(self, destination, source, type="app"):
        """A mapping written to the table, and its stream record to the mapping handler."""
        item = {"destination": {"S": destination}, "type": {"S": type}, "namespace": {"S": "/app/x/"},
                "user": {"S": "jane"}, "env_alias": {"S": "dev"},
                "source": {"L": [{"S": p} for p in source]} if isinstance(source, list) else {"S": source}}
        old = self.ddb.get_item(TableName="zelko-config-replication", Key={"destination": {"S": destination}}).get("Item")
        self.ddb.put_item(TableName="zelko-config-replication", Item=item)
        record = events.stream_record("MODIFY" if old else "INSERT", table="zelko-config-replication",
                                      account=ACCOUNT, region=REGION, keys={"destination": {"S": destination}},
                                      new_image=item, old_image=old)
        handlers.on_mapping_change(events.stream_event([record]), None, self.runtime())

    def pump(self, rounds=50, runtime=None, settle=True):
        """Delivers until nothing is left: queue messages to the replication handler, and the
        events of its writes to the change handler (chains), as AWS would."""
        for _ in range(rounds):
            got = self.sqs.receive_message(QueueUrl=self.queue, MaxNumberOfMessages=10, AttributeNames=["All"])
            messages = got.get("Messages") or []
            if not messages:
                return
            arn = events.queue_arn(self.queue, REGION)
            before = len(self.written)
            answer = handlers.on_replication(
                events.sqs_event(events.sqs_record(m, queue_arn=arn, region=REGION) for m in messages),
                None, runtime or self.runtime())
            failed = {f["itemIdentifier"] for f in answer["batchItemFailures"]}
            for m in messages:
                if m["MessageId"] not in failed:
                    self.sqs.delete_message(QueueUrl=self.queue, ReceiptHandle=m["ReceiptHandle"])
            for request, version in self.written[before:]:
                event = events.put_parameter_event(request["Name"], version, type=request["Type"],
                                                   key_id=request.get("KeyId"), overwrite=True,
                                                   description=request.get("Description"),
                                                   **self.common(REPLICATION_ARN))
                handlers.on_parameter_change(event, None, self.runtime())
        if settle:
            raise AssertionError("the replication queue never emptied")

    # -- looking -----------------------------------------------------------------------------

    def value(self, name):
        try:
            return self.ssm.get_parameter(Name=name, WithDecryption=True)["Parameter"]
        except self.ssm.exceptions.ParameterNotFound:
            return None

    def meta(self, name):
        found = self.ssm.describe_parameters(ParameterFilters=[{"Key": "Name", "Option": "Equals", "Values": [name]}])
        return found["Parameters"][0]

    def audit(self, name):
        return [plain(i) for i in self.ddb.query(
            TableName="zelko-config-auditor", KeyConditionExpression="parameter_name = :n",
            ExpressionAttributeValues={":n": {"S": name}})["Items"]]

    def cached(self, name):
        item = self.ddb.get_item(TableName="zelko-config-cache", Key={"parameter_name": {"S": name}}).get("Item")
        return plain(item) if item else None

    def decrypt(self, b64, name):
        return self.kms.decrypt(CiphertextBlob=base64.b64decode(b64), EncryptionContext={
            "PARAMETER_ARN": f"arn:aws:ssm:{REGION}:{ACCOUNT}:parameter{name}"})["Plaintext"].decode()


class CloudTestCase(unittest.TestCase):
    def setUp(self):
        self.mock = mock_aws()
        self.mock.start()
        self.addCleanup(self.mock.stop)
        self.cloud = Cloud()

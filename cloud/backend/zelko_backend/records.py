"""The items of the tables zelko reads: audit, name cache, usage and user cache.

Times are milliseconds since the epoch. CloudTrail gives a call's time to the second only, so
the time of an item is the moment the back end handles the call, held inside the second the
call was made in: at most the second's last millisecond (an event handled late keeps its
second) and never earlier than the call (a reader that looked at the name cache after the call
but before the back end handled it still finds the item newer than its look). Two items of one
parameter never share a time: the later one takes the next free millisecond.

Every write is idempotent, because events come at least once: an audit item is not written a
second time for a version already recorded, a deletion already recorded is not recorded again,
a usage item carries its event's id, and the name cache never goes back to an older change.
"""

from __future__ import annotations

import datetime
from typing import Optional

from botocore.exceptions import ClientError

from .events import parse_time_ms

AUDIT_TABLE = "zelko-config-auditor"
CACHE_TABLE = "zelko-config-cache"
USAGE_TABLE = "zelko-config-usage-tracker"
USER_TABLE = "zelko-user-cache"
REPLICATION_TABLE = "zelko-config-replication"
# The back end's own parameters: audited and in the name cache (zelko leaves them out of the
# names it shows), never counted as usage.
OWN_PREFIX = "/zelko/"
DEFAULT_SSM_KEY = "alias/aws/ssm"
# Where an earlier delivery of the same call put its item: in the call's second, or just past
# it when the next free millisecond was further on.
_DUPLICATE_WINDOW_MS = 1_999
_NEXT_FREE_ATTEMPTS = 1000


def item_time(event_time: str, now_ms: int) -> int:
    second = parse_time_ms(event_time)
    return max(second, min(now_ms, second + 999))


def change_bucket(ms: int) -> str:
    """The name-cache change index's partition: the change's UTC day."""
    return datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc).strftime("%Y-%m-%d")


def parameter_arn(region: str, account: str, name: str, partition: str = "aws") -> str:
    return f"arn:{partition}:ssm:{region}:{account}:parameter{name if name.startswith('/') else '/' + name}"


def base_name(selector: str) -> str:
    """The parameter a read names: "/a/b:3" and "/a/b:label" read "/a/b"."""
    return selector.split(":", 1)[0]


# -- user names ------------------------------------------------------------------------------

def user_name(user_identity: dict) -> str:
    """The name zelko shows for a caller: an IAM user's name, an assumed role's session name
    (zelko names sessions after the person), a federated user's name, "root"."""
    kind = user_identity.get("type")
    arn = user_identity.get("arn") or ""
    if kind == "IAMUser" and user_identity.get("userName"):
        return user_identity["userName"]
    if kind == "Root":
        return "root"
    if kind == "AWSService":
        return user_identity.get("invokedBy") or "aws-service"
    if arn:
        return arn.rsplit("/", 1)[-1] if "/" in arn else arn.rsplit(":", 1)[-1]
    return user_identity.get("principalId") or "unknown"


# -- audit and name cache --------------------------------------------------------------------

def _window(ddb, name: str, start: int) -> list:
    answer = ddb.query(TableName=AUDIT_TABLE, ConsistentRead=True,
                       KeyConditionExpression="parameter_name = :n AND #t BETWEEN :a AND :b",
                       ExpressionAttributeNames={"#t": "time"},
                       ExpressionAttributeValues={":n": {"S": name}, ":a": {"N": str(start)},
                                                  ":b": {"N": str(start + _DUPLICATE_WINDOW_MS)}})
    return answer["Items"]


def _put_at_free_time(ddb, table: str, key: str, item: dict, time_attribute: str, wanted: int) -> int:
    """Puts item at the first free millisecond from wanted on; returns it."""
    at = wanted
    for _ in range(_NEXT_FREE_ATTEMPTS):
        item[time_attribute] = {"N": str(at)}
        try:
            ddb.put_item(TableName=table, Item=item, ConditionExpression="attribute_not_exists(#k)",
                         ExpressionAttributeNames={"#k": key})
            return at
        except ClientError as error:
            if error.response["Error"]["Code"] != "ConditionalCheckFailedException":
                raise
            at += 1
    raise RuntimeError(f"no free time for an item of {item[key]['S']} after {wanted}")


def stored_version(ssm, name: str, version: int) -> Optional[dict]:
    """What Parameter Store holds for one version (type, key, description, and the value as
    stored: ciphertext for a SecureString), or None when it is gone."""
    args = {"Name": name, "WithDecryption": False, "MaxResults": 50}
    try:
        while True:
            page = ssm.get_parameter_history(**args)
            for entry in page["Parameters"]:
                if entry["Version"] == version:
                    return entry
            if not page.get("NextToken"):
                return None
            args["NextToken"] = page["NextToken"]
    except ClientError as error:
        if error.response["Error"]["Code"] == "ParameterNotFound":
            return None
        raise


def record_write(rt, *, account: str, region: str, name: str, version: int, user: str, event_time: str,
                 request: dict) -> Optional[int]:
    """The audit item of one written version and the name-cache item; the item's time, or
    None when the version was recorded already."""
    ddb, start = rt.client("dynamodb"), parse_time_ms(event_time)
    # Versions start again at 1 once a parameter is deleted: only a write recorded since the
    # last deletion can be this one.
    since_deletion = []
    for seen in sorted(_window(ddb, name, start), key=lambda i: int(i["time"]["N"])):
        since_deletion = [] if seen["action"]["S"] == "DeleteParameter" else since_deletion + [seen]
    if any(int(seen.get("version", {}).get("N", "-1")) == version for seen in since_deletion):
        return None
    stored = stored_version(rt.client("ssm"), name, version)
    item = {"parameter_name": {"S": name}, "action": {"S": "PutParameter"}, "user": {"S": user},
            "version": {"N": str(version)}}
    if stored is None:
        # Gone before the event came (deleted, or pushed out of the last 100 versions): what the
        # call itself said is all there is, and the value is not in it.
        rt.log("WARNING", "version no longer stored; audited without its value", parameter=name, version=version)
        item["type"] = {"S": request.get("type") or "String"}
        item["description"] = {"S": request.get("description") or ""}
    else:
        item["type"] = {"S": stored["Type"]}
        item["description"] = {"S": stored.get("Description", "")}
        item["value"] = {"S": stored["Value"]}
        if stored["Type"] == "SecureString":
            key = rt.client("kms").describe_key(KeyId=stored.get("KeyId") or DEFAULT_SSM_KEY)["KeyMetadata"]
            item["key_id"] = {"S": key["KeyId"]}
    at = _put_at_free_time(ddb, AUDIT_TABLE, "parameter_name", item, "time",
                           item_time(event_time, rt.now_ms()))
    cache_change(rt, name, "ACTIVE", at)
    return at


def record_delete(rt, *, name: str, user: str, event_time: str) -> Optional[int]:
    ddb, start = rt.client("dynamodb"), parse_time_ms(event_time)
    seen = sorted(_window(ddb, name, start), key=lambda i: int(i["time"]["N"]))
    if seen and seen[-1]["action"]["S"] == "DeleteParameter" and seen[-1]["user"]["S"] == user:
        return None   # this deletion, delivered again
    item = {"parameter_name": {"S": name}, "action": {"S": "DeleteParameter"}, "user": {"S": user}}
    at = _put_at_free_time(ddb, AUDIT_TABLE, "parameter_name", item, "time",
                           item_time(event_time, rt.now_ms()))
    cache_change(rt, name, "DELETED", at)
    return at


def cache_change(rt, name: str, state: str, at: int) -> None:
    """The name-cache item, unless the cache holds a later change of the name already."""
    try:
        rt.client("dynamodb").put_item(
            TableName=CACHE_TABLE,
            Item={"parameter_name": {"S": name}, "state": {"S": state}, "last_updated": {"N": str(at)},
                  "change_bucket": {"S": change_bucket(at)}},
            ConditionExpression="attribute_not_exists(parameter_name) OR last_updated <= :t",
            ExpressionAttributeValues={":t": {"N": str(at)}})
    except ClientError as error:
        if error.response["Error"]["Code"] != "ConditionalCheckFailedException":
            raise
        rt.log("INFO", "name cache holds a later change", parameter=name)


# -- usage and users -------------------------------------------------------------------------

def active_names(rt, names) -> set:
    """Those of names that the name cache holds as ACTIVE."""
    names = sorted(set(names))
    found = set()
    ddb = rt.client("dynamodb")
    for i in range(0, len(names), 100):
        pending = {CACHE_TABLE: {"Keys": [{"parameter_name": {"S": n}} for n in names[i:i + 100]],
                                 "ConsistentRead": True}}
        while pending:
            answer = ddb.batch_get_item(RequestItems=pending)
            for item in answer["Responses"].get(CACHE_TABLE, []):
                if item.get("state", {}).get("S") == "ACTIVE":
                    found.add(item["parameter_name"]["S"])
            pending = answer.get("UnprocessedKeys") or None
    return found


def record_usage(rt, *, name: str, user: str, event_time: str, event_id: str) -> Optional[int]:
    ddb, start = rt.client("dynamodb"), parse_time_ms(event_time)
    seen = ddb.query(TableName=USAGE_TABLE, ConsistentRead=True,
                     KeyConditionExpression="parameter_name = :n AND last_updated BETWEEN :a AND :b",
                     FilterExpression="event_id = :e",
                     ExpressionAttributeValues={":n": {"S": name}, ":a": {"N": str(start)},
                                                ":b": {"N": str(start + _DUPLICATE_WINDOW_MS)},
                                                ":e": {"S": event_id}})["Items"]
    if seen:
        return None
    item = {"parameter_name": {"S": name}, "user": {"S": user}, "empty_indexable_key": {"S": "empty"},
            "event_id": {"S": event_id}}
    return _put_at_free_time(ddb, USAGE_TABLE, "parameter_name", item, "last_updated",
                             item_time(event_time, rt.now_ms()))


def record_user(rt, user: str) -> None:
    rt.client("dynamodb").put_item(TableName=USER_TABLE, Item={
        "user_name": {"S": user}, "state": {"S": "ACTIVE"}, "last_updated": {"N": str(rt.now_ms())}})

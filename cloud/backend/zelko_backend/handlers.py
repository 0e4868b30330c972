"""The functions' entry points. Each takes the event exactly as Lambda delivers it (see
events.py), the Lambda context, and, from the local default and tests only, the Runtime to
use instead of the function's own environment.

    on_parameter_change  PutParameter, DeleteParameter, DeleteParameters (EventBridge)
    on_mapping_change    the replication table's stream
    on_replication       the replication queue (SQS), partial batch failures
    on_parameter_read    GetParameter, GetParameters (EventBridge, read-only events)

All are idempotent: an event delivered twice changes nothing the first delivery did not.
"""

from __future__ import annotations

import json
from typing import Iterable, Optional

from botocore.exceptions import ClientError

from . import records
from .events import SSM_SOURCE
from .replication import Replicator, dependents, load_mappings
from .runtime import Runtime

# The functions' names, which are also the session names of their roles on Lambda: calls made
# by the back end itself are not anyone's usage, and not a user.
FUNCTION_NAMES = ("zelko-parameter-change", "zelko-mapping-change", "zelko-replication", "zelko-parameter-read")
SEND_BATCH = 10
# Time a replication batch keeps for itself after its last write attempt.
SAFETY_MS = 10_000
DEFAULT_BUDGET_MS = 60_000

_runtimes = {}


def _runtime(function: str, given: Optional[Runtime]) -> Runtime:
    if given is not None:
        return given.for_function(function)
    if function not in _runtimes:
        _runtimes[function] = Runtime(function=function)
    return _runtimes[function]


def is_own_call(user_identity: dict) -> bool:
    if user_identity.get("type") != "AssumedRole":
        return False
    return user_identity.get("arn", "").rsplit("/", 1)[-1] in FUNCTION_NAMES


def _error_code(error: Exception) -> str:
    if isinstance(error, ClientError):
        return error.response.get("Error", {}).get("Code", "ClientError")
    return type(error).__name__


def enqueue(rt: Runtime, destinations: Iterable[str], reason: str, name: Optional[str] = None) -> int:
    """One replication message per destination; returns how many were sent."""
    destinations = list(dict.fromkeys(destinations))
    sqs = rt.client("sqs")
    for i in range(0, len(destinations), SEND_BATCH):
        chunk = destinations[i:i + SEND_BATCH]
        entries = [{"Id": str(n), "MessageBody": json.dumps({"destination": d, "reason": reason, "name": name})}
                   for n, d in enumerate(chunk)]
        answer = sqs.send_message_batch(QueueUrl=rt.queue_url, Entries=entries)
        if answer.get("Failed"):
            raise RuntimeError(f"{len(answer['Failed'])} replication messages refused: "
                               + ", ".join(sorted({f.get('Code', '?') for f in answer['Failed']})))
    if destinations:
        rt.metric("ReplicationQueued", len(destinations), reason=reason)
    return len(destinations)


# -- writes and deletions ---------------------------------------------------------------------

def on_parameter_change(event: dict, context=None, runtime: Optional[Runtime] = None) -> dict:
    rt = _runtime("zelko-parameter-change", runtime)
    detail = event.get("detail") or {}
    if detail.get("eventSource") != SSM_SOURCE or detail.get("errorCode"):
        return {"recorded": 0, "queued": 0}
    account = detail.get("recipientAccountId") or event.get("account")
    region = detail.get("awsRegion") or event.get("region")
    operation = detail.get("eventName")
    request = detail.get("requestParameters") or {}
    response = detail.get("responseElements") or {}
    who = detail.get("userIdentity") or {}
    user = records.user_name(who)
    when = detail["eventTime"]
    failures, recorded, written = [], 0, []

    if operation == "PutParameter":
        changes = [("write", request["name"])]
    elif operation == "DeleteParameter":
        changes = [("delete", request["name"])]
    elif operation == "DeleteParameters":
        changes = [("delete", n) for n in response.get("deletedParameters", [])]
    else:
        return {"recorded": 0, "queued": 0}

    for kind, name in changes:
        try:
            if kind == "write":
                at = records.record_write(rt, account=account, region=region, name=name,
                                          version=int(response["version"]), user=user, event_time=when,
                                          request=request)
                written.append(name)
            else:
                at = records.record_delete(rt, name=name, user=user, event_time=when)
            if at is None:
                rt.log("INFO", "change recorded already", parameter=name, operation=operation)
            else:
                recorded += 1
                rt.metric("ChangeRecorded", parameter=name, operation=operation)
        except Exception as error:  # the other names of the call are recorded all the same
            rt.log("ERROR", "change not recorded", parameter=name, operation=operation, error=_error_code(error))
            rt.metric("ChangeNotRecorded", parameter=name, operation=operation, error=_error_code(error))
            failures.append(error)

    queued = 0
    if written:
        try:
            mappings = load_mappings(rt.client("dynamodb"))
            for name in written:
                queued += enqueue(rt, dependents(mappings, name), "source-written", name)
        except Exception as error:
            rt.log("ERROR", "replication not queued", parameters=written, error=_error_code(error))
            rt.metric("ReplicationNotQueued", error=_error_code(error))
            failures.append(error)

    if not is_own_call(who):
        try:
            records.record_user(rt, user)
        except Exception as error:
            rt.log("WARNING", "user not recorded", error=_error_code(error))
    if failures:
        raise failures[0]   # Lambda delivers the event again; what was recorded stays once
    return {"recorded": recorded, "queued": queued}


# -- the replication table --------------------------------------------------------------------

def on_mapping_change(event: dict, context=None, runtime: Optional[Runtime] = None) -> dict:
    rt = _runtime("zelko-mapping-change", runtime)
    wanted = []
    for record in event.get("Records", []):
        change = record.get("dynamodb") or {}
        if record.get("eventName") == "REMOVE":
            old = (change.get("OldImage") or change.get("Keys") or {}).get("destination", {}).get("S")
            rt.log("INFO", "mapping removed: replication stops, the destination stays", destination=old)
            continue
        new = change.get("NewImage") or {}
        if record.get("eventName") == "MODIFY" and new == change.get("OldImage"):
            continue
        destination = (new.get("destination") or change.get("Keys", {}).get("destination") or {}).get("S")
        if destination:
            wanted.append(destination)
    try:
        queued = enqueue(rt, wanted, "mapping-written")
    except Exception as error:
        rt.log("ERROR", "replication not queued", destinations=wanted, error=_error_code(error))
        rt.metric("ReplicationNotQueued", error=_error_code(error))
        raise   # the stream hands the batch over again
    return {"queued": queued}


# -- the replication queue --------------------------------------------------------------------

def on_replication(event: dict, context=None, runtime: Optional[Runtime] = None) -> dict:
    rt = _runtime("zelko-replication", runtime)
    budget = context.get_remaining_time_in_millis() - SAFETY_MS if context is not None else DEFAULT_BUDGET_MS
    replicator = Replicator(rt, rt.now_ms() + max(budget, 1000))
    failed = []
    for record in event.get("Records", []):
        destination = None
        try:
            destination = json.loads(record["body"])["destination"]
            outcome = replicator.replicate(destination)
            if outcome == "requeue":
                enqueue(rt, [destination], "sources-moving")
        except Exception as error:
            receives = int((record.get("attributes") or {}).get("ApproximateReceiveCount", "1"))
            code = _error_code(error)
            if receives >= rt.max_receive_count:
                rt.log("ERROR", "replication failed for the last time: kept in the dead-letter queue",
                       destination=destination, error=code, receives=receives)
                rt.metric("ReplicationDeadLettered", destination=destination, error=code)
            else:
                rt.log("WARNING", "replication failed; it is tried again", destination=destination, error=code,
                       receives=receives)
                rt.metric("ReplicationFailed", destination=destination, error=code)
            failed.append({"itemIdentifier": record["messageId"]})
    return {"batchItemFailures": failed}


# -- reads ------------------------------------------------------------------------------------

def on_parameter_read(event: dict, context=None, runtime: Optional[Runtime] = None) -> dict:
    rt = _runtime("zelko-parameter-read", runtime)
    detail = event.get("detail") or {}
    if detail.get("eventSource") != SSM_SOURCE or detail.get("errorCode"):
        return {"recorded": 0}
    who = detail.get("userIdentity") or {}
    if is_own_call(who):
        return {"recorded": 0}
    request = detail.get("requestParameters") or {}
    if detail.get("eventName") == "GetParameter":
        asked = [request.get("name")]
    elif detail.get("eventName") == "GetParameters":
        asked = request.get("names") or []
    else:
        return {"recorded": 0}
    names = {records.base_name(n) for n in asked if n}
    names = {n for n in names if not n.startswith(records.OWN_PREFIX)}
    user = records.user_name(who)
    recorded = 0
    try:
        # A name the call asked for but that does not exist was not read.
        for name in sorted(records.active_names(rt, names)):
            if records.record_usage(rt, name=name, user=user, event_time=detail["eventTime"],
                                    event_id=detail.get("eventID") or event.get("id")) is not None:
                recorded += 1
        records.record_user(rt, user)
    except Exception as error:
        rt.log("ERROR", "usage not recorded", error=_error_code(error))
        rt.metric("UsageNotRecorded", error=_error_code(error))
        raise
    if recorded:
        rt.metric("UsageRecorded", recorded)
    return {"recorded": recorded}

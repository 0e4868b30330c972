"""The one builder of events shaped as AWS delivers them to the functions.

The handlers take exactly what Lambda hands them; tests and the local default build those
events here and nowhere else, so that what the handlers are tested with is what they get.

Parameter Store calls (EventBridge, "AWS API Call via CloudTrail")
    CloudTrail records every Parameter Store API call in the account and hands it to
    EventBridge, which delivers it to the rules that match. The envelope is
    {"version": "0", "id", "detail-type": "AWS API Call via CloudTrail", "source": "aws.ssm",
    "account", "time", "region", "resources": [], "detail": <the CloudTrail record>}.
    The record's fields the functions read:
        eventName          PutParameter, DeleteParameter, DeleteParameters, GetParameter, ...
        eventTime          ISO 8601 to the second ("2027-01-04T21:22:54Z")
        userIdentity       who called: type IAMUser (userName), AssumedRole (arn ending in
                           the session name, sessionContext.sessionIssuer the role), Root, ...
        requestParameters  the request in CloudTrail's lower-camel form (name, type, keyId,
                           description, overwrite, tier, names, withDecryption); a parameter's
                           value is never in CloudTrail
        responseElements   PutParameter: {"version", "tier"}; DeleteParameters:
                           {"deletedParameters", "invalidParameters"}; null for read-only
                           calls and for DeleteParameter
        errorCode          present when the call failed (failed calls are delivered too)
        readOnly           true for Get* calls, which reach only rules whose state is
                           ENABLED_WITH_ALL_CLOUDTRAIL_MANAGEMENT_EVENTS
    Delivery needs a trail that logs management events; it is at least once, in no
    guaranteed order, and usually within seconds to a few minutes of the call.

Replication table changes (DynamoDB Streams, through a Lambda event source mapping)
    {"Records": [{"eventID", "eventName": INSERT | MODIFY | REMOVE, "eventVersion": "1.1",
    "eventSource": "aws:dynamodb", "awsRegion", "dynamodb": {"ApproximateCreationDateTime",
    "Keys", "NewImage", "OldImage", "SequenceNumber", "SizeBytes", "StreamViewType":
    "NEW_AND_OLD_IMAGES"}, "eventSourceARN"}]}, images in DynamoDB's typed JSON.

Replication work (SQS, through a Lambda event source mapping)
    {"Records": [{"messageId", "receiptHandle", "body", "attributes": {"ApproximateReceiveCount",
    "SentTimestamp", "SenderId", "ApproximateFirstReceiveTimestamp"}, "messageAttributes",
    "md5OfBody", "eventSource": "aws:sqs", "eventSourceARN", "awsRegion"}]}; the function
    answers {"batchItemFailures": [{"itemIdentifier": messageId}]} for the messages to retry.
"""

from __future__ import annotations

import datetime
import hashlib
import json
import uuid
from typing import Iterable, Optional

CLOUDTRAIL_DETAIL_TYPE = "AWS API Call via CloudTrail"
SSM_SOURCE = "ssm.amazonaws.com"
# Parameter Store calls that change nothing; CloudTrail marks them readOnly.
READ_ONLY_PREFIXES = ("Get", "Describe", "List")
# Calls whose answer CloudTrail keeps (the others carry responseElements null).
_RESPONSE_KEPT = {"PutParameter", "DeleteParameters", "LabelParameterVersion"}


def iso_time(ms: int) -> str:
    """CloudTrail's time form: UTC, to the second."""
    return datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_time_ms(text: str) -> int:
    """Milliseconds since the epoch of a CloudTrail or EventBridge time."""
    text = text.replace("Z", "+00:00")
    return int(datetime.datetime.fromisoformat(text).timestamp() * 1000)


def _camel(key: str) -> str:
    return key[:1].lower() + key[1:]


def _lower_camel(value):
    if isinstance(value, dict):
        return {_camel(k): _lower_camel(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_lower_camel(v) for v in value]
    return value


def identity(arn: str, *, access_key_id: Optional[str] = None, principal_id: Optional[str] = None,
             session_created_ms: Optional[int] = None, mfa: bool = False) -> dict:
    """CloudTrail's userIdentity for a caller, from the identity ARN that STS
    GetCallerIdentity gives for its credentials."""
    parts = arn.split(":", 5)
    account, resource = parts[4], parts[5]
    if resource == "root":
        found = {"type": "Root", "principalId": account, "arn": arn, "accountId": account}
    elif resource.startswith("user/"):
        found = {"type": "IAMUser", "principalId": principal_id or "AIDA" + _token(arn, 17),
                 "arn": arn, "accountId": account, "userName": resource.rsplit("/", 1)[1]}
    elif resource.startswith("assumed-role/"):
        _, role, session = resource.split("/", 2)
        role_id = (principal_id or "AROA" + _token(role, 17)).split(":", 1)[0]
        found = {"type": "AssumedRole", "principalId": f"{role_id}:{session}", "arn": arn,
                 "accountId": account,
                 "sessionContext": {
                     "sessionIssuer": {"type": "Role", "principalId": role_id,
                                       "arn": f"arn:{parts[1]}:iam::{account}:role/{role}",
                                       "accountId": account, "userName": role},
                     "attributes": {"creationDate": iso_time(session_created_ms or 0),
                                    "mfaAuthenticated": "true" if mfa else "false"}}}
    elif resource.startswith("federated-user/"):
        found = {"type": "FederatedUser", "principalId": f"{account}:{resource.split('/', 1)[1]}",
                 "arn": arn, "accountId": account}
    else:
        found = {"type": "Unknown", "principalId": principal_id or "", "arn": arn, "accountId": account}
    if access_key_id:
        found["accessKeyId"] = access_key_id
    return found


def _token(seed: str, length: int) -> str:
    return hashlib.sha1(seed.encode()).hexdigest().upper()[:length]


def cloudtrail_event(event_name: str, *, account: str, region: str, user_identity: dict,
                     request: Optional[dict] = None, response: Optional[dict] = None,
                     error_code: Optional[str] = None, error_message: Optional[str] = None,
                     time_ms: int, event_id: Optional[str] = None, request_id: Optional[str] = None,
                     source_ip: str = "127.0.0.1", user_agent: str = "zelko") -> dict:
    """The EventBridge event of one Parameter Store call, as a rule's target receives it.

    request and response are the call's own JSON bodies (Name, Type, Version, ...); they are
    turned into CloudTrail's requestParameters (without the value, which CloudTrail never
    keeps) and responseElements (only for the calls whose answer CloudTrail keeps)."""
    params = {k: v for k, v in (request or {}).items() if k != "Value"}
    read_only = event_name.startswith(READ_ONLY_PREFIXES)
    kept = response if (event_name in _RESPONSE_KEPT and error_code is None) else None
    detail = {
        "eventVersion": "1.08",
        "userIdentity": user_identity,
        "eventTime": iso_time(time_ms),
        "eventSource": SSM_SOURCE,
        "eventName": event_name,
        "awsRegion": region,
        "sourceIPAddress": source_ip,
        "userAgent": user_agent,
        "requestParameters": _lower_camel(params) if params else None,
        "responseElements": _lower_camel(kept) if kept else None,
        "requestID": request_id or str(uuid.uuid4()),
        "eventID": event_id or str(uuid.uuid4()),
        "readOnly": read_only,
        "eventType": "AwsApiCall",
        "managementEvent": True,
        "recipientAccountId": account,
        "eventCategory": "Management",
    }
    if error_code is not None:
        detail["errorCode"] = error_code
        detail["errorMessage"] = error_message or ""
    return {"version": "0", "id": str(uuid.uuid4()), "detail-type": CLOUDTRAIL_DETAIL_TYPE,
            "source": "aws.ssm", "account": account, "time": iso_time(time_ms), "region": region,
            "resources": [], "detail": detail}


def put_parameter_event(name: str, version: int, *, type: str = "String", description: Optional[str] = None,
                        key_id: Optional[str] = None, overwrite: bool = False, tier: str = "Standard",
                        **common) -> dict:
    """A successful PutParameter, as cloudtrail_event gives it (common: account, region,
    user_identity, time_ms, ...)."""
    request = {"Name": name, "Type": type, "Overwrite": overwrite}
    if description is not None:
        request["Description"] = description
    if key_id is not None:
        request["KeyId"] = key_id
    return cloudtrail_event("PutParameter", request=request, response={"Version": version, "Tier": tier},
                            **common)


def delete_parameter_event(name: str, **common) -> dict:
    return cloudtrail_event("DeleteParameter", request={"Name": name}, response={}, **common)


def delete_parameters_event(deleted: Iterable[str], invalid: Iterable[str] = (), **common) -> dict:
    deleted, invalid = list(deleted), list(invalid)
    return cloudtrail_event("DeleteParameters", request={"Names": deleted + invalid},
                            response={"DeletedParameters": deleted, "InvalidParameters": invalid}, **common)


def get_parameters_event(names: Iterable[str], *, single: bool = False, with_decryption: bool = True,
                         **common) -> dict:
    names = list(names)
    if single:
        return cloudtrail_event("GetParameter", request={"Name": names[0], "WithDecryption": with_decryption},
                                **common)
    return cloudtrail_event("GetParameters", request={"Names": names, "WithDecryption": with_decryption}, **common)


# -- DynamoDB Streams ------------------------------------------------------------------------

def stream_record(event_name: str, *, table: str, account: str, region: str, keys: dict,
                  new_image: Optional[dict] = None, old_image: Optional[dict] = None,
                  sequence: int = 0, time_ms: int = 0, stream_label: str = "2027-01-01T00:00:00.000") -> dict:
    """One record of a NEW_AND_OLD_IMAGES stream, images in DynamoDB's typed JSON."""
    change = {"ApproximateCreationDateTime": time_ms // 1000, "Keys": keys,
              "SequenceNumber": f"{sequence:021d}", "StreamViewType": "NEW_AND_OLD_IMAGES"}
    if new_image is not None:
        change["NewImage"] = new_image
    if old_image is not None:
        change["OldImage"] = old_image
    change["SizeBytes"] = len(json.dumps(change))
    return {"eventID": uuid.uuid4().hex, "eventName": event_name, "eventVersion": "1.1",
            "eventSource": "aws:dynamodb", "awsRegion": region, "dynamodb": change,
            "eventSourceARN": f"arn:aws:dynamodb:{region}:{account}:table/{table}/stream/{stream_label}"}


def stream_event(records: Iterable[dict]) -> dict:
    return {"Records": list(records)}


# -- SQS -------------------------------------------------------------------------------------

def sqs_record(message: dict, *, queue_arn: str, region: str) -> dict:
    """The Lambda record of one message as ReceiveMessage gives it (with AttributeNames All)."""
    attributes = dict(message.get("Attributes") or {})
    attributes.setdefault("ApproximateReceiveCount", "1")
    body = message["Body"]
    return {"messageId": message["MessageId"], "receiptHandle": message["ReceiptHandle"], "body": body,
            "attributes": attributes, "messageAttributes": message.get("MessageAttributes") or {},
            "md5OfBody": message.get("MD5OfBody") or hashlib.md5(body.encode()).hexdigest(),
            "eventSource": "aws:sqs", "eventSourceARN": queue_arn, "awsRegion": region}


def sqs_event(records: Iterable[dict]) -> dict:
    return {"Records": list(records)}


def queue_arn(queue_url: str, region: str) -> str:
    """arn:aws:sqs:<region>:<account>:<name> of a queue URL (.../<account>/<name>)."""
    account, name = queue_url.rstrip("/").split("/")[-2:]
    return f"arn:aws:sqs:{region}:{account}:{name}"

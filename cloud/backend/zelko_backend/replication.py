"""Replication: mappings, merge pieces, cycles, and the copying itself.

A mapping of the table "zelko-config-replication" names a destination and either one source
("app": the destination's value is the source's value) or merge pieces ("merge": the pieces
joined in order, each "${<name>}" replaced by that parameter's value, and "${<name>:uri}" by
that value percent-encoded for use inside a URI). A piece may be a reference, literal text, or
text with references in it; a merge source given as one text is one such piece.

The destination is always built from the *current* values of its sources, whatever event
asked for it, so late, repeated and out-of-order events all end at the newest values. A
value and type that the destination holds already are not written again (no new version).
After a write the sources are read again: when one changed meanwhile (another replication of
the same destination, started earlier, may be about to write an older value), the destination
is built once more, so the last write always follows the newest sources.
"""

from __future__ import annotations

import random
import re
import urllib.parse
from dataclasses import dataclass
from typing import Optional, Union

from boto3.dynamodb.types import TypeDeserializer
from botocore.exceptions import ClientError

from .records import REPLICATION_TABLE

REPLICATION_KEY_PARAMETER = "/zelko/kms/replication-key-id"
REFERENCE = re.compile(r"\$\{([^}]+)\}")
URI_SUFFIX = ":uri"
DESCRIPTION_LIMIT = 1024
THROTTLED = {"ThrottlingException", "TooManyUpdates", "RequestLimitExceeded", "ThrottledException"}
# Rebuilds of one destination within one attempt, when its sources keep moving under it.
REBUILDS = 3

_deserializer = TypeDeserializer()


class ReplicationError(Exception):
    """A destination that could not be written; the queue tries again later."""


@dataclass(frozen=True)
class Mapping:
    destination: str
    type: str
    source: Union[str, tuple]

    @staticmethod
    def from_item(item: dict) -> "Mapping":
        """From a table item in DynamoDB's typed form (a scan's items, a stream's images)."""
        item = {k: _deserializer.deserialize(v) for k, v in item.items()}
        source = item.get("source")
        if isinstance(source, (list, tuple)):
            source = tuple(str(p) for p in source)
        return Mapping(destination=item["destination"], type=str(item.get("type", "app")), source=source)

    def pieces(self) -> tuple:
        if self.type == "merge":
            return self.source if isinstance(self.source, tuple) else (self.source or "",)
        return ()

    def sources(self) -> list:
        """The parameters the destination is made from, in order, each once."""
        if self.type != "merge":
            return [self.source] if isinstance(self.source, str) and self.source else []
        names = []
        for piece in self.pieces():
            for ref in REFERENCE.findall(piece):
                name = ref[:-len(URI_SUFFIX)] if ref.endswith(URI_SUFFIX) else ref
                if name not in names:
                    names.append(name)
        return names


def load_mappings(ddb) -> dict:
    """destination -> Mapping, over every page of the table. Items that are not mappings (no
    destination, a type that is neither "app" nor "merge") are skipped."""
    mappings, args = {}, {"TableName": REPLICATION_TABLE, "ConsistentRead": True}
    while True:
        page = ddb.scan(**args)
        for item in page["Items"]:
            try:
                mapping = Mapping.from_item(item)
            except (KeyError, TypeError):
                continue
            if mapping.type in ("app", "merge"):
                mappings[mapping.destination] = mapping
        if not page.get("LastEvaluatedKey"):
            return mappings
        args["ExclusiveStartKey"] = page["LastEvaluatedKey"]


def dependents(mappings: dict, name: str) -> list:
    """Destinations whose mapping reads name, in table order."""
    return [m.destination for m in mappings.values() if name in m.sources()]


def find_cycle(mappings: dict, destination: str) -> Optional[list]:
    """The names of a cycle through destination ([d, s1, ..., d]), or None: a source that is a
    destination itself is followed through its own mapping. A destination that only leads
    into a cycle of others is not in one: it copies what they hold."""
    if destination not in mappings:
        return None
    stack, seen = [(destination, [destination])], set()
    while stack:
        name, path = stack.pop()
        for source in mappings[name].sources():
            if source == destination:
                return path + [source]
            if source in mappings and source not in seen:
                seen.add(source)
                stack.append((source, path + [source]))
    return None


def build_value(mapping: Mapping, values: dict) -> str:
    if mapping.type != "merge":
        return values[mapping.source]

    def substitute(match):
        ref = match.group(1)
        if ref.endswith(URI_SUFFIX):
            return urllib.parse.quote(values[ref[:-len(URI_SUFFIX)]], safe="")
        return values[ref]
    return "".join(REFERENCE.sub(substitute, piece) for piece in mapping.pieces())


def describe(mapping: Mapping) -> str:
    names = mapping.sources()
    text = (f"Replicated by Zelko Cloud from {names[0]}" if mapping.type != "merge"
            else "Merged by Zelko Cloud from " + (", ".join(names) if names else "literal text"))
    return text if len(text) <= DESCRIPTION_LIMIT else text[:DESCRIPTION_LIMIT - 3] + "..."


# -- Parameter Store -------------------------------------------------------------------------

def _read(ssm, name: str) -> Optional[dict]:
    try:
        return ssm.get_parameter(Name=name, WithDecryption=True)["Parameter"]
    except ClientError as error:
        if error.response["Error"]["Code"] == "ParameterNotFound":
            return None
        raise


def _read_sources(ssm, names: list) -> tuple:
    """(name -> parameter, the first missing name or None)."""
    found = {}
    for name in names:
        parameter = _read(ssm, name)
        if parameter is None:
            return found, name
        found[name] = parameter
    return found, None


def _metadata(ssm, name: str) -> Optional[dict]:
    answer = ssm.describe_parameters(ParameterFilters=[{"Key": "Name", "Option": "Equals", "Values": [name]}])
    return answer["Parameters"][0] if answer.get("Parameters") else None


class Replicator:
    """Builds and writes destinations for one batch of work, with what the batch shares: the
    mappings, the replication key, and the pace of writes."""

    def __init__(self, rt, deadline_ms: int):
        self.rt = rt
        self.deadline_ms = deadline_ms
        self.ssm = rt.client("ssm")
        self._mappings = None
        self._key = None

    @property
    def mappings(self) -> dict:
        if self._mappings is None:
            self._mappings = load_mappings(self.rt.client("dynamodb"))
        return self._mappings

    def replication_key(self) -> str:
        if self._key is None:
            parameter = _read(self.ssm, REPLICATION_KEY_PARAMETER)
            if parameter is None:
                raise ReplicationError(f"{REPLICATION_KEY_PARAMETER} is missing: a secret has no key to be copied under")
            self._key = parameter["Value"]
        return self._key

    def replicate(self, destination: str) -> str:
        """Brings destination in line with its mapping; returns what happened: "written",
        "unchanged", "waiting" (a source is missing), "no-mapping", "cycle" or "requeue"."""
        mapping = self.mappings.get(destination)
        if mapping is None:
            self.rt.log("INFO", "no mapping: nothing replicated", destination=destination)
            return "no-mapping"
        cycle = find_cycle(self.mappings, destination)
        if cycle:
            self.rt.log("ERROR", "replication cycle: nothing written", destination=destination, cycle=cycle)
            self.rt.metric("ReplicationCycle", destination=destination, cycle=" -> ".join(cycle))
            return "cycle"
        names = mapping.sources()
        for _ in range(REBUILDS):
            sources, missing = _read_sources(self.ssm, names)
            if missing is not None:
                self.rt.log("INFO", "source missing: replication waits for it", destination=destination,
                            source=missing)
                self.rt.metric("ReplicationWaiting", destination=destination, source=missing)
                return "waiting"
            outcome = self._write(mapping, sources)
            after, missing = _read_sources(self.ssm, names)
            if missing is None and all(after[n]["Version"] == sources[n]["Version"] for n in names):
                return outcome
            self.rt.log("INFO", "a source changed while its destination was written; building again",
                        destination=destination)
        return "requeue"

    def _write(self, mapping: Mapping, sources: dict) -> str:
        value = build_value(mapping, {n: p["Value"] for n, p in sources.items()})
        secret = any(p["Type"] == "SecureString" for p in sources.values())
        wanted_type = "SecureString" if secret else "String"
        description = describe(mapping)
        current = _read(self.ssm, mapping.destination)
        if current is not None and current["Value"] == value and current["Type"] == wanted_type:
            meta = _metadata(self.ssm, mapping.destination) or {}
            same_key = not secret or _same_key(meta.get("KeyId"), self.replication_key())
            if same_key and meta.get("Description", "") == description:
                self.rt.metric("ReplicationUnchanged", destination=mapping.destination)
                return "unchanged"
        args = {"Name": mapping.destination, "Value": value, "Type": wanted_type, "Description": description,
                "Overwrite": True}
        if secret:
            args["KeyId"] = self.replication_key()
        version = self._put(args)
        self.rt.log("INFO", "replicated", destination=mapping.destination, version=version, type=wanted_type,
                    sources={n: p["Version"] for n, p in sources.items()})
        self.rt.metric("ReplicationWritten", destination=mapping.destination)
        return "written"

    def _put(self, args: dict) -> int:
        """PutParameter, backing off while Parameter Store throttles, until the batch's time
        runs out."""
        attempt = 0
        while True:
            try:
                return self.ssm.put_parameter(**args)["Version"]
            except ClientError as error:
                code = error.response["Error"]["Code"]
                if code not in THROTTLED:
                    raise ReplicationError(f"{args['Name']}: {code}") from error
                attempt += 1
                pause = min(4.0, 0.2 * 2 ** min(attempt, 5)) * random.uniform(0.5, 1.0)
                self.rt.metric("ReplicationThrottled", destination=args["Name"], attempt=attempt)
                if self.rt.now_ms() + pause * 1000 > self.deadline_ms:
                    raise ReplicationError(f"{args['Name']}: still throttled after {attempt} attempts") from error
                self.rt.sleep(pause)


def _same_key(stored: Optional[str], wanted: str) -> bool:
    """A key named by id, alias or ARN: the same when one ends the other."""
    if not stored:
        return False
    return stored == wanted or stored.endswith("/" + wanted) or wanted.endswith("/" + stored)

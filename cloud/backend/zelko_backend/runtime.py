"""What one invocation works with: AWS clients, settings, a clock, structured logs and metrics.

On Lambda everything comes from the function's environment (its role's credentials, its
region, the variables functions.json gives it). The local default builds a `Runtime` itself,
with clients that point at the emulator and act in the caller's account, and with a sink that
collects the failure metrics, and hands it to the same handlers.

Logs and metrics are JSON lines on standard output: Lambda sends them to CloudWatch Logs, where
the lines carrying "_aws" are CloudWatch's embedded metric format and become metrics of the
namespace "ZelkoCloud" without any metrics API call (nor its permission). Nothing logged ever
holds a parameter's value: the fields are names, versions, counts and error codes.
"""

from __future__ import annotations

import json
import os
import sys
import threading
import time
from typing import Callable, Optional

METRICS_NAMESPACE = "ZelkoCloud"
LEVELS = {"DEBUG": 10, "INFO": 20, "WARNING": 30, "ERROR": 40}

# Metrics that mean something went wrong (an alarm may watch any of them); the others count
# work done.
FAILURE_METRICS = frozenset({"ChangeNotRecorded", "ReplicationNotQueued", "ReplicationFailed",
                             "ReplicationDeadLettered", "ReplicationCycle", "UsageNotRecorded"})


def _print_line(record: dict) -> None:
    sys.stdout.write(json.dumps(record, separators=(",", ":"), default=str) + "\n")
    sys.stdout.flush()


class Runtime:
    """Clients, settings and outputs of the functions. Every argument has the Lambda default."""

    def __init__(self, clients: Optional[Callable[[str], object]] = None, *,
                 queue_url: Optional[Callable[[], str] | str] = None,
                 max_receive_count: Optional[int] = None,
                 function: Optional[str] = None,
                 sink: Optional[Callable[[dict], None]] = None,
                 now_ms: Optional[Callable[[], int]] = None,
                 sleep: Optional[Callable[[float], None]] = None,
                 log_level: Optional[str] = None):
        self._clients = clients or _lambda_clients()
        self._queue_url = queue_url if queue_url is not None else os.environ.get("ZELKO_REPLICATION_QUEUE_URL")
        self.max_receive_count = int(max_receive_count or os.environ.get("ZELKO_MAX_RECEIVE_COUNT") or 5)
        self.function = function or os.environ.get("AWS_LAMBDA_FUNCTION_NAME", "zelko-back-end")
        self.sink = sink or _print_line
        self.now_ms = now_ms or (lambda: int(time.time() * 1000))
        self.sleep = sleep or time.sleep
        self.level = LEVELS.get((log_level or os.environ.get("ZELKO_LOG_LEVEL") or "INFO").upper(), 20)

    def client(self, service: str):
        return self._clients(service)

    @property
    def queue_url(self) -> str:
        url = self._queue_url() if callable(self._queue_url) else self._queue_url
        if not url:
            raise RuntimeError("ZELKO_REPLICATION_QUEUE_URL is not set")
        return url

    def for_function(self, function: str) -> "Runtime":
        """The same runtime, naming another function in its logs and metrics."""
        other = object.__new__(Runtime)
        other.__dict__.update(self.__dict__)
        other.function = function
        return other

    # -- outputs ---------------------------------------------------------------------------

    def log(self, level: str, message: str, **fields) -> None:
        if LEVELS[level] < self.level:
            return
        self.sink(dict({"level": level, "function": self.function, "message": message}, **fields))

    def metric(self, name: str, value: int = 1, **fields) -> None:
        """One embedded-metric-format line: the metric under the function's dimension, and the
        fields as searchable properties (names and codes only, never values)."""
        record = {
            "_aws": {"Timestamp": self.now_ms(), "CloudWatchMetrics": [{
                "Namespace": METRICS_NAMESPACE, "Dimensions": [["Function"]],
                "Metrics": [{"Name": name, "Unit": "Count"}]}]},
            "Function": self.function, name: value}
        record.update(fields)
        self.sink(record)


def metric_name(record: dict) -> Optional[str]:
    """The metric an output line carries, or None for a log line."""
    try:
        return record["_aws"]["CloudWatchMetrics"][0]["Metrics"][0]["Name"]
    except (KeyError, IndexError, TypeError):
        return None


def _lambda_clients() -> Callable[[str], object]:
    """boto3 clients of the function's own role and region, made once per container. Retries
    are botocore's standard ones for reads; writes of replicated values do their own backoff."""
    import boto3
    from botocore.config import Config

    made, lock = {}, threading.Lock()
    config = Config(retries={"mode": "standard", "max_attempts": 4}, connect_timeout=5, read_timeout=20)

    def clients(service: str):
        with lock:
            if service not in made:
                made[service] = boto3.client(service, config=config)
            return made[service]
    return clients

"""A throw-away HOME for one test, and the defaults record a configured user has in it."""

import json
import os
import shutil
import tempfile
import time


def now_ms():
    return int(time.time() * 1000)


def defaults_record(**overrides):
    """A configured user's defaults record, as the configure flow stores it."""
    record = {
        "user_id": "6f1c9b1e-1d7e-4e7f-9a57-2f1d9f0f6a11",
        "role": {"role": "devops", "full_name": None},
        "colors_enabled": False,
        "run_env": {"env": "dev", "account_id": None},
        "region": "us-east-1",
        "mfa_enabled": False,
        "service_ns": "/app",
        "provider": "bastion",
        "session_duration": 43200,
        "usage_tracking": False,
        "report_errors": False,
        "auto_mfa": False,
        "provider_config": {"type": "bastion", "profile_name": "bastion"},
        "mfa_serial": None,
        "user": "jane",
        "valid_envs": ["dev", "prod"],
        "valid_roles": ["devops"],
        "assumable_roles": [
            {"account_id": "111111111111", "run_env": {"env": env, "account_id": None},
             "role": {"role": "devops", "full_name": "zelko-%s-devops" % env},
             "provider_name": "bastion", "profile": None}
            for env in ("dev", "prod")
        ],
        "enabled_regions": ["us-east-1"],
        "extras": {},
    }
    record.update(overrides)
    return record


class ZelkoHome:
    """A throw-away home directory for one test."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="zelko-home-")

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write_defaults(self, record):
        path = self.file(".zelko", "cache", "other", "defaults.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stamp = now_ms()
        with open(path, "w") as f:
            json.dump({"defaults": {"cache": record, "last_write": stamp, "last_refresh": stamp}}, f)

    def env(self, user="dev", **extra):
        env = {
            "HOME": self.path,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            # These machines run as root, which zelko refuses; tests run as an ordinary name.
            "LOGNAME": user,
            "USER": user,
            # No suite reaches the makers' observability service or release host unless it asks
            # to: counting and the notice are off, and `zelko --version` meets a closed port.
            "ZELKO_DISABLE_METRICS": "true",
            "ZELKO_DISABLE_VERSION_CHECK": "true",
            "ZELKO_OBS_API_BASE_URL": "http://127.0.0.1:9",
            "ZELKO_RELEASES_BASE_URL": "http://127.0.0.1:9",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update({k: v for k, v in extra.items() if v is not None})
        return env

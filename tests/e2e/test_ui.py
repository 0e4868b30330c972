"""`zelko ui` as a browser meets it: the server on the loopback address, let in only with the
key of this run, answering the JSON API in its envelope for the role and region the browser
names, against the local Zelko Cloud."""

import json
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


KEY_HEADER = "X-Zelko-Key"


class UiCase(ZelkoCloudTestCase):
    """A running `zelko ui` against the local Zelko Cloud, and a client that calls it the way
    the browser application does: with the run's key in a header."""

    # Environment of the run beyond the cloud's; subclasses put a fake browser opener on PATH.
    ui_env = {"ZELKO_UI_NO_BROWSER": "true"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.qa_ssm = cls.seeded.client("qa", "ssm")

    def setUp(self):
        super().setUp()
        self.record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        self.home.write_defaults(self.record)
        self.port = free_port()
        env = dict(self.zelko_env(), ZELKO_UI_PORT=str(self.port), **self.ui_env)
        self.child = spawn(self.home, ["ui"], timeout=TIMEOUT, user=USER, **env)
        self.addCleanup(lambda: self.child.isalive() and self.child.terminate(force=True))
        self.child.expect(r"(http://127\.0\.0\.1:\d+/#key=([0-9a-f]{64}))")
        self.url = self.child.match.group(1)
        self.key = self.child.match.group(2)
        self.base = "http://127.0.0.1:%d" % self.port
        self.browser = urllib.request.build_opener()

    def use_fake_opener(self, release=None):
        """Puts a fake desktop opener first on the run's PATH; it writes its arguments, one a
        line, to the file it answers, then (given `release`) waits for that file to appear."""
        fake = tempfile.mkdtemp(prefix="zelko-opener-")
        self.addCleanup(shutil.rmtree, fake, True)
        record = os.path.join(fake, "opened")
        # Before the arguments, its process id and the signals it was started with blocked (bash
        # keeps the mask it is started with, as a browser would; dash clears it).
        script = "#!/bin/bash\ngrep '^SigBlk' /proc/$$/status > %s.signals; echo $$ > %s.pid\n" % (record, record)
        script += "printf '%%s\\n' \"$@\" > %s.part && mv %s.part %s\n" % (record, record, record)
        if release:
            # Like a browser, it outlives the terminal the run had.
            script += "trap '' HUP\n"
            script += ("i=0; while [ ! -e %s ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n" % release)
        with open(os.path.join(fake, "xdg-open"), "w") as f:
            f.write(script)
        os.chmod(os.path.join(fake, "xdg-open"), 0o755)
        self.ui_env = {"PATH": fake + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        return record

    def parameter_exists(self, name):
        try:
            self.qa_ssm.get_parameter(Name=name)
            return True
        except self.qa_ssm.exceptions.ParameterNotFound:
            return False

    def role_header(self, env="qa"):
        role = next(r for r in self.record["assumable_roles"] if r["run_env"]["env"] == env)
        return {"ActiveRole": json.dumps(role), "ActiveRegion": "us-east-1"}

    def call(self, method, path, params=None, body=None, env="qa", opener=None, headers=True, key=True, extra=None):
        url = self.base + path + ("?" + urllib.parse.urlencode(params) if params else "")
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(url, data=data, method=method, headers=self.role_header(env) if headers else {})
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if key:
            req.add_header(KEY_HEADER, self.key)
        for name, value in (extra or {}).items():
            req.add_header(name, value)
        try:
            with (opener or self.browser).open(req, timeout=TIMEOUT) as r:
                return r.status, r.headers, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read().decode()

    def api(self, method, path, params=None, body=None, env="qa"):
        status, headers, text = self.call(method, path, params, body, env)
        return status, json.loads(text)


class UiTest(UiCase):
    def test_only_calls_with_the_key_get_in(self):
        # The page and its files hold nothing secret: anyone may load them, and nothing sets a cookie.
        status, headers, page = self.call("GET", "/", headers=False, key=False)
        self.assertEqual(status, 200)
        self.assertIn("<script type=\"module\" src=\"/app.js\">", page)
        self.assertIsNone(headers["Set-Cookie"])
        status, headers, script = self.call("GET", "/api.js", headers=False, key=False)
        self.assertEqual((status, headers["Content-Type"]), (200, "text/javascript; charset=utf-8"))
        self.assertIn(KEY_HEADER, script)
        # The API answers nothing without the key, with another key, or with the key anywhere
        # but its header.
        wrong = [{"key": False}, {"key": False, "extra": {KEY_HEADER: "0" * 64}},
                 {"key": False, "extra": {KEY_HEADER: self.key[:-1]}},
                 {"key": False, "extra": {"Cookie": "zelko_ui_token=" + self.key}}]
        for path in ("/user/user", "/config/names", "/nowhere"):
            for how in wrong:
                with self.subTest(path=path, how=how):
                    self.assertEqual(self.call("GET", path, **how)[0], 403)
        self.assertEqual(self.call("GET", "/config/names", params={"key": self.key}, key=False)[0], 403)
        status, headers, text = self.call("GET", "/user/user", headers=False)
        self.assertEqual(status, 200)
        self.assertIsNone(headers["Set-Cookie"])
        user = json.loads(text)
        self.assertEqual(list(user), ["name", "role", "assumable_roles", "enabled_regions"])
        self.assertEqual(user["name"], "ci-bot")
        self.assertEqual(len(user["assumable_roles"]), len(LAYOUT.envs))

    def test_parameters_in_the_envelope(self):
        status, body = self.api("GET", "/config", {"name": "/app/orders/log-level", "type": "full"})
        self.assertEqual(status, 200)
        self.assertEqual(list(body), ["data", "status_code", "error"])
        self.assertEqual(body["data"]["value"], LAYOUT.latest_values("qa")["/app/orders/log-level"])
        self.assertIsNone(body["error"])

        status, body = self.api("GET", "/config", {"name": "/app/ui-e2e/missing", "type": "full"})
        self.assertEqual((status, body["error"]["error_code"], body["status_code"]), (200, "ZEL_MISSING", 200))

        cases = [({"name": "/app/orders/log-level"}, "['type']"), ({"name": "undefined", "type": "full"}, "['name']")]
        for params, named in cases:
            with self.subTest(params=params):
                status, body = self.api("GET", "/config", params)
                self.assertEqual((status, body["error"]["error_code"]), (400, "BAD_REQUEST"))
                self.assertTrue(body["error"]["message"].endswith(named), body)

        status, body = self.api("POST", "/config", body={"name": "/app/ui-e2e/new", "value": "from the browser",
                                                         "description": "made in the UI"})
        self.assertEqual((status, body["data"]), (200, {}))
        stored = self.qa_ssm.get_parameter(Name="/app/ui-e2e/new")["Parameter"]
        self.assertEqual(stored["Value"], "from the browser")
        status, body = self.api("POST", "/config", body={"name": "/app/ui-e2e/empty", "value": ""})
        self.assertEqual(status, 400)
        self.assertIn("Parameter cannot be empty.", body["error"]["message"])

        # A replication source is refused and stays.
        status, body = self.api("DELETE", "/config", {"name": "/shared/db/host"})
        self.assertEqual(status, 400)
        self.assertIn("Cannot delete zel, it is a source of replication!", body["error"]["message"])
        self.qa_ssm.get_parameter(Name="/shared/db/host")

        status, body = self.api("GET", "/config/tree")
        roots = [t["full_name"] for t in body["data"]["trees"]]
        self.assertEqual(sorted(roots), ["/app", "/infra", "/shared"])

        # No environment named: the request cannot be answered.
        self.assertEqual(self.call("GET", "/config/names", headers=False)[0], 500)

        status, headers, _ = self.call("GET", "/config/replicationKey")
        self.assertEqual(headers["Cache-Control"], "public,max-age=30")
        self.assertRegex(headers["Expires"], r"^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$")

    def test_history_pages_and_one_time_secrets(self):
        status, body = self.api("GET", "/audit/logs", {"page": "x"})
        self.assertEqual((status, body["error"]["error_code"]), (400, "BAD_REQUEST"))
        status, body = self.api("GET", "/audit/logs", {"name": "/app/orders/db-password", "page": 0, "size": 2})
        self.assertEqual(status, 200, body)
        page = body["data"]
        self.assertEqual((page["page_size"], page["page_number"], len(page["data"])), (2, 0, 2))
        self.assertGreaterEqual(page["total"], 2)
        # The page is hydrated: the secret's value as it was, decrypted.
        self.assertTrue(all(e["value"].startswith("orders-qa-") for e in page["data"] if e["value"]), page)

        status, body = self.api("PUT", "/ots", body={"value": "handed over", "expires_in": 1})
        secret_id = body["data"]["secret_id"]
        self.assertRegex(secret_id, r"^[a-z]{14}--[a-z]{14}$")
        self.assertEqual(self.api("GET", "/ots", {"secretId": secret_id})[1]["data"], {"ots_value": "handed over"})
        status, body = self.api("GET", "/ots", {"secretId": secret_id})
        self.assertEqual((status, body["error"]["error_code"]), (200, "OTS_MISSING"))

    def test_one_time_secrets_live_at_most_48_hours(self):
        utility_ssm = self.seeded.client("utility", "ssm")

        def stored():
            pages = utility_ssm.get_paginator("describe_parameters").paginate(
                ParameterFilters=[{"Key": "Path", "Option": "Recursive", "Values": ["/zelko/ots"]}])
            return {p["Name"] for page in pages for p in page["Parameters"]}

        before = stored()
        too_long = "You may not specify an expiration time more than 48 hours in the future."
        too_short = "You must specify an expiration time more than 0 hours in the future."
        for hours, message in ((49, too_long), (48.5, too_long), (1e12, too_long), (1e300, too_long),
                               (0, too_short), (-2, too_short)):
            with self.subTest(hours=hours):
                status, body = self.api("PUT", "/ots", body={"value": "never stored", "expires_in": hours})
                self.assertEqual(status, 400, body)
                self.assertEqual(body["error"]["error_code"], "BAD_REQUEST")
                self.assertIn(message, body["error"]["message"])
        self.assertEqual(stored(), before)
        status, body = self.api("PUT", "/ots", body={"value": "the longest allowed", "expires_in": 48})
        self.assertEqual(status, 200, body)

    def test_investigation_pages(self):
        status, body = self.api("GET", "/investigate/parameter-logs",
                                {"name": "/app/orders/db-password", "size": 100})
        self.assertEqual(status, 200, body)
        logs = body["data"]["data"]
        self.assertEqual(body["data"]["total"], len(logs))
        self.assertTrue(logs)
        times = [log["time"] for log in logs]
        self.assertEqual(times, sorted(times))
        cut = times[len(times) // 2]
        status, body = self.api("GET", "/investigate/parameter-logs",
                                {"name": "/app/orders/db-password", "before": cut, "size": 100})
        self.assertTrue(all(log["time"] < cut for log in body["data"]["data"]))
        self.assertEqual(body["data"]["total"], times.index(cut))

        status, body = self.api("GET", "/usage/ulogs", {"not-retrieved-since": 4102444800000})
        self.assertEqual(status, 200, body)
        self.assertGreater(body["data"]["total"], 0)
        status, body = self.api("GET", "/usage/ulogs")
        self.assertEqual(status, 400)
        self.assertTrue(body["error"]["message"].endswith("['not-retrieved-since']"), body)
        status, body = self.api("GET", "/maintenance/unrotated-secrets", {"before": 4102444800000})
        self.assertEqual(status, 200, body)
        self.assertTrue(all(log["type"] == "SecureString" for log in body["data"]["data"]), body)

    def test_share_maps_a_source_behind_the_guards(self):
        qa_ddb = self.seeded.client("qa", "dynamodb")

        def mapping(destination):
            item = qa_ddb.get_item(TableName="zelko-config-replication", Key={"destination": {"S": destination}},
                                   ConsistentRead=True).get("Item")
            return {k: next(iter(v.values())) for k, v in item.items()} if item else None

        # In this test the role may add keys only under two namespaces.
        limit = "/zelko/rbac/devops/namespaces"
        self.qa_ssm.put_parameter(Name=limit, Value=json.dumps(["/shared/", "/app/ui-share/"]), Type="String",
                                  Overwrite=True)
        self.addCleanup(self.qa_ssm.delete_parameter, Name=limit)

        status, body = self.api("POST", "/config/share",
                                body={"source": "/shared/db/port", "destination": "/app/ui-share/db-port"})
        self.assertEqual(status, 200, body)
        self.assertEqual(body["data"], {"destination": "/app/ui-share/db-port",
                                        "run_env": {"env": "qa", "account_id": None},
                                        "namespace": "/app/ui-share/", "source": "/shared/db/port",
                                        "type": "app", "user": USER})
        stored = mapping("/app/ui-share/db-port")
        self.assertEqual({k: stored[k] for k in ("source", "namespace", "type", "user", "env_alias")},
                         {"source": "/shared/db/port", "namespace": "/app/ui-share/", "type": "app", "user": USER,
                          "env_alias": "qa"})
        # The page's replication answers show it at once.
        status, body = self.api("GET", "/config/replicationDestinations", {"name": "/shared/db/port"})
        self.assertIn("/app/ui-share/db-port", [m["destination"] for m in body["data"]])
        status, body = self.api("GET", "/config", {"name": "/shared/db/port", "type": "full"})
        self.assertTrue(body["data"]["is_repl_source"])

        no_source = ("Either the Name you provided to share does not exist or you do not have the proper "
                     "permissions to share the provided Name.")
        not_a_name = "The destination is not a parameter name"
        refusals = [
            ("source in the service namespace", {"source": "/app/orders/db-host", "destination": "/app/ui-share/h"},
             "The SOURCE of replication may not be from within the /app/ namespace."),
            ("missing source", {"source": "/shared/ui-share/none", "destination": "/app/ui-share/none"}, no_source),
            ("destination the role may not write", {"source": "/shared/db/port", "destination": "/app/orders/port"},
             "You do not have permissions to add config values at the path: /app/orders/port. Your role of devops "
             "may add keys under the following namespaces: ['/app/ui-share/', '/shared/']"),
            ("destination already mapped", {"source": "/shared/db/host", "destination": "/app/ui-share/db-port"},
             "The destination /app/ui-share/db-port already receives /shared/db/port"),
            ("destination is the source", {"source": "/shared/db/port", "destination": "/shared/db/port"},
             "The destination /shared/db/port is not under /app/<service>/"),
            ("huge destination", {"source": "/shared/db/port", "destination": "/app/ui-share/" + "x" * 500000},
             not_a_name),
            ("huge source", {"source": "/shared/" + "x" * 500000, "destination": "/app/ui-share/huge"}, no_source),
            ("markup in the destination", {"source": "/shared/db/port", "destination": "/app/ui-share/<b>x</b>"},
             not_a_name),
            ("no destination", {"source": "/shared/db/port"}, "['destination']"),
            ("destination not text", {"source": "/shared/db/port", "destination": ["/app/ui-share/a"]},
             "['destination']"),
            ("no source", {"destination": "/app/ui-share/b"}, "['source']"),
            ("not an object", ["/shared/db/port", "/app/ui-share/c"], "['body']"),
        ]
        for label, request, message in refusals:
            with self.subTest(label):
                status, body = self.api("POST", "/config/share", body=request)
                self.assertEqual((status, body["error"]["error_code"]), (400, "BAD_REQUEST"), body)
                self.assertIn(message, body["error"]["message"])
                self.assertLess(len(body["error"]["message"]), 1000)
        for destination in ("/app/ui-share/h", "/app/ui-share/none", "/app/orders/port", "/app/ui-share/huge",
                            "/app/ui-share/a", "/app/ui-share/b", "/app/ui-share/c"):
            self.assertIsNone(mapping(destination), destination)
        self.assertEqual(mapping("/app/ui-share/db-port")["source"], "/shared/db/port")

        # The route is as closed as every other writing route.
        share = {"source": "/shared/db/host", "destination": "/app/ui-share/db-host"}
        closed = [
            ("no key", {"key": False}, 403),
            ("cross-origin without the key", {"key": False, "extra": {"Origin": "http://evil.example"}}, 403),
            ("cross-origin with the key", {"extra": {"Origin": "http://evil.example"}}, 403),
            ("another site's page", {"extra": {"Sec-Fetch-Site": "cross-site"}}, 403),
            ("a form's content type", {"extra": {"Content-Type": "application/x-www-form-urlencoded"}}, 415),
            ("plain text", {"extra": {"Content-Type": "text/plain"}}, 415),
        ]
        for label, how, expected in closed:
            with self.subTest(label):
                self.assertEqual(self.call("POST", "/config/share", body=share, **how)[0], expected)
        req = urllib.request.Request(self.base + "/config/share", data=b'{"source": "/shared/db/host", "dest',
                                     method="POST", headers=dict(self.role_header(), **{
                                         KEY_HEADER: self.key, "Content-Type": "application/json"}))
        with self.assertRaises(urllib.error.HTTPError) as broken:
            self.browser.open(req, timeout=TIMEOUT)
        self.assertEqual(broken.exception.code, 400)
        self.assertIn("['body']", json.loads(broken.exception.read())["error"]["message"])
        self.assertIsNone(mapping("/app/ui-share/db-host"))

    def test_interrupt_stops_the_server(self):
        self.child.kill(signal.SIGINT)
        self.child.expect("Exiting Zelko UI. Have a great day!")
        self.child.expect(pexpect_eof())
        self.child.close()
        self.assertEqual(self.child.exitstatus, 0)
        with self.assertRaises(OSError):
            urllib.request.urlopen(self.base + "/", timeout=5)


def pexpect_eof():
    import pexpect
    return pexpect.EOF


if __name__ == "__main__":
    unittest.main()

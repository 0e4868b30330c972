"""The browser application of `zelko ui`, used as a person uses it: headless Chromium on the page
zelko serves against the seeded local cloud, driven by clicks and key presses. Every test ends
with the page's console free of errors; screenshots are kept for a person to look at."""

import base64
import csv
import io
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from devtools import Chromium, DevToolsError  # noqa: E402
from zelko_e2e.home import ZelkoHome  # noqa: E402
from zelko_e2e.run import ZELKO_BIN, spawn  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import LAYOUT, TIMEOUT, USER  # noqa: E402
from test_ui import free_port  # noqa: E402
from zelko_cloud import moto, seed  # noqa: E402

WIDE = (1400, 900)
HALF_LAPTOP = (720, 800)
KEYS = {  # key -> (code, virtual key code, text)
    "/": ("Slash", 191, "/"), "ArrowDown": ("ArrowDown", 40, ""), "ArrowUp": ("ArrowUp", 38, ""),
    "ArrowRight": ("ArrowRight", 39, ""), "Enter": ("Enter", 13, "\r"), "Escape": ("Escape", 27, ""),
}


def artifacts_dir():
    chosen = os.environ.get("ZELKO_TEST_ARTEFACTS") or os.environ.get("ZELKO_ARTIFACTS_DIR")
    if not chosen:
        chosen = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ZELKO_BIN))), "artifacts")
    path = os.path.join(chosen, "ui")
    os.makedirs(path, exist_ok=True)
    return path


class Browser:
    """The one page of the application, with real clicks and keys."""

    def __init__(self, url):
        self.chromium = Chromium(url, timeout=TIMEOUT)
        self.page = self.chromium.page_where(lambda u: u.startswith("http://127.0.0.1"), "the UI page")
        for domain in ("Runtime", "Log", "Page", "Network"):
            self.page.call(domain + ".enable")
        self.size(*WIDE)

    def close(self):
        self.chromium.close()

    def js(self, expression):
        return self.page.evaluate(expression)

    def wait(self, expression, what):
        return self.chromium.wait_until(self.page, "Boolean(%s)" % expression, what)

    def wait_detail(self, name):
        """Waits until the details pane shows the parameter."""
        self.wait("(() => { const h = document.querySelector('#detail h2');"
                  " return h && h.textContent === %s && document.querySelectorAll('#detail dd').length > 3; })()"
                  % json.dumps(name), "the details of " + name)

    def size(self, width, height):
        self.page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                       mobile=False)

    def click(self, selector, text=None):
        """A mouse click in the middle of the first visible element that matches (and, given
        `text`, whose text is exactly that)."""
        find = ("Array.from(document.querySelectorAll(%s)).find((e) => e.getClientRects().length && "
                "(%s === null || e.textContent.trim() === %s))" % (json.dumps(selector), json.dumps(text),
                                                                   json.dumps(text)))
        box = self.chromium.wait_until(self.page, "(() => { const e = %s; if (!e) return null; e.scrollIntoView({block: 'center'});"
                        " const r = e.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2};"
                        " })()" % find, "%s %s to click" % (selector, text or ""))
        for kind in ("mousePressed", "mouseReleased"):
            self.page.call("Input.dispatchMouseEvent", type=kind, x=box["x"], y=box["y"], button="left", clickCount=1)

    def key(self, name):
        code, vk, text = KEYS[name]
        self.page.call("Input.dispatchKeyEvent", type="keyDown", key=name, code=code, windowsVirtualKeyCode=vk,
                       text=text)
        self.page.call("Input.dispatchKeyEvent", type="keyUp", key=name, code=code, windowsVirtualKeyCode=vk)

    def type(self, text):
        self.page.call("Input.insertText", text=text)

    def fill(self, selector, text):
        """Clicks into a field, empties it and types."""
        self.click(selector)
        self.js("document.querySelector(%s).select()" % json.dumps(selector))
        self.type(text)

    def text(self, selector):
        return self.js("(() => { const e = document.querySelector(%s); return e ? e.innerText : null; })()"
                       % json.dumps(selector))

    def visible(self, selector):
        return self.js("(() => { const e = document.querySelector(%s); return Boolean(e && e.getClientRects().length"
                       " && getComputedStyle(e).visibility !== 'hidden'); })()" % json.dumps(selector))

    def screenshot(self, name):
        shot = self.page.call("Page.captureScreenshot", format="png")
        with open(os.path.join(artifacts_dir(), name + ".png"), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def reload(self):
        self.page.events.clear()
        self.page.call("Page.reload", ignoreCache=True)
        self.wait("document.readyState === 'complete'", "the page after a reload")

    def wait_names(self):
        self.wait("document.querySelectorAll('#names li').length > 3", "the parameter names")

    def console_errors(self, expected_statuses=()):
        """What the page's console shows as errors; the browser's note of an answer whose status
        the test provoked on purpose is not one."""
        self.js("1")  # collects the events that arrived since the last call
        errors = []
        for e in self.page.events:
            p = e.get("params", {})
            if e["method"] == "Runtime.exceptionThrown":
                errors.append(p["exceptionDetails"].get("exception", {}).get("description")
                              or p["exceptionDetails"].get("text"))
            elif e["method"] == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert"):
                errors.append(" ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif e["method"] == "Log.entryAdded" and p["entry"]["level"] == "error":
                entry = p["entry"]
                if entry.get("source") == "network" and any(
                        "status of %d" % s in entry.get("text", "") for s in expected_statuses):
                    continue
                errors.append(entry.get("text", "") + " " + entry.get("url", ""))
        return errors

    def requests(self):
        self.js("1")
        return [e["params"]["request"] for e in self.page.events if e["method"] == "Network.requestWillBeSent"]


class BrowserCase(unittest.TestCase):
    """One seeded cloud, one `zelko ui` and one browser for the whole class."""

    ui_args = ("ui",)
    expected_statuses = ()
    signed_in = True  # the sessions need no code from the person

    @classmethod
    def defaults(cls):
        return None

    @classmethod
    def setUpClass(cls):
        cls.server = moto.start_moto()
        cls.addClassCleanup(moto.stop_moto, cls.server)
        cls.seeded = seed.seed(cls.server.endpoint)
        # With the cloud's back end, what the page writes shows in its lists and history.
        cls.back_end = moto.start_back_end(cls.server)
        cls.addClassCleanup(cls.back_end.stop)
        cls.home = ZelkoHome()
        cls.addClassCleanup(cls.home.cleanup)
        moto.write_aws_config(cls.home.path, cls.seeded, endpoint=cls.back_end.url)
        if cls.defaults():
            cls.home.write_defaults(cls.defaults())
        cls.port = free_port()
        env = dict(moto.shell_env(cls.seeded, cls.home.path, endpoint=cls.back_end.url), ZELKO_UI_PORT=str(cls.port), ZELKO_UI_NO_BROWSER="true")
        cls.child = spawn(cls.home, list(cls.ui_args), timeout=TIMEOUT, user=USER, **env)
        cls.addClassCleanup(lambda: cls.child.isalive() and cls.child.terminate(force=True))
        cls.child.expect(r"(http://127\.0\.0\.1:\d+/#key=[0-9a-f]{64})")
        cls.browser = Browser(cls.child.match.group(1))
        cls.addClassCleanup(cls.browser.close)

    def setUp(self):
        self.b = self.browser
        self.b.size(*WIDE)
        self.b.page.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": "light"}])
        self.b.reload()
        self.expected_statuses = ()
        if self.defaults() and self.signed_in:
            self.b.wait_names()

    def tearDown(self):
        self.b.screenshot(self.id().split(".")[-1])
        errors = self.b.console_errors(self.expected_statuses)
        self.assertEqual(errors, [], "the page's console shows errors")

    def ssm(self, env="dev"):
        return self.seeded.client(env, "ssm")

    def exists(self, name, env="dev"):
        try:
            self.ssm(env).get_parameter(Name=name)
            return True
        except self.ssm(env).exceptions.ParameterNotFound:
            return False

    def open_parameter(self, name):
        self.b.click("#names li", name)
        self.b.wait_detail(name)

    def write_elsewhere(self, name, value, **fields):
        """Writes a String through the cloud's back end, as another person's zelko would, and
        opens it once the page has read the names again."""
        writer = seed.make_client("ssm", self.back_end.url, LAYOUT.primary_region, self.seeded.credentials("dev", None))
        writer.put_parameter(Name=name, Value=value, Type="String", **fields)
        self.b.reload()
        self.b.wait_names()
        self.open_parameter(name)

    def detail_field(self, label):
        return self.b.js("(() => { const dt = Array.from(document.querySelectorAll('#detail dt'))"
                         ".find((d) => d.textContent === %s); return dt ? dt.nextElementSibling.innerText : null; })()"
                         % json.dumps(label))

    def banner_texts(self):
        return self.b.js("Array.from(document.querySelectorAll('#banners .banner'), (b) => b.innerText)")


class ConfiguredUserTest(BrowserCase):
    """A bastion user with a role in every run environment; the page opens in dev."""

    @classmethod
    def defaults(cls):
        return bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)

    def test_each_tab_shows_only_its_own_panel(self):
        panels = ["params", "history", "audit", "usage", "investigate", "ots"]
        for panel in panels:
            with self.subTest(panel=panel):
                self.b.click("nav [data-tab=%s]" % panel)
                shown = [p for p in panels if self.b.visible("#" + p)]
                self.assertEqual(shown, [panel])
                self.b.screenshot("tab-" + panel)
        # The arrow keys move along the tabs.
        self.b.key("ArrowRight")
        self.assertEqual([p for p in panels if self.b.visible("#" + p)], ["params"])
        self.assertEqual(self.b.js("document.activeElement.dataset.tab"), "params")

    def test_roles_and_regions_of_the_cloud_are_offered(self):
        self.b.wait("document.querySelectorAll('#region option').length > 1", "the cloud's regions")
        self.assertEqual(self.b.js("Array.from(document.querySelectorAll('#region option'), (o) => o.value)"),
                         ["us-east-1", "us-west-2"])
        self.assertEqual(self.b.js("document.querySelector('#region').value"), "us-east-1")
        # The next role, chosen with the keyboard: its account's values show.
        self.b.js("document.querySelector('#role').focus()")
        self.b.key("ArrowDown")
        self.assertEqual(self.b.js("document.querySelector('#role').selectedOptions[0].textContent"), "qa / devops")
        self.b.wait_names()
        self.open_parameter("/app/orders/log-level")
        self.assertEqual(self.detail_field("Value"), LAYOUT.latest_values("qa")["/app/orders/log-level"])
        # The other region holds no application parameters.
        self.b.js("document.querySelector('#region').focus()")
        self.b.key("ArrowDown")
        self.b.wait("document.querySelector('#names').innerText.includes('No parameters.')", "the empty region")
        self.assertEqual(self.b.js("document.querySelector('#region').value"), "us-west-2")
        sent = [r["headers"].get("ActiveRegion") for r in self.b.requests() if "/config/names" in r["url"]]
        self.assertEqual(sent[-1], "us-west-2")

    def test_answers_kept_for_a_while_are_each_environments_own(self):
        # The answers the browser may keep for half a minute depend on the role and region the
        # request names, not only on its address: asked in one environment and then in another,
        # each gets its own, as the page does when the person changes role.
        answers = self.b.js("""(async () => {
            const key = sessionStorage.getItem('zelko-key');
            const user = await (await fetch('/user/user', { headers: { 'X-Zelko-Key': key } })).json();
            const out = {};
            for (const role of user.assumable_roles) {
              const headers = { 'X-Zelko-Key': key, ActiveRole: JSON.stringify(role), ActiveRegion: 'us-east-1' };
              const answer = await (await fetch('/config/replicationKey', { headers })).json();
              out[role.run_env.env] = answer.data.kms_key_id;
            }
            return out;
        })()""")
        for env in LAYOUT.envs:
            with self.subTest(env=env):
                expected = self.ssm(env).get_parameter(Name="/zelko/kms/replication-key-id")["Parameter"]["Value"]
                self.assertEqual(answers[env], expected)

    def test_details_name_the_key_and_the_replication(self):
        self.open_parameter("/app/web-gateway/datadog-api-key")
        self.assertEqual(self.detail_field("Type"), "SecureString")
        # The key by its alias, never its id; the secret masked until revealed.
        key_ids = [p["Value"] for p in self.ssm().get_parameters(
            Names=["/zelko/kms/app-key-id", "/zelko/kms/replication-key-id"])["Parameters"]]
        shown_key = self.detail_field("KMS key")
        self.assertIn(shown_key, ("app", "replication"))
        self.assertNotIn(shown_key, key_ids)
        latest = LAYOUT.latest_values("dev")["/app/web-gateway/datadog-api-key"]
        self.assertNotIn(latest, self.b.text("#detail"))
        self.b.click("#detail button", "Reveal")
        self.assertIn(latest, self.detail_field("Value"))
        # Copying puts the value itself on the clipboard, masked or not.
        self.b.page.call("Browser.grantPermissions", origin=self.b.js("location.origin"),
                         permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
        self.b.click("#detail button", "Hide")
        self.b.click("#detail button", "Copy value")
        self.b.wait("document.body.innerText.includes('Copied the value of /app/web-gateway/datadog-api-key.')",
                    "the copy notice")
        self.assertEqual(self.b.js("navigator.clipboard.readText()"), latest)
        self.assertEqual(self.b.text("#replicated-from dd"), "/shared/datadog/api-key")
        self.assertEqual(self.detail_field("Tier"), "Standard")
        # From the source, its destination is one click away.
        self.open_parameter("/shared/datadog/api-key")
        self.assertIn("/app/web-gateway/datadog-api-key", self.b.text("#replicated-to"))
        self.b.click("#replicated-to button", "/app/web-gateway/datadog-api-key")
        self.b.wait_detail("/app/web-gateway/datadog-api-key")
        self.b.screenshot("details-replicated-secret")

    def test_tree_and_keys_find_a_parameter(self):
        self.b.wait("document.querySelectorAll('#tree summary').length > 3", "the namespace tree")
        roots = self.b.js("Array.from(document.querySelectorAll('#tree > ul > li > details > summary'),"
                          " (s) => s.dataset.dir)")
        self.assertEqual(sorted(roots), ["/app", "/infra", "/shared"])
        # A directory narrows the list; a leaf opens the parameter.
        self.b.click("#tree summary", "orders/")
        self.assertEqual(self.b.js("document.querySelector('#filter').value"), "/app/orders/")
        names = self.b.js("Array.from(document.querySelectorAll('#names li'), (li) => li.textContent)")
        self.assertTrue(names and all(n.startswith("/app/orders/") for n in names), names)
        self.b.click("#tree button.leaf", "log-level")
        self.b.wait_detail("/app/orders/log-level")
        # "/" goes to the filter from anywhere; arrows walk the list and show each parameter.
        self.b.click("nav [data-tab=history]")
        self.b.key("/")
        self.assertTrue(self.b.visible("#params"))
        self.assertEqual(self.b.js("document.activeElement.id"), "filter")
        self.b.type("billing/db/")
        self.b.wait("document.querySelectorAll('#names li').length === 2", "the filtered names")
        self.b.key("ArrowDown")
        self.b.key("ArrowDown")
        self.b.wait_detail("/app/billing/db/user")
        self.assertEqual(self.b.js("document.activeElement.textContent"), "/app/billing/db/user")
        self.b.key("ArrowUp")
        self.b.key("Enter")
        self.b.wait_detail("/app/billing/db/password")

    def test_saved_notice_stays_visible(self):
        self.b.click("#new")
        self.b.wait("document.querySelectorAll('#detail input').length > 1", "the new parameter's form")
        self.b.fill("#detail input", "/app/ui-app/notice")
        self.b.fill("#detail textarea", "first")
        self.b.click("#detail button", "Save")
        self.b.wait_detail("/app/ui-app/notice")
        self.b.wait("Array.from(document.querySelectorAll('#names li')).some((li) =>"
                    " li.textContent === '/app/ui-app/notice')", "the new name in the list")
        # Once the list and details are read again, the notice is still there to read.
        self.b.js("new Promise((done) => setTimeout(done, 500))")
        self.assertIn("Saved /app/ui-app/notice.", self.b.js("document.body.innerText"))
        self.assertEqual(self.ssm().get_parameter(Name="/app/ui-app/notice")["Parameter"]["Value"], "first")

    def test_edit_and_rename_move_the_parameter(self):
        name = "/app/ui-app/before"
        self.write_elsewhere(name, "kept value", Description="to be moved")
        self.b.click("#detail button", "Edit")
        self.b.wait("document.querySelectorAll('#detail input').length > 1", "the edit form")
        self.b.fill("#detail input", "/app/ui-app/after")
        self.b.fill("#detail textarea", "changed value")
        self.b.click("#detail button", "Save")
        self.b.wait_detail("/app/ui-app/after")
        moved = self.ssm().get_parameter(Name="/app/ui-app/after")["Parameter"]
        self.assertEqual(moved["Value"], "changed value")
        self.assertFalse(self.exists(name), "the old name is gone")
        self.b.wait("!Array.from(document.querySelectorAll('#names li')).some((li) => li.textContent === %s)"
                    % json.dumps(name), "the old name out of the list")

    def test_tier_is_the_one_parameter_store_reports(self):
        name = "/app/ui-app/advanced"
        self.write_elsewhere(name, "short", Tier="Advanced")
        # A short value, yet the advanced tier it was stored in.
        self.assertEqual(self.detail_field("Tier"), "Advanced")
        self.open_parameter("/shared/db/port")
        self.assertEqual(self.detail_field("Tier"), "Standard")

    def test_share_through_the_dialog_shows_the_new_mapping(self):
        source, destination = "/shared/db/port", "/app/ui-app-share/db-port"
        self.open_parameter(source)
        self.b.click("#detail button", "Share")
        self.b.wait("document.activeElement && document.activeElement.id === 'share-destination'", "the share dialog")
        self.b.type(destination)
        self.b.screenshot("share-dialog")
        self.b.click("dialog[open] button", "Continue")
        self.b.wait("(() => { const to = document.querySelector('#replicated-to');"
                    " return to && to.innerText.includes(%s); })()" % json.dumps(destination), "the new mapping")
        item = self.seeded.client("dev", "dynamodb").get_item(
            TableName="zelko-config-replication", Key={"destination": {"S": destination}}, ConsistentRead=True)["Item"]
        self.assertEqual((item["source"]["S"], item["type"]["S"], item["user"]["S"]), (source, "app", USER))
        self.b.js("new Promise((done) => setTimeout(done, 500))")
        self.assertIn("Shared %s to %s." % (source, destination), " ".join(self.banner_texts()))
        # The same destination again: refused with the guard's words, which stay until dismissed.
        self.expected_statuses = (400,)
        self.b.click("#detail button", "Share")
        self.b.wait("document.activeElement && document.activeElement.id === 'share-destination'", "the share dialog")
        self.b.type(destination)
        self.b.click("dialog[open] button", "Continue")
        self.b.wait("document.querySelectorAll('#banners .banner.error').length === 1", "the refusal")
        self.assertIn("The destination %s already receives %s" % (destination, source), self.banner_texts()[-1])
        # Cancelling shares nothing.
        self.b.click("#detail button", "Share")
        self.b.wait("document.activeElement && document.activeElement.id === 'share-destination'", "the share dialog")
        self.b.type("/app/ui-app-share/cancelled")
        self.b.click("dialog[open] button", "Cancel")
        self.b.wait("document.querySelector('dialog[open]') === null", "the dialog closed")
        self.assertNotIn("Item", self.seeded.client("dev", "dynamodb").get_item(
            TableName="zelko-config-replication", Key={"destination": {"S": "/app/ui-app-share/cancelled"}},
            ConsistentRead=True))

    def test_create_with_a_key_then_delete_with_the_guards(self):
        self.b.click("#new")
        self.b.wait("document.querySelectorAll('#edit-key option').length > 1", "the keys to choose from")
        self.assertEqual(self.b.js("Array.from(document.querySelectorAll('#edit-key option'), (o) => o.textContent)"),
                         ["none (String)", "app", "dba"])
        self.b.fill("#edit-name", "/app/ui-app/secret")
        self.b.fill("#edit-value", "s3cr3t")
        self.b.fill("#edit-description", "made in the browser")
        self.b.js("(() => { const s = document.querySelector('#edit-key'); s.value = s.options[2].value;"
                  " s.dispatchEvent(new Event('change')); })()")
        self.b.click("#edit-save")
        self.b.wait_detail("/app/ui-app/secret")
        stored = self.ssm().get_parameter(Name="/app/ui-app/secret", WithDecryption=True)["Parameter"]
        self.assertEqual((stored["Type"], stored["Value"]), ("SecureString", "s3cr3t"))
        self.assertEqual(self.detail_field("KMS key"), "dba")
        # Deleting asks first; cancelling keeps it.
        self.b.click("#detail button", "Delete")
        self.b.click("dialog[open] button", "Cancel")
        self.assertTrue(self.exists("/app/ui-app/secret"))
        self.b.click("#detail button", "Delete")
        self.b.screenshot("delete-dialog")
        self.b.click("dialog[open] button", "Delete")
        self.b.wait("document.querySelector('#detail h2') === null", "the details closed")
        self.assertFalse(self.exists("/app/ui-app/secret"))
        # A replication source is refused with the server's message, which stays until dismissed.
        self.expected_statuses = (400,)
        self.open_parameter("/shared/db/host")
        self.b.click("#detail button", "Delete")
        self.b.click("dialog[open] button", "Delete")
        self.b.wait("document.querySelectorAll('#banners .banner.error').length === 1", "the refusal")
        self.assertIn("Cannot delete zel, it is a source of replication!", self.banner_texts()[-1])
        self.assertTrue(self.exists("/shared/db/host"))
        self.b.js("new Promise((done) => setTimeout(done, 300))")
        self.b.click("#banners .banner.error .dismiss")
        self.assertEqual(self.b.js("document.querySelectorAll('#banners .banner.error').length"), 0)

    def test_history_compares_and_restores_versions(self):
        name = "/app/orders/feature-flags"
        self.open_parameter(name)
        self.b.click("#detail button", "History")
        self.b.wait("document.querySelectorAll('#history-table tbody tr').length === 2", "the two versions")
        self.assertTrue(self.b.visible("#history"))
        rows = self.b.js("Array.from(document.querySelectorAll('#history-table tbody tr'),"
                         " (r) => Array.from(r.cells, (c) => c.innerText))")
        self.assertEqual([r[2] for r in rows], ["2", "1"])  # newest first
        self.assertEqual([r[4] for r in rows], ["li.chen", "li.chen"])
        # The two versions side by side: the changed line marked on both sides.
        self.b.wait("document.querySelector('#diff-table')", "the diff")
        changed = self.b.js("Array.from(document.querySelectorAll('#diff-table tr.changed, #diff-table tr.added,"
                            " #diff-table tr.removed'), (r) => Array.from(r.cells, (c) => c.textContent))")
        self.assertIn(['  "new-checkout": false', '  "new-checkout": true,'], changed)
        self.assertTrue(any('"gift-cards": false' in right for _, right in changed), changed)
        self.b.screenshot("history-diff")
        # Restoring the first version makes it the newest.
        self.b.click("#history-table tbody tr:nth-child(2) button", "Restore")
        self.b.click("dialog[open] button", "Restore")
        self.b.wait("Array.from(document.querySelectorAll('#banners .banner.ok')).some((b) =>"
                    " b.innerText.includes('Restored version 1'))", "the restore notice")
        stored = self.ssm().get_parameter(Name=name)["Parameter"]
        self.assertEqual(stored["Value"], '{"new-checkout": false}')
        self.assertEqual(stored["Version"], 3)

    def test_audit_table_pages_sorts_and_exports(self):
        self.b.click("nav [data-tab=audit]")
        self.b.click("#audit-form button", "Search")
        self.b.wait("document.querySelectorAll('#audit-results tbody tr.clickable').length === 15", "a page of changes")
        status = self.b.text("#audit-results .pager-status")
        total = int(status.split(" of ")[1])
        self.assertGreater(total, 15)
        changes = lambda: set(zip(self.column("#audit-results", 0), self.column("#audit-results", 1)))  # noqa: E731
        first_page = changes()
        self.b.click("#audit-results button", "Next ›")
        self.b.wait("document.querySelector('#audit-results .pager-status').innerText.startsWith('16–')",
                    "the second page")
        self.assertEqual(first_page & changes(), set())
        # Sorting by parameter starts again at the first page, in that order.
        self.b.click("#audit-results th button", "Parameter")
        self.b.wait("document.querySelector('#audit-results .pager-status').innerText.startsWith('1–')",
                    "the sorted first page")
        names = self.column("#audit-results", 1)
        self.assertEqual(names, sorted(names))
        self.b.click("#audit-results th button", "Parameter ▲")
        self.b.wait("document.querySelector('#audit-results th[aria-sort=descending]')", "the descending order")
        self.b.wait("(() => { const n = Array.from(document.querySelectorAll('#audit-results tbody tr'),"
                    " (r) => r.cells[1].textContent); return n.length && n[0] >= n[n.length - 1] && n[0] !== %s; })()"
                    % json.dumps(names[0]), "the rows in descending order")
        # A row's details, with the secret masked.
        self.b.click("#audit-results tbody tr.clickable")
        self.b.wait("document.querySelector('#audit-details dl')", "the change's details")
        # The CSV holds every matching change, not just the page.
        rows = self.download_csv("#audit-results", "audit-log.csv")
        self.assertEqual(rows[0], ["Time", "Parameter", "User", "Action", "Type", "Version", "Value"])
        self.assertEqual(len(rows) - 1, total)
        secrets = [r for r in rows[1:] if r[4] == "SecureString" and r[3] == "PutParameter"]
        self.assertTrue(secrets and all(r[6] == "••••••••" for r in secrets), secrets[:3])

    def test_exported_table_cells_never_start_a_spreadsheet_formula(self):
        # The module every table's "Export CSV" writes with, as the page loaded it.
        values = ["=HYPERLINK(\"https://x.test\",\"a\")", "+1+cmd|' /C calc'!A0", "-2+3", "@SUM(A1:A2)",
                  "\t=1", "\r=1", "a=b", " =1", "plain, with \"quotes\""]
        text = self.b.js("import('/ui.js').then((ui) => ui.toCsv([{label: 'Value', key: 'v'}], %s))"
                         % json.dumps([{"v": v} for v in values]))
        rows = list(csv.reader(io.StringIO(text, newline="")))
        self.assertEqual(rows[0], ["Value"])
        read = [r[0] for r in rows[1:]]
        self.assertEqual(read, ["'" + v if v[0] in "=+-@\t\r" else v for v in values])
        self.assertEqual(read[-3:], values[-3:])

    def test_usage_unrotated_and_investigation_tables(self):
        self.b.click("nav [data-tab=audit]")
        self.b.click("#unrotated-form button", "Search")
        self.b.wait("document.querySelectorAll('#unrotated-results tbody tr').length > 1", "the unrotated secrets")
        secrets = self.column("#unrotated-results", 0)
        self.assertIn("/app/orders/db-password", secrets)
        self.assertNotIn("/app/orders/log-level", secrets)
        self.b.click("nav [data-tab=usage]")
        self.b.click("#usage-form button", "Search")
        self.b.wait("document.querySelectorAll('#usage-results tbody tr').length > 1", "the unread parameters")
        self.b.click("nav [data-tab=investigate]")
        self.b.js("document.querySelector('#investigate-kind').value = 'user';"
                  " document.querySelector('#investigate-kind').dispatchEvent(new Event('change'))")
        self.b.fill("#investigate-subject", "raj.patel")
        self.b.click("#investigate-form button", "Investigate")
        self.b.wait("document.querySelectorAll('#investigate-results tbody tr').length > 1", "raj.patel's activity")
        self.assertEqual(set(self.column("#investigate-results", 1)), {"raj.patel"})
        params = set(self.column("#investigate-results", 2))
        self.assertIn("/app/billing/db/password", params)
        self.b.screenshot("investigate-user")
        rows = self.download_csv("#investigate-results", "investigation.csv")
        self.assertEqual(rows[0][:4], ["Time", "User", "Parameter", "Action"])
        self.assertEqual({r[1] for r in rows[1:]}, {"raj.patel"})

    def test_one_time_secret_is_read_once(self):
        self.expected_statuses = ()
        self.b.click("nav [data-tab=ots]")
        self.b.fill("#ots-value", "handed over in the browser")
        self.b.fill("#ots-hours", "2")
        self.b.click("#ots-put button", "Store")
        self.b.wait("document.querySelector('#ots-new-id')", "the secret's id")
        secret_id = self.b.text("#ots-new-id")
        self.assertRegex(secret_id, r"^[a-z]{14}--[a-z]{14}$")
        self.assertEqual(self.b.text("#ots-command"), "zelko ots get " + secret_id)
        self.b.fill("#ots-secret-id", secret_id)
        self.b.click("#ots-get button", "Read once")
        self.b.wait("document.querySelector('#ots-result').textContent !== ''", "the secret")
        self.assertEqual(self.b.text("#ots-result"), "handed over in the browser")
        self.b.click("#ots-get button", "Read once")
        self.b.wait("document.querySelectorAll('#banners .banner.error').length === 1", "the second read refused")
        self.assertIn("has already been retrieved", self.banner_texts()[-1])
        # More than 48 hours is refused before anything is stored.
        self.b.fill("#ots-value", "too long")
        self.b.fill("#ots-hours", "49")
        self.b.js("document.querySelector('#ots-hours').removeAttribute('max')")
        self.b.click("#ots-put button", "Store")
        self.b.wait("document.querySelectorAll('#banners .banner.error').length === 2", "the refusal")
        self.assertIn("at most 48 hours", self.banner_texts()[-1])

    def test_half_a_laptop_screen_keeps_the_details_readable(self):
        self.b.size(*HALF_LAPTOP)
        self.open_parameter("/app/orders/feature-flags")
        geometry = self.b.js("({detail: document.querySelector('#detail').getBoundingClientRect().width,"
                             " main: document.querySelector('main').clientWidth,"
                             " scroll: document.documentElement.scrollWidth, inner: window.innerWidth})")
        self.b.screenshot("half-laptop")
        self.assertLessEqual(geometry["scroll"], geometry["inner"], "the page scrolls sideways")
        self.assertGreaterEqual(geometry["detail"], 0.9 * (geometry["main"] - 32), geometry)

    def test_dark_mode_follows_the_system(self):
        light = self.b.js("getComputedStyle(document.body).backgroundColor")
        self.b.page.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": "dark"}])
        self.open_parameter("/app/orders/log-level")
        dark = self.b.js("getComputedStyle(document.body).backgroundColor")
        self.b.screenshot("dark-mode")
        self.assertNotEqual(light, dark)
        luminance = lambda rgb: sum(int(x) for x in rgb[rgb.index("(") + 1:-1].split(",")[:3])  # noqa: E731
        self.assertLess(luminance(dark), 150)
        self.assertGreater(luminance(self.b.js("getComputedStyle(document.querySelector('#detail')).color")), 500)

    # -- helpers --------------------------------------------------------------------------------

    def column(self, container, index):
        return self.b.js("Array.from(document.querySelectorAll('%s tbody tr'), (r) => r.cells[%d].textContent)"
                         % (container, index))

    def download_csv(self, container, name):
        folder = tempfile.mkdtemp(prefix="zelko-downloads-")
        self.addCleanup(shutil.rmtree, folder, True)
        try:
            self.b.page.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=folder)
        except DevToolsError:
            self.b.page.call("Page.setDownloadBehavior", behavior="allow", downloadPath=folder)
        self.b.click(container + " button", "Export CSV")
        path = os.path.join(folder, name)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(io.StringIO(f.read())))


class MfaUserTest(BrowserCase):
    """A bastion user whose sessions need an MFA code: the page asks in its own dialog."""

    signed_in = False

    @classmethod
    def defaults(cls):
        return bastion_record("jane.doe", "zelko-bastion-jane.doe", mfa_enabled=True)

    def test_sign_in_dialog_asks_once_for_every_waiting_call(self):
        self.expected_statuses = (401,)
        self.b.wait("document.querySelector('dialog[open] #mfa-code')", "the sign-in dialog")
        self.assertEqual(self.b.js("document.querySelectorAll('dialog[open]').length"), 1)
        self.assertEqual(self.b.js("document.activeElement.id"), "mfa-code")
        self.b.screenshot("mfa-dialog")
        self.b.type("123456")
        self.b.key("Enter")
        self.b.wait_names()
        self.b.wait("document.querySelectorAll('#tree summary').length > 3", "the namespace tree")
        self.assertEqual(self.b.js("document.querySelectorAll('dialog[open]').length"), 0)
        self.assertIn("Signed in again.", self.b.js("document.body.innerText"))
        reauth = [r for r in self.b.requests() if "/user/reauth" in r["url"]]
        self.assertEqual(len(reauth), 1, reauth)
        self.assertIn("mfa=123456", reauth[0]["url"])
        # The page never fell back to the browser's own prompt.
        self.assertFalse([e for e in self.b.page.events if e["method"] == "Page.javascriptDialogOpening"])


class ProfileUserTest(BrowserCase):
    """`zelko ui --profile`: no stored defaults, the profile's own credentials."""

    ui_args = ("ui", "--profile", "zelko-qa")

    def test_the_profile_is_the_one_role_and_parameters_show(self):
        self.b.wait("document.querySelector('#role').options.length || document.querySelector('#banners .error')",
                    "the roles, or why there are none")
        roles = self.b.js("Array.from(document.querySelectorAll('#role option'), (o) => o.textContent)")
        self.assertEqual(len(roles), 1, roles)
        self.assertIn("zelko-qa", roles[0])
        self.b.wait_names()
        names = self.b.js("Array.from(document.querySelectorAll('#names li'), (li) => li.textContent)")
        self.assertIn("/app/orders/log-level", names)
        self.open_parameter("/app/orders/log-level")
        self.assertEqual(self.detail_field("Value"), LAYOUT.latest_values("qa")["/app/orders/log-level"])
        sent = [r["headers"].get("ActiveRole") for r in self.b.requests() if "ActiveRole" in r["headers"]]
        self.assertTrue(sent)
        self.assertNotIn("undefined", sent)
        self.assertEqual({json.loads(s)["profile"] for s in sent}, {"zelko-qa"})


if __name__ == "__main__":
    unittest.main()

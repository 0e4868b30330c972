"""The browser application as a team uses it instead of the Parameter Store console: the name
table with Parameter Store's columns, a parameter's metadata, history that says what changed,
tables that show the latest entries at once, errors that say what to do, one place for
notices, sharing offered only where allowed, layouts that hold at 1400 and 800 pixels, the
header's user name, every action by keyboard, one namespace compared across environments, and
export and delete of a filtered selection. Headless Chromium over the DevTools protocol; every
test ends with the page's console free of errors and a screenshot kept for a person to look at."""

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

from devtools import DevToolsError  # noqa: E402
from zelko_e2e.run import wait_for  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import LAYOUT, TIMEOUT, USER  # noqa: E402
from test_ui_app import WIDE, BrowserCase  # noqa: E402
from zelko_cloud import seed  # noqa: E402

NARROW = (800, 900)
WIDTHS = (("wide", WIDE), ("narrow", NARROW))

# key -> (code, virtual key code, text) for the keys the walks press.
KEYS = {
    "/": ("Slash", 191, "/"), "?": ("Slash", 191, "?"), "ArrowDown": ("ArrowDown", 40, ""),
    "ArrowUp": ("ArrowUp", 38, ""), "Enter": ("Enter", 13, "\r"), "Escape": ("Escape", 27, ""),
    "Tab": ("Tab", 9, ""), "Home": ("Home", 36, ""), " ": ("Space", 32, " "),
}
for letter in "abcdefghijklmnopqrstuvwxyz":
    KEYS[letter] = ("Key" + letter.upper(), ord(letter.upper()), letter)
for digit in "123456789":
    KEYS[digit] = ("Digit" + digit, ord(digit), digit)

# A call from the application's own page, with the tab's key and the role chosen on the page.
PAGE_API = r"""(async (method, path, params, body) => {
  const key = sessionStorage.getItem('zelko-key');
  const user = await (await fetch('/user/user', { headers: { 'X-Zelko-Key': key } })).json();
  const headers = { 'X-Zelko-Key': key, 'Content-Type': 'application/json',
    'ActiveRole': JSON.stringify(user.assumable_roles[Number(document.getElementById('role').value)]),
    'ActiveRegion': document.getElementById('region').value };
  const query = params ? '?' + new URLSearchParams(params) : '';
  const r = await fetch(path + query, { method, headers, body: body ? JSON.stringify(body) : undefined });
  return r.json();
})"""

# Where a name cell wraps: the characters after which a new line starts.
LINE_BREAKS = r"""((cell) => {
  const out = [];
  const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
  let previous = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect) continue;
      if (previous && rect.top > previous.top + 2) out.push(previous.char + '|' + node.data[i]);
      previous = { top: rect.top, char: node.data[i] };
    }
  }
  return out;
})"""


class ConsoleCase(BrowserCase):
    allowed_console = ()  # texts of console errors a test provokes on purpose

    def setUp(self):
        super().setUp()
        self.b.js("window.__mouse = 0; for (const t of ['mousedown', 'mouseup', 'pointerdown']) "
                  "document.addEventListener(t, () => { window.__mouse++; }, true)")

    def tearDown(self):
        self.b.screenshot(self.id().split(".")[-1])
        errors = [e for e in self.b.console_errors(self.expected_statuses)
                  if not any(allowed in e for allowed in self.allowed_console)]
        self.assertEqual(errors, [], "the page's console shows errors")

    def page_api(self, method, path, params=None, body=None):
        return self.b.js(PAGE_API + "(%s, %s, %s, %s)" % (json.dumps(method), json.dumps(path), json.dumps(params),
                                                           json.dumps(body)))

    def press(self, name, modifiers=0, commands=None):
        code, vk, text = KEYS[name]
        down = dict(type="keyDown" if text and not modifiers else "rawKeyDown", key=name, code=code,
                    windowsVirtualKeyCode=vk, modifiers=modifiers)
        if text and not modifiers:
            down["text"] = text
        if commands:
            down["commands"] = commands
        self.b.page.call("Input.dispatchKeyEvent", **down)
        self.b.page.call("Input.dispatchKeyEvent", type="keyUp", key=name, code=code, windowsVirtualKeyCode=vk,
                         modifiers=modifiers)

    def tab_to(self, condition, what, limit=80):
        """Presses Tab until the focused element meets the condition (a script on `e`)."""
        for _ in range(limit):
            if self.b.js("(() => { const e = document.activeElement; return Boolean(e && (%s)); })()" % condition):
                return
            self.press("Tab")
        self.fail("Tab never reached " + what)

    def at_each_width(self, name, check):
        for label, size in WIDTHS:
            with self.subTest(width=label):
                self.b.size(*size)
                check(label)
                self.b.screenshot(name + "-" + label)
        self.b.size(*WIDE)

    def writer(self, env="dev"):
        return seed.make_client("ssm", self.back_end.url, LAYOUT.primary_region, self.seeded.credentials(env, None))

    def show_tab(self, tab):
        self.b.click("nav [data-tab=%s]" % tab)
        self.b.wait("!document.querySelector('#%s').hidden" % tab, "the %s tab" % tab)

    def no_horizontal_scroll(self):
        geometry = self.b.js("({scroll: document.documentElement.scrollWidth, inner: window.innerWidth})")
        self.assertLessEqual(geometry["scroll"], geometry["inner"], "the page scrolls sideways")


class ConsoleTest(ConsoleCase):
    """A bastion user with a role in every run environment; the page opens in dev."""

    @classmethod
    def defaults(cls):
        return bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)

    # -- the name table -------------------------------------------------------------------------

    def table_rows(self):
        return self.b.js("Array.from(document.querySelectorAll('#catalog-table tbody tr[data-name]'), (r) => ({"
                         " name: r.dataset.name, type: r.cells[2].innerText.trim(), tier: r.cells[3].innerText,"
                         " modified: r.cells[4].innerText, description: r.cells[5].innerText,"
                         " secret: Boolean(r.querySelector('.secret-marker')) }))")

    def test_name_table_has_the_consoles_columns_sorts_and_filters(self):
        self.writer().put_parameter(Name="/app/ui-table/advanced", Value="a", Type="String", Tier="Advanced",
                                    Description="kept in the advanced tier")
        self.b.reload()
        self.b.wait_names()
        # The compact list marks secrets too, its items still the bare names.
        self.b.wait("document.querySelector('#names li[data-type=SecureString]')", "the secret markers of the list")
        marked = self.b.js("Array.from(document.querySelectorAll('#names li[data-type=SecureString]'), (l) => l.textContent)")
        self.assertIn("/app/orders/db-password", marked)
        self.assertNotIn("/app/orders/log-level", marked)
        self.show_tab("catalog")
        self.b.wait("document.querySelectorAll('#catalog-table tbody tr[data-name]').length > 5 &&"
                    " document.querySelector('#catalog-table .secret-marker')", "the name table")
        heads = self.b.js("Array.from(document.querySelectorAll('#catalog-table thead th'), (t) => t.innerText.trim())")
        self.assertEqual(heads[1:6], ["Name ▲", "Type", "Tier", "Last modified", "Description"])
        rows = {r["name"]: r for r in self.table_rows()}
        self.assertTrue(rows["/app/orders/db-password"]["secret"])
        self.assertFalse(rows["/app/orders/log-level"]["secret"])
        self.assertEqual(rows["/app/orders/log-level"]["description"], LAYOUT.parameter("/app/orders/log-level").description)
        self.assertRegex(rows["/app/orders/log-level"]["modified"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(rows["/app/ui-table/advanced"]["tier"], "Advanced")

        def check(width):
            # Sorted by the last change: newest first at the first press, then oldest first.
            for _ in range(2):
                if self.b.js("document.querySelectorAll('#catalog-table th')[4].getAttribute('aria-sort')") == "descending":
                    break
                self.b.js("document.querySelectorAll('#catalog-table th')[4].querySelector('button').focus()")
                self.press("Enter")
            self.assertEqual(self.b.js("document.querySelectorAll('#catalog-table th')[4].innerText.trim()"),
                             "Last modified ▼")
            times = [r["modified"] for r in self.table_rows() if r["modified"]]
            self.assertEqual(times, sorted(times, reverse=True))
            self.assertEqual(self.table_rows()[0]["name"], "/app/ui-table/advanced")
            # Type, tier and text filters narrow the rows, together.
            self.b.js("(() => { const s = document.querySelector('#catalog-type'); s.value = 'SecureString';"
                      " s.dispatchEvent(new Event('input')); })()")
            secrets = self.table_rows()
            self.assertTrue(secrets and all(r["type"] == "SecureString" and r["secret"] for r in secrets), secrets)
            self.b.js("(() => { const s = document.querySelector('#catalog-type'); s.value = '';"
                      " s.dispatchEvent(new Event('input')); const t = document.querySelector('#catalog-tier');"
                      " t.value = 'Advanced'; t.dispatchEvent(new Event('input')); })()")
            self.assertEqual([r["name"] for r in self.table_rows()], ["/app/ui-table/advanced"])
            self.b.js("(() => { const t = document.querySelector('#catalog-tier'); t.value = '';"
                      " t.dispatchEvent(new Event('input')); })()")
            # Text is looked for in the names, and in the descriptions when asked.
            self.b.fill("#catalog-filter", "database user")
            self.assertEqual(self.table_rows(), [])
            self.b.click("#catalog-descriptions")
            self.assertIn("/app/orders/db-password", [r["name"] for r in self.table_rows()])
            self.assertTrue(all("database user" in r["description"].lower() for r in self.table_rows()))
            self.b.click("#catalog-descriptions")
            self.b.fill("#catalog-filter", "")
            self.no_horizontal_scroll()
        self.at_each_width("name-table", check)
        # A name opens its parameter.
        self.b.click("#catalog-table button.open", "/app/orders/log-level")
        self.b.wait_detail("/app/orders/log-level")

    # -- the parameter page ---------------------------------------------------------------------

    def test_parameter_page_shows_metadata_and_who_changed_it_last(self):
        name = "/app/ui-meta/labelled"
        writer = self.writer()
        writer.put_parameter(Name=name, Value="v1", Type="String", Description="with a label")
        writer.label_parameter_version(Name=name, ParameterVersion=1, Labels=["blue"])
        expiring = "/app/ui-meta/expiring"
        writer.put_parameter(Name=expiring, Value="v", Type="String", Tier="Advanced", Policies=json.dumps(
            [{"Type": "Expiration", "Version": "1.0", "Attributes": {"Timestamp": "2030-01-01T00:00:00.000Z"}}]))
        self.b.reload()
        self.b.wait_names()

        def check(width):
            self.open_parameter("/app/orders/log-level")
            self.assertRegex(self.detail_field("Last modified"), r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
            self.assertRegex(self.detail_field("ARN"), r"^arn:aws:ssm:us-east-1:\d{12}:parameter/app/orders/log-level$")
            self.assertEqual(self.detail_field("Data type"), "text")
            self.assertEqual(self.detail_field("Policies"), "none")
            # Parameter Store does not name the writer here; the newest audit entry does.
            logs = self.page_api("GET", "/audit/logs", {"name": "/app/orders/log-level", "one-page": "true",
                                                        "sort-key": "time", "sort-direction": "desc"})["data"]
            self.assertEqual(self.detail_field("Last changed by"), logs[0]["user"] + " (from the audit log)")
            self.open_parameter(name)
            self.assertEqual(self.detail_field("Labels"), "blue")
            self.open_parameter(expiring)
            self.assertIn("Expiration", self.detail_field("Policies"))
            self.assertIn("2030-01-01", self.detail_field("Policies"))
        self.at_each_width("parameter-page", check)

    # -- history --------------------------------------------------------------------------------

    def test_history_names_the_type_and_what_each_change_changed(self):
        name = "/app/ui-history/changes"
        writer = self.writer()
        writer.put_parameter(Name=name, Value="one", Type="String", Description="first")
        writer.put_parameter(Name=name, Value="two", Type="String", Description="first", Overwrite=True)
        writer.put_parameter(Name=name, Value="two", Type="String", Description="second", Overwrite=True)
        writer.put_parameter(Name=name, Value="two", Type="SecureString", Description="second", Overwrite=True)
        self.b.reload()
        self.b.wait_names()
        self.open_parameter(name)
        self.b.click("#detail button", "History")

        def check(width):
            self.b.wait("document.querySelectorAll('#history-table tbody tr').length === 4", "the four versions")
            heads = self.b.js("Array.from(document.querySelectorAll('#history-table thead th'), (t) => t.textContent)")
            self.assertEqual(heads[5:7], ["Type", "Change"])
            rows = self.b.js("Array.from(document.querySelectorAll('#history-table tbody tr'),"
                             " (r) => [r.cells[2].innerText, r.cells[5].innerText, r.cells[6].innerText])")
            self.assertEqual([r[0] for r in rows], ["4", "3", "2", "1"])
            self.assertEqual([r[1] for r in rows], ["SecureString", "String", "String", "String"])
            self.assertTrue(rows[0][2].startswith("type"), rows[0])
            self.assertEqual([r[2] for r in rows[1:]], ["description", "value", "created"])
            # The secret version stays masked.
            self.assertNotIn("two", self.b.js("document.querySelector('#history-table tbody tr').cells[7].innerText"))
            self.no_horizontal_scroll()
        self.at_each_width("history-changes", check)

    # -- audit and usage ------------------------------------------------------------------------

    def test_audit_and_usage_show_the_latest_entries_at_once(self):
        def check(width):
            self.b.reload()
            self.b.wait_names()
            self.show_tab("audit")
            # No Search pressed: the newest changes are there.
            self.b.wait("document.querySelectorAll('#audit-results tbody tr.clickable').length === 15",
                        "the latest changes")
            times = self.b.js("Array.from(document.querySelectorAll('#audit-results tbody tr'), (r) => r.cells[0].innerText)")
            self.assertEqual(times, sorted(times, reverse=True))
            newest = self.page_api("GET", "/audit/logs", {"one-page": "true", "sort-key": "time",
                                                          "sort-direction": "desc"})["data"][0]
            self.assertEqual(self.b.js("document.querySelector('#audit-results tbody tr').cells[1].textContent"),
                             newest["parameter_name"])
            self.b.wait("document.querySelectorAll('#unrotated-results tbody tr').length > 1", "the unrotated secrets")
            self.show_tab("usage")
            self.b.wait("document.querySelectorAll('#usage-results tbody tr').length > 1", "the latest reads")
            self.no_horizontal_scroll()
        self.at_each_width("audit-at-once", check)

    # -- errors and notices ---------------------------------------------------------------------

    def test_a_refusal_reads_as_the_guards_reason(self):
        self.expected_statuses = (400,)

        def check(width):
            self.b.reload()
            self.b.wait_names()
            self.open_parameter("/shared/db/host")
            self.b.click("#detail button", "Delete")
            self.b.click("dialog[open] button", "Delete")
            self.b.wait("document.querySelectorAll('#banners .banner.error').length === 1", "the refusal")
            text = self.banner_texts()[-1]
            self.assertIn("Cannot delete zel, it is a source of replication!", text)
            self.assertNotIn("Invalid request submitted", text)
        self.at_each_width("refusal", check)

    def test_notices_live_in_one_place_and_end_with_their_view(self):
        self.expected_statuses = (400,)

        def check(width):
            name = "/app/ui-notice/saved-" + width
            self.show_tab("params")
            self.b.click("#new")
            self.b.wait("document.querySelector('#edit-name')", "the new parameter's form")
            self.b.fill("#edit-name", name)
            self.b.fill("#edit-value", "saved")
            self.b.click("#edit-save")
            self.b.wait_detail(name)
            self.b.wait("document.querySelectorAll('#banners .banner.ok').length === 1", "the saved notice")
            # Another view: the notice of the last one is gone.
            self.show_tab("usage")
            self.assertEqual(self.banner_texts(), [])
            self.show_tab("params")
            # A success before a failure gives way to it; errors outlive navigation until dismissed.
            self.open_parameter(name)
            self.b.click("#detail button", "Edit")
            self.b.wait("document.querySelector('#edit-name')", "the edit form")
            self.b.fill("#edit-value", "again")
            self.b.click("#edit-save")
            self.b.wait("Array.from(document.querySelectorAll('#banners .banner.ok')).some((b) =>"
                        " b.innerText.includes('Saved ' + %s + '.'))" % json.dumps(name), "the second saved notice")
            self.open_parameter("/shared/db/host")
            self.b.click("#detail button", "Delete")
            self.b.click("dialog[open] button", "Delete")
            self.b.wait("document.querySelectorAll('#banners .banner.error').length === 1", "the refusal")
            self.assertEqual(self.b.js("document.querySelectorAll('#banners .banner.ok').length"), 0)
            self.assertEqual(self.b.js("document.querySelectorAll('.banner').length"),
                             self.b.js("document.querySelectorAll('#banners .banner').length"))
            self.show_tab("audit")
            self.assertEqual(len(self.banner_texts()), 1)
            self.b.click("#banners .banner.error .dismiss")
            self.assertEqual(self.banner_texts(), [])
        self.at_each_width("notices", check)

    # -- sharing --------------------------------------------------------------------------------

    def test_share_is_offered_only_where_the_rule_allows(self):
        def check(width):
            self.open_parameter("/app/orders/log-level")
            buttons = self.b.js("Array.from(document.querySelectorAll('#detail .actions button'), (b) => b.textContent)")
            self.assertNotIn("Share", buttons)
            rule = self.b.text("#share-rule")
            self.assertIn("/app/", rule)
            self.assertIn("only ever receive copies", rule)
            self.open_parameter("/shared/db/port")
            self.assertFalse(self.b.visible("#share-rule"))
            # Nothing left out of the page shows up as a stray word in its place.
            self.assertNotIn("null", self.b.text("#detail"))
            self.b.click("#detail button", "Share")
            self.b.wait("document.activeElement && document.activeElement.id === 'share-destination'", "the dialog")
            self.assertIn("only ever receive copies", self.b.text("dialog[open]"))
            self.b.screenshot("share-rule-" + width)
            self.b.click("dialog[open] button", "Cancel")
            self.b.wait("!document.querySelector('dialog[open]')", "the dialog closed")
        self.at_each_width("share-rule", check)

    # -- narrow screens -------------------------------------------------------------------------

    def test_the_hint_says_where_the_list_is(self):
        def check(width):
            self.b.reload()
            self.b.wait_names()
            hint = self.b.text("#detail .hint")
            self.assertEqual(hint, "Choose a parameter " + ("on the left." if width == "wide" else "in the list above."))
            if width == "narrow":
                # The list is indeed above the details.
                self.assertLess(self.b.js("document.querySelector('#names').getBoundingClientRect().bottom"),
                                self.b.js("document.querySelector('#detail').getBoundingClientRect().top"))
            self.no_horizontal_scroll()
        self.at_each_width("choose-hint", check)

    def test_the_audit_table_keeps_names_and_dates_whole(self):
        def check(width):
            self.show_tab("audit")
            self.b.click("#audit-form button", "Search")
            self.b.wait("document.querySelectorAll('#audit-results tbody tr.clickable').length === 15", "the changes")
            breaks = self.b.js("Array.from(document.querySelectorAll('#audit-results tbody tr.clickable'),"
                               " (r) => %s(r.cells[1]))" % LINE_BREAKS)
            inside_words = [b for cell in breaks for b in cell if b[0] not in "/-_."]
            lines = self.b.js("Array.from(document.querySelectorAll('#audit-results tbody tr.clickable'), (r) => {"
                              " const r2 = document.createRange(); r2.selectNodeContents(r.cells[0]);"
                              " return new Set(Array.from(r2.getClientRects(), (x) => Math.round(x.top))).size; })")
            self.assertEqual(len(lines), 15)
            # Both faults at once: names broken inside a word, dates on more than one line.
            self.assertEqual((inside_words, [n for n in lines if n > 1]), ([], []))
            self.no_horizontal_scroll()
        self.at_each_width("audit-layout", check)

    # -- keyboard -------------------------------------------------------------------------------

    def test_help_lists_the_keys_and_focus_is_visible(self):
        def check(width):
            self.b.js("document.activeElement && document.activeElement.blur()")
            self.press("?")
            self.b.wait("document.querySelector('dialog[open] #keys-help')", "the keys' help")
            keys = self.b.js("Array.from(document.querySelectorAll('#keys-help kbd'), (k) => k.textContent)")
            for key in ("/", "?", "r", "e", "h", "Ctrl+Enter", "Escape"):
                self.assertIn(key, keys)
            # The whole list is on the screen, whatever the width.
            box = self.b.js("(() => { const r = document.querySelector('dialog[open]').getBoundingClientRect();"
                            " return {bottom: r.bottom, right: r.right, h: innerHeight, w: innerWidth}; })()")
            self.assertLessEqual(box["right"], box["w"])
            self.b.screenshot("keys-help-" + width)
            self.press("Escape")
            self.b.wait("!document.querySelector('dialog[open]')", "the help closed")
            # Every stop of the Tab key shows where it is.
            unseen = []
            for _ in range(12):
                self.press("Tab")
                style = self.b.js("(() => { const e = document.activeElement; const s = getComputedStyle(e);"
                                  " return {id: e.id || e.textContent.slice(0, 20), outline: s.outlineStyle,"
                                  " width: parseFloat(s.outlineWidth)}; })()")
                if style["outline"] == "none" or style["width"] < 1:
                    unseen.append(style["id"])
            self.assertEqual(unseen, [])
        self.at_each_width("keys", check)
        self.assertEqual(self.b.js("window.__mouse"), 0)

    def test_a_keyboard_only_walk_from_a_parameter_to_the_audit(self):
        name = "/app/ui-keys/walk"
        self.writer().put_parameter(Name=name, Value="first", Type="SecureString", Description="walked")
        self.b.reload()
        self.b.wait_names()
        self.b.js("window.__mouse = 0; for (const t of ['mousedown', 'mouseup', 'pointerdown']) "
                  "document.addEventListener(t, () => { window.__mouse++; }, true)")
        self.b.js("document.activeElement && document.activeElement.blur()")
        # Open the parameter.
        self.press("/")
        self.b.type(name)
        self.press("ArrowDown")
        self.press("Enter")
        self.b.wait_detail(name)
        self.assertNotIn("first", self.b.text("#detail"))
        # Reveal it.
        self.press("r")
        self.assertEqual(self.detail_field("Value").split("\n")[0].replace("Hide", "").strip(), "first")
        # Edit and save.
        self.press("e")
        self.b.wait("document.activeElement && document.activeElement.id === 'edit-name'", "the edit form")
        self.press("Tab")
        self.assertEqual(self.b.js("document.activeElement.id"), "edit-value")
        self.press("a", modifiers=2, commands=["selectAll"])
        self.b.type("second")
        self.press("Enter", modifiers=2)
        self.b.wait("Array.from(document.querySelectorAll('#banners .banner.ok')).some((b) =>"
                    " b.innerText.includes('Saved " + name + ".'))", "the saved notice")
        self.b.wait_detail(name)
        stored = self.ssm().get_parameter(Name=name, WithDecryption=True)["Parameter"]
        self.assertEqual(stored["Value"], "second")
        # Its history, then version 1 restored.
        self.b.js("document.querySelector('#detail').focus()")
        self.press("h")
        self.b.wait("document.querySelectorAll('#history-table tbody tr').length === 2", "the two versions")
        self.tab_to("e.textContent === 'Restore' && e.closest('tr').cells[2].innerText === '1'", "version 1's Restore")
        self.press("Enter")
        self.b.wait("document.querySelector('dialog[open]')", "the restore question")
        self.assertEqual(self.b.js("document.activeElement.textContent"), "Restore")
        self.press("Enter")
        self.b.wait("Array.from(document.querySelectorAll('#banners .banner.ok')).some((b) =>"
                    " b.innerText.includes('Restored version 1'))", "the restore notice")
        self.assertEqual(self.ssm().get_parameter(Name=name, WithDecryption=True)["Parameter"]["Value"], "first")
        # Search the audit for it.
        self.b.js("document.activeElement && document.activeElement.blur()")
        self.press("5")
        self.assertEqual(self.b.js("document.activeElement.id"), "audit-filter")
        self.b.type(name)
        self.press("Enter")
        self.b.wait("(() => { const n = Array.from(document.querySelectorAll('#audit-results tbody tr.clickable'),"
                    " (r) => r.cells[1].textContent); return n.length >= 3 && n.every((x) => x === %s); })()"
                    % json.dumps(name), "the audit of the parameter")
        self.assertEqual(self.b.js("window.__mouse"), 0, "a mouse event happened")

    # -- compare --------------------------------------------------------------------------------

    def test_compare_one_namespace_across_environments(self):
        namespace = "/app/orders"
        only_dev = namespace + "/ui-compare-dev-only"
        self.writer("dev").put_parameter(Name=only_dev, Value="here alone", Type="String", Overwrite=True)

        def check(width):
            self.show_tab("compare")
            self.b.fill("#compare-namespace", namespace)
            self.b.click("#compare-form button", "Compare")
            self.b.wait("document.querySelector('#compare-table')", "the comparison")
            envs = self.b.js("Array.from(document.querySelectorAll('#compare-table thead th'), (t) => t.textContent)")[1:-2]
            readable = [e for e in envs if e.split(" / ")[0] in LAYOUT.envs]
            self.assertGreaterEqual(len(readable), 2, envs)
            values = {e: dict(LAYOUT.latest_values(e.split(" / ")[0])) for e in envs}
            values[next(e for e in envs if e.startswith("dev "))][only_dev] = "here alone"
            rows = self.b.js("Array.from(document.querySelectorAll('#compare-table tbody tr[data-name]'), (r) =>"
                             " [r.dataset.name, r.dataset.status, Array.from(r.cells).slice(1, -2).map((c) => c.innerText)])")
            names = sorted({n for v in values.values() for n in v if n.startswith(namespace + "/")})
            self.assertEqual([r[0] for r in rows], names)
            for row_name, status, cells in rows:
                seen = [values[e].get(row_name) for e in envs]
                present = [v for v in seen if v is not None]
                expected = "different" if len(set(present)) > 1 else "missing" if None in seen else "same"
                self.assertEqual(status, expected, row_name)
                for env, cell, value in zip(envs, cells, seen):
                    self.assertEqual(cell == "missing", value is None, (row_name, env, cell))
            self.assertEqual(self.b.js("document.querySelector('#compare-table tr[data-name=\"%s\"]').dataset.status"
                                       % only_dev), "missing")
            # No value is on the page until a row is revealed.
            page = self.b.text("#compare-results")
            for v in values.values():
                for n, value in v.items():
                    if n.startswith(namespace + "/") and len(value) > 3:
                        self.assertNotIn(value, page, n)
            secret = "/app/orders/db-password"
            self.b.js("document.querySelector('#compare-table tr[data-name=\"%s\"] button').click()" % secret)
            self.b.wait("document.querySelector('#compare-table tr[data-name=\"%s\"]').innerText.includes(%s)"
                        % (secret, json.dumps(values[envs[0]][secret])), "the revealed values")
            revealed = self.b.js("Array.from(document.querySelector('#compare-table tr[data-name=\"%s\"]').cells)"
                                 ".slice(1, -2).map((c) => c.innerText.replace('secret', '').trim())" % secret)
            self.assertEqual(revealed, [values[e][secret] for e in envs])
            # Only the differences, on request.
            self.b.click("#compare-differences")
            statuses = self.b.js("Array.from(document.querySelectorAll('#compare-table tbody tr[data-name]'), (r) => r.dataset.status)")
            self.assertNotIn("same", statuses)
            self.b.click("#compare-differences")
            self.no_horizontal_scroll()
        self.at_each_width("compare", check)

    def test_compare_reports_a_secret_kept_under_another_key(self):
        # The same value under two KMS keys differs only by its key: the page's comparison must
        # know the keys, as `config diff` does.
        name = "/app/orders/ui-compare-keyed"
        envs = [e for e in LAYOUT.envs][:2]
        for env, key in zip(envs, ["alias/ui-compare-one", "alias/ui-compare-two"]):
            writer = self.writer(env)
            writer.put_parameter(Name=name, Value="same value", Type="SecureString", KeyId=key, Overwrite=True)
            self.addCleanup(writer.delete_parameter, Name=name)
        out = self.page_api("GET", "/config/compare", {"namespace": "/app/orders"})["data"]
        row = next(r for r in out["rows"] if r["name"] == name)
        self.assertEqual(row["status"], "different", row)
        self.assertTrue(row["key_differs"], row)
        self.assertFalse(row["value_differs"], row)
        keys = {label: v["key_id"] for label, v in row["values"].items() if v}
        for env, key in zip(envs, ["alias/ui-compare-one", "alias/ui-compare-two"]):
            self.assertIn(key, [k for label, k in keys.items() if label.split(" / ")[0] == env], keys)
        self.assertNotIn("same value", json.dumps(out))

    # -- bulk actions ---------------------------------------------------------------------------

    def download(self, button):
        folder = tempfile.mkdtemp(prefix="zelko-downloads-")
        self.addCleanup(shutil.rmtree, folder, True)
        try:
            self.b.page.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=folder)
        except DevToolsError:
            self.b.page.call("Page.setDownloadBehavior", behavior="allow", downloadPath=folder)
        self.b.click("#" + button)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            done = [f for f in os.listdir(folder) if not f.endswith(".crdownload")]
            if done:
                with open(os.path.join(folder, done[0]), encoding="utf-8") as f:
                    return done[0], f.read()
            time.sleep(0.05)
        self.fail("nothing was downloaded")

    def choose_filtered(self, text):
        self.show_tab("catalog")
        self.b.js("(() => { const f = document.querySelector('#catalog-filter'); f.value = '';"
                  " f.dispatchEvent(new Event('input')); })()")
        self.b.wait("document.querySelectorAll('#catalog-table tbody tr[data-name]').length > 3", "the name table")
        self.b.fill("#catalog-filter", text)
        # The columns are read (descriptions match the filter too) and the rows are filtered.
        self.b.wait("(() => { const rows = Array.from(document.querySelectorAll('#catalog-table tbody tr[data-name]'));"
                    " return rows.length && rows.every((r) => r.cells[2].innerText !== '…')"
                    " && rows.some((r) => r.dataset.name.includes(%s))"
                    " && document.querySelector('#catalog-filter').value === %s; })()"
                    % (json.dumps(text), json.dumps(text)), "the filtered rows")
        if not self.b.js("document.querySelector('#catalog-all').checked"):
            self.b.click("#catalog-all")
        return self.b.js("Array.from(document.querySelectorAll('#catalog-table tbody tr[data-name]'), (r) => r.dataset.name)")

    def test_export_of_a_filtered_selection_matches_the_command_line(self):
        writer = self.writer()
        for name, value in (("/app/ui-export/db-url", "postgres://h:5432/x"), ("/app/ui-export/quote", "it's 5 o'clock")):
            writer.put_parameter(Name=name, Value=value, Type="String")
        writer.put_parameter(Name="/app/ui-export/token", Value="s3cr3t", Type="SecureString")
        self.b.reload()
        self.b.wait_names()
        self.b.wait("document.querySelector('#names li[data-type]')", "the list's columns")
        def check(width):
            chosen = self.choose_filtered("/app/ui-export/")
            self.assertEqual(sorted(chosen), ["/app/ui-export/db-url", "/app/ui-export/quote", "/app/ui-export/token"])
            name, text = self.download("catalog-export-dotenv")
            self.assertEqual(name, "zelko-export.env")
            self.assertEqual(text, "DB_URL='postgres://h:5432/x'\nQUOTE=\"it's 5 o'clock\"\nTOKEN='s3cr3t'\n")
            self.no_horizontal_scroll()
        self.at_each_width("bulk-export", check)
        name, text = self.download("catalog-export-json")
        self.assertEqual(json.loads(text), {"DB_URL": "postgres://h:5432/x", "QUOTE": "it's 5 o'clock", "TOKEN": "s3cr3t"})
        # Unticking one leaves it out.
        self.b.click("#catalog-table tr[data-name='/app/ui-export/quote'] input")
        name, text = self.download("catalog-export-json")
        self.assertEqual(sorted(json.loads(text)), ["DB_URL", "TOKEN"])
        # Two names that would be one variable are refused as the command line refuses them.
        self.expected_statuses = (400,)
        writer.put_parameter(Name="/app/ui-export/db_url", Value="other", Type="String")
        self.b.reload()
        self.b.wait_names()
        self.choose_filtered("/app/ui-export/")
        self.b.click("#catalog-export-dotenv")
        self.b.wait("document.querySelector('#banners .banner.error')", "the refusal")
        text = self.banner_texts()[-1]
        self.assertIn("/app/ui-export/db-url", text)
        self.assertIn("/app/ui-export/db_url", text)
        # A name that is not there (deleted since the list was read) exports nothing at all.
        answer = self.page_api("POST", "/config/export", body={"names": ["/app/ui-export/token", "/app/ui-export/gone"],
                                                               "format": "json"})
        self.assertIsNone(answer["data"])
        self.assertIn("/app/ui-export/gone", answer["error"]["message"])

    def test_delete_of_a_filtered_selection_guards_replication_and_asks_once(self):
        writer = self.writer()
        names = ["/app/ui-bulk/a", "/app/ui-bulk/b", "/app/ui-bulk/c"]
        for n in names:
            writer.put_parameter(Name=n, Value="x", Type="String")
        # One of them receives a copy of a shared parameter: its mapping goes with it.
        destination = "/app/ui-bulk/d"
        shared = self.page_api("POST", "/config/share", body={"source": "/shared/db/port", "destination": destination})
        self.assertIsNone(shared["error"], shared)
        # The back end copies the shared value into place.
        self.assertTrue(wait_for(lambda: self.exists(destination), 10), destination)
        names.append(destination)
        self.b.reload()
        self.b.wait_names()
        def check(width):
            # A selection holding a replication source deletes nothing and says why. A path
            # chooses the names under it, not those whose description mentions it.
            self.assertEqual(sorted(self.choose_filtered("/shared/db/")), ["/shared/db/host", "/shared/db/port"])
            self.b.click("#catalog-delete")
            self.b.wait("document.querySelector('dialog[open] #bulk-delete-refused')", "the refusal")
            self.assertIn("/shared/db/host", self.b.text("#bulk-delete-refused"))
            self.b.screenshot("bulk-delete-refused-" + width)
            self.b.click("dialog[open] button", "Close")
            self.assertTrue(self.exists("/shared/db/host"))
            # One question naming every parameter; cancelled, nothing goes.
            self.choose_filtered("/app/ui-bulk/")
            self.b.click("#catalog-delete")
            self.b.wait("document.querySelector('dialog[open] #bulk-delete-names')", "the question")
            listed = self.b.js("Array.from(document.querySelectorAll('#bulk-delete-names li'), (c) => c.innerText)")
            self.assertEqual([item.split(" ")[0] for item in listed], names)
            self.assertIn("its mapping is deleted too", listed[-1])
            self.b.screenshot("bulk-delete-question-" + width)
            self.b.click("dialog[open] button", "Cancel")
            self.assertTrue(all(self.exists(n) for n in names))
        self.at_each_width("bulk-delete", check)
        self.b.click("#catalog-delete")
        self.b.wait("document.querySelector('dialog[open] #bulk-delete-names')", "the question")
        self.b.click("dialog[open] button", "Delete 4")
        self.b.wait("Array.from(document.querySelectorAll('#banners .banner.ok')).some((b) =>"
                    " b.innerText.includes('Deleted 4 parameters.'))", "the deletion")
        self.assertFalse(any(self.exists(n) for n in names))
        self.assertNotIn("Item", self.seeded.client("dev", "dynamodb").get_item(
            TableName="zelko-config-replication", Key={"destination": {"S": destination}}, ConsistentRead=True))
        # The server checks again whatever the page asked first: a batch holding a source is
        # refused whole, the other names kept.
        self.expected_statuses = (400,)
        writer.put_parameter(Name="/app/ui-bulk/kept", Value="x", Type="String")
        answer = self.page_api("POST", "/config/bulk-delete", body={"names": ["/app/ui-bulk/kept", "/shared/db/host"]})
        self.assertEqual(answer["error"]["error_code"], "BAD_REQUEST")
        self.assertIn("/shared/db/host replicates to /app/orders/db-host", answer["error"]["message"])
        self.assertTrue(self.exists("/app/ui-bulk/kept"))
        self.assertTrue(self.exists("/shared/db/host"))
        self.b.wait("!document.querySelector('#catalog-table tr[data-name^=\"/app/ui-bulk/\"]')", "the rows gone")


class ProfileHeaderTest(ConsoleCase):
    """`zelko ui --profile`: the header names the person, not the profile."""

    ui_args = ("ui", "--profile", "zelko-qa")

    def test_the_header_shows_the_users_name(self):
        self.b.wait_names()

        def check(width):
            self.b.wait("document.querySelector('#user').textContent === %s" % json.dumps(USER), "the user's name")
            self.assertNotIn("zelko-qa", self.b.text("header #user"))
            self.assertTrue(self.b.visible("#user"))
            self.no_horizontal_scroll()
        self.at_each_width("header", check)


class ServerGoneTest(ConsoleCase):
    """The server stops while the page is open."""

    allowed_console = ("ERR_CONNECTION_REFUSED", "Failed to load resource")

    @classmethod
    def defaults(cls):
        return bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)

    def test_a_stopped_server_says_so_and_how_to_restart(self):
        def check(width):
            self.b.js("document.querySelectorAll('#banners .banner').forEach((b) => b.remove())")
            if self.child.isalive():
                self.child.terminate(force=True)
                self.child.wait()
            self.b.click("#names li", "/app/orders/log-level")
            self.b.wait("document.querySelector('#banners .banner.error')", "the error")
            text = self.banner_texts()[-1]
            self.assertIn("server is gone", text)
            self.assertIn("zelko ui", text)
            self.assertNotIn("Failed to fetch", self.b.text("body"))
        self.at_each_width("server-gone", check)


if __name__ == "__main__":
    unittest.main()

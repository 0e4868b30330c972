"""The web page acting where it says it acts, and handing over what a recipient can use: for a
`zelko ui --profile` session the region chosen on the page is where every request goes
(listing, reading, New, delete); a one-time secret comes with its id and the `zelko ots get`
command, never an address of the sender's own page; a tab opened without the address asks for
the run's key and then reads one-time secrets; the editor keeps a secret a secret unless the
person turns it into plain text on purpose. Headless Chromium over the DevTools protocol."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import LAYOUT  # noqa: E402
from test_ui_app import WIDE, Browser  # noqa: E402
from test_ui_console import ConsoleCase  # noqa: E402
from zelko_cloud import seed  # noqa: E402

WEST = "us-west-2"


def other_region():
    return next(r for r in LAYOUT.regions if r != LAYOUT.primary_region)


class ProfileRegionTest(ConsoleCase):
    """`zelko ui --profile zelko-qa`: the profile's own region is the primary one."""

    ui_args = ("ui", "--profile", "zelko-qa")

    def names(self):
        return self.b.js("Array.from(document.querySelectorAll('#names li'), (li) => li.textContent)")

    def choose_region(self, region):
        self.b.js("(() => { const s = document.querySelector('#region'); s.value = %s;"
                  " s.dispatchEvent(new Event('change')); })()" % json.dumps(region))

    def ssm_in(self, region):
        # Through the cloud's back end, which keeps each region's name cache, as a colleague's
        # zelko would write.
        return seed.make_client("ssm", self.back_end.url, region, self.seeded.credentials("qa", None))

    def test_every_request_goes_to_the_region_shown(self):
        west_region = other_region()
        self.assertEqual(west_region, WEST)
        east, west = self.ssm_in(LAYOUT.primary_region), self.ssm_in(WEST)
        east.put_parameter(Name="/app/region-check/east-only", Value="east value", Type="String")
        west.put_parameter(Name="/app/region-check/west-only", Value="west value", Type="String",
                           Description="kept in the west")
        self.b.reload()
        self.b.wait("Array.from(document.querySelectorAll('#names li')).some((li) =>"
                    " li.textContent === '/app/orders/log-level')", "the primary region's names")
        self.assertEqual(self.b.js("document.querySelector('#region').value"), LAYOUT.primary_region)
        self.assertNotIn("/app/region-check/west-only", self.names())
        self.assertIn(WEST, self.b.js("Array.from(document.querySelectorAll('#region option'), (o) => o.value)"))

        self.choose_region(WEST)
        self.b.wait("Array.from(document.querySelectorAll('#names li')).some((li) =>"
                    " li.textContent === '/app/region-check/west-only')", "us-west-2's names")
        names = self.names()
        self.assertNotIn("/app/region-check/east-only", names)  # written just now, in the primary region
        self.assertNotIn("/app/orders/log-level", names)  # seeded in the primary region only
        self.b.click("#names li", "/app/region-check/west-only")
        self.b.wait_detail("/app/region-check/west-only")
        self.assertIn("kept in the west", self.b.text("#detail"))

        # New saves into the region shown.
        self.b.js("document.activeElement.blur()")
        self.press("n")
        self.b.wait("document.querySelector('#edit-name')", "the editor")
        self.b.fill("#edit-name", "/app/region-check/made-in-west")
        self.b.fill("#edit-value", "new in the west")
        self.b.click("#edit-save")
        self.b.wait_detail("/app/region-check/made-in-west")
        self.assertEqual(west.get_parameter(Name="/app/region-check/made-in-west")["Parameter"]["Value"],
                         "new in the west")
        with self.assertRaises(east.exceptions.ParameterNotFound):
            east.get_parameter(Name="/app/region-check/made-in-west")

        # And delete removes it there, leaving the same name in the other region alone.
        east.put_parameter(Name="/app/region-check/made-in-west", Value="the east's own", Type="String")
        self.b.click("#detail button", "Delete")
        self.b.click("dialog[open] button", "Delete")
        self.b.wait("!Array.from(document.querySelectorAll('#names li')).some((li) =>"
                    " li.textContent === '/app/region-check/made-in-west')", "the name gone from the list")
        with self.assertRaises(west.exceptions.ParameterNotFound):
            west.get_parameter(Name="/app/region-check/made-in-west")
        self.assertEqual(east.get_parameter(Name="/app/region-check/made-in-west")["Parameter"]["Value"],
                         "the east's own")
        regions = {r["headers"].get("ActiveRegion") for r in self.b.requests()
                   if "/config" in r["url"] and "ActiveRegion" in r["headers"]}
        self.assertIn(WEST, regions)


class HandoverTest(ConsoleCase):
    """A bastion user hands over a one-time secret and edits a secret."""

    allowed_console = ("status of 403",)

    @classmethod
    def defaults(cls):
        return bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)

    def fresh_tab(self, url):
        """Another tab of the same browser, opened at `url` (no key in its address)."""
        page = self.b.chromium.new_page(url)
        tab = object.__new__(Browser)
        tab.chromium, tab.page = self.b.chromium, page
        for domain in ("Runtime", "Log", "Page", "Network"):
            page.call(domain + ".enable")
        tab.size(*WIDE)
        return tab

    def put_secret(self, value):
        self.show_tab("ots")
        self.b.fill("#ots-value", value)
        self.b.fill("#ots-hours", "1")
        self.b.click("#ots-put button", "Store")
        self.b.wait("document.querySelector('#ots-new-id')", "the secret's id")
        return self.b.text("#ots-new-id")

    def test_the_secret_comes_with_the_command_and_a_fresh_tab_reads_it_after_the_key(self):
        secret_id = self.put_secret("handed over to a colleague")
        self.assertRegex(secret_id, r"^[a-z]{14}--[a-z]{14}$")
        self.assertEqual(self.b.text("#ots-command"), "zelko ots get " + secret_id)
        stored = self.b.text("#ots-stored")
        # Nothing of this run's own page is handed over: neither its address nor its key.
        self.assertNotIn("127.0.0.1", stored)
        self.assertNotIn("#ots=", stored)
        self.assertNotIn(self.b.js("sessionStorage.getItem('zelko-key')"), stored)

        origin = self.b.js("window.location.origin")
        tab = self.fresh_tab(origin + "/")
        tab.wait("document.querySelector('#key-form') && !document.querySelector('#key-form').hidden",
                 "the form asking for the key")
        self.assertIn("no key of the running `zelko ui`", tab.text("#banners"))
        # A wrong key is refused, and the form stays.
        tab.fill("#key-input", "http://127.0.0.1:1/#key=" + "0" * 64)
        tab.click("#key-use")
        tab.wait("document.querySelector('#banners').innerText.includes('is not the running')", "the refusal")
        self.assertFalse(tab.js("document.querySelector('#key-form').hidden"))
        # The address the run printed lets the tab in.
        tab.fill("#key-input", self.child.match.group(1))
        tab.click("#key-use")
        tab.wait("document.querySelector('#key-form').hidden && document.querySelectorAll('#names li').length > 3",
                 "the page after the key")
        tab.click("nav [data-tab=ots]")
        tab.fill("#ots-secret-id", secret_id)
        tab.click("#ots-get button", "Read once")
        tab.wait("document.querySelector('#ots-result').textContent !== ''", "the secret in the fresh tab")
        self.assertEqual(tab.text("#ots-result"), "handed over to a colleague")
        self.assertNotIn("No role is chosen", tab.text("#banners"))
        tab.screenshot("ots-fresh-tab")
        self.assertEqual(tab.console_errors((403,)), [])
        tab.page.call("Page.close")
        tab.page.close()
        self.b.page.call("Page.bringToFront")

    def test_editing_a_secret_keeps_it_a_secret_unless_turned_into_plain_text_on_purpose(self):
        name = "/app/ui-handover/api-token"
        ssm = self.seeded.client("dev", "ssm")
        # A secret under the account's default key: no key of the environment's list matches it.
        self.writer().put_parameter(Name=name, Value="s3cr3t-T0ken!", Type="SecureString")
        self.b.reload()
        self.b.wait_names()
        self.b.click("#names li", name)
        self.b.wait_detail(name)
        self.b.click("#detail button", "Edit")
        self.b.wait("document.querySelector('#edit-key') && document.querySelector('#edit-key').options.length > 1",
                    "the editor's keys")
        self.b.fill("#edit-description", "edited, still a secret")
        self.b.click("#edit-save")
        self.b.wait("document.querySelector('#banners').innerText.includes('Saved')", "the save")
        stored = ssm.get_parameter(Name=name)["Parameter"]
        self.assertEqual(stored["Type"], "SecureString")
        self.assertEqual(ssm.get_parameter(Name=name, WithDecryption=True)["Parameter"]["Value"], "s3cr3t-T0ken!")

        # Choosing plain text asks first; No keeps the secret as it is.
        self.b.wait_detail(name)
        self.b.click("#detail button", "Edit")
        self.b.wait("document.querySelector('#edit-key') && document.querySelector('#edit-key').options.length > 1",
                    "the editor's keys")
        self.b.js("(() => { const s = document.querySelector('#edit-key'); s.value = '';"
                  " s.dispatchEvent(new Event('change')); })()")
        self.b.click("#edit-save")
        self.b.wait("document.querySelector('dialog[open]')", "the question")
        question = self.b.text("dialog[open]")
        self.assertIn("plain text", question)
        self.b.click("dialog[open] button", "Cancel")
        self.b.wait("!document.querySelector('dialog[open]')", "the question closed")
        self.assertEqual(ssm.get_parameter(Name=name)["Parameter"]["Type"], "SecureString")
        self.assertEqual(len(ssm.get_parameter_history(Name=name)["Parameters"]), 2)
        # Yes, on purpose, writes it as a String.
        self.b.click("#edit-save")
        self.b.wait("document.querySelector('dialog[open]')", "the question")
        self.b.js("document.querySelectorAll('#banners .banner').forEach((b) => b.remove())")
        self.b.click("dialog[open] button", "Store as plain text")
        self.b.wait("document.querySelector('#banners').innerText.includes('Saved')", "the save")
        self.assertEqual(ssm.get_parameter(Name=name)["Parameter"]["Type"], "String")


if __name__ == "__main__":
    unittest.main()

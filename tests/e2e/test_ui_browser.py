"""`zelko ui` in a real browser: a headless Chromium opened the way zelko opens it (on the page
it hands to the desktop's opener) loads the application and works with data, while a page
served from another port of 127.0.0.1 can neither read nor write through the API, whether it
knows the key or not, by fetch in either mode or by a form."""

import http.server
import json
import os
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import test_ui  # noqa: E402
from devtools import Chromium  # noqa: E402

BROWSER_TIMEOUT = 60

# A call from the application's own page, with the tab's key and the role chosen on the page.
PAGE_API = r"""(async (method, path, params, body) => {
  const s = document.getElementById('role');
  const user = await (await fetch('/user/user', { headers: { 'X-Zelko-Key': sessionStorage.getItem('zelko-key') } })).json();
  const headers = { 'X-Zelko-Key': sessionStorage.getItem('zelko-key'), 'Content-Type': 'application/json',
    'ActiveRole': JSON.stringify(user.assumable_roles[Number(s.value)]),
    'ActiveRegion': document.getElementById('region').value };
  const query = params ? '?' + new URLSearchParams(params) : '';
  const r = await fetch(path + query, { method, headers, body: body ? JSON.stringify(body) : undefined });
  return (await r.json()).data;
})"""

# Run in the other origin's page: every way a page may reach the API, each outcome recorded.
ATTACK = r"""
(async () => {
  const ui = %(ui)s, key = %(key)s, role = %(role)s;
  const out = {};
  const attempt = async (name, url, init) => {
    try {
      const r = await fetch(url, init);
      out[name] = r.type === 'opaque' ? 'opaque' : 'read ' + r.status + ': ' + (await r.text()).slice(0, 80);
    } catch (e) {
      out[name] = 'blocked';
    }
  };
  const write = (name) => JSON.stringify({ name: '/app/ui-evil/' + name, value: 'from another origin' });
  const withKey = { 'X-Zelko-Key': key, 'ActiveRole': role, 'ActiveRegion': 'us-east-1' };
  await attempt('cors read', ui + '/config/names', {});
  await attempt('cors read with the key', ui + '/config/names', { headers: withKey });
  await attempt('cors write with the key', ui + '/config', { method: 'POST',
    headers: Object.assign({ 'Content-Type': 'application/json' }, withKey), body: write('cors-key') });
  await attempt('cors text write', ui + '/config', { method: 'POST',
    headers: { 'Content-Type': 'text/plain' }, body: write('cors-text') });
  await attempt('no-cors read', ui + '/user/user', { mode: 'no-cors' });
  await attempt('no-cors write', ui + '/config', { mode: 'no-cors', method: 'POST',
    headers: { 'Content-Type': 'text/plain' }, body: write('no-cors') });
  await attempt('no-cors write with the key', ui + '/config', { mode: 'no-cors', method: 'POST',
    headers: withKey, body: write('no-cors-key') });
  await attempt('no-cors sign-in', ui + '/user/reauth?mfa=123456', { mode: 'no-cors', method: 'POST' });
  // A form posts JSON-looking text into a frame; the frame's load ends the wait, or the bound.
  const frame = document.createElement('iframe');
  frame.name = 'sink';
  document.body.appendChild(frame);
  const form = document.createElement('form');
  Object.assign(form, { method: 'POST', action: ui + '/config', enctype: 'text/plain', target: 'sink' });
  const field = document.createElement('input');
  field.name = '{"name": "/app/ui-evil/form", "value": "from a form", "x": "';
  field.value = '"}';
  form.appendChild(field);
  document.body.appendChild(form);
  await new Promise((done) => { frame.onload = done; setTimeout(done, 10000); form.submit(); });
  out['form'] = 'sent';
  return out;
})()
"""


class OtherOrigin:
    """A page of another web site on another port of 127.0.0.1."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"<!doctype html><title>elsewhere</title><body><p>elsewhere</p></body>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class UiBrowserTest(test_ui.UiCase):
    def setUp(self):
        # The desktop's opener is a fake that notes what zelko asked it to open.
        self.opened = self.use_fake_opener()
        super().setUp()
        deadline = time.monotonic() + BROWSER_TIMEOUT
        while not os.path.exists(self.opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.opened) as f:
            target = f.read().splitlines()[0]
        self.chromium = Chromium(target, timeout=BROWSER_TIMEOUT)
        self.addCleanup(self.chromium.close)
        self.elsewhere = OtherOrigin()
        self.addCleanup(self.elsewhere.close)

    def test_the_application_works_and_other_origins_get_nothing(self):
        ui = self.chromium.page_where(lambda url: url.startswith(self.base + "/"), "the UI page")
        self.chromium.wait_until(ui, "document.querySelectorAll('#names li').length > 3", "the parameter names")
        # The key left the address (and so the history entry) for the tab's storage; no cookie.
        self.assertEqual(ui.evaluate("location.href"), self.base + "/")
        self.assertEqual(ui.evaluate("sessionStorage.getItem('zelko-key')"), self.key)
        self.assertEqual(ui.evaluate("document.cookie"), "")
        # The person picks the qa environment.
        self.assertGreaterEqual(ui.evaluate(
            "(() => { const s = document.getElementById('role');"
            " const o = Array.from(s.options).find((o) => o.textContent.startsWith('qa '));"
            " if (!o) return -1; s.value = o.value; s.dispatchEvent(new Event('change')); return o.index; })()"), 0)
        self.chromium.wait_until(ui, "!document.querySelector('#names .hint')", "the qa names to load")
        self.chromium.wait_until(ui, "document.querySelectorAll('#names li').length > 3", "the qa parameter names")
        names = ui.evaluate("Array.from(document.querySelectorAll('#names li'), (li) => li.textContent)")
        self.assertIn("/app/orders/log-level", names)
        # The page reads and writes through the API.
        value = ui.evaluate(PAGE_API + "('GET', '/config', { name: '/app/orders/log-level', type: 'full' })"
                            ".then((zel) => zel.value)")
        self.assertEqual(value, test_ui.LAYOUT.latest_values("qa")["/app/orders/log-level"])
        ui.evaluate(PAGE_API + "('POST', '/config', null, { name: '/app/ui-browser/own', value: 'from the page' })")
        self.assertEqual(self.qa_ssm.get_parameter(Name="/app/ui-browser/own")["Parameter"]["Value"], "from the page")

        evil = self.chromium.new_page(self.elsewhere.url)
        self.chromium.wait_until(evil, "document.readyState === 'complete' && location.href === %s"
                                 % json.dumps(self.elsewhere.url), "the other origin's page")
        evil.call("Network.enable")
        role = self.role_header()["ActiveRole"]
        outcome = evil.evaluate(ATTACK % {"ui": json.dumps(self.base), "key": json.dumps(self.key),
                                          "role": json.dumps(role)})
        for name in ("cors read", "cors read with the key", "cors write with the key", "cors text write"):
            self.assertEqual(outcome[name], "blocked", name)
        # The answers to these are refused to the page outright (Cross-Origin-Resource-Policy),
        # not even kept opaque.
        for name in ("no-cors read", "no-cors write", "no-cors write with the key", "no-cors sign-in"):
            self.assertEqual(outcome[name], "blocked", name)
        self.assertEqual(outcome["form"], "sent")
        # What the browser saw come back: the server refused every request that reached it.
        answers = [(e["params"]["response"]["url"], e["params"]["response"]["status"])
                   for e in evil.events if e["method"] == "Network.responseReceived"
                   and e["params"]["response"]["url"].startswith(self.base)]
        self.assertEqual(len(answers), 3, answers)  # the simple cross-origin requests and the form
        self.assertEqual([a for a in answers if a[1] != 403], [])
        blocked = [e for e in evil.events if e["method"] == "Network.loadingFailed"
                   and e["params"].get("blockedReason") == "corp-not-same-origin"]
        self.assertEqual(len(blocked), 4)
        for name in ("cors-key", "cors-text", "no-cors", "no-cors-key", "form"):
            self.assertFalse(self.parameter_exists("/app/ui-evil/" + name), name)
        # The other origin cannot see the page's key, nor frame the page.
        self.assertIsNone(evil.evaluate("sessionStorage.getItem('zelko-key')"))
        framed = evil.evaluate(r"""
          new Promise((done) => {
            const f = document.createElement('iframe');
            f.onload = () => { try { done(f.contentWindow.sessionStorage.getItem('zelko-key')); }
                               catch (e) { done('blocked'); } };
            setTimeout(() => done('no answer'), 10000);
            f.src = %s;
            document.body.appendChild(f);
          })""" % json.dumps(self.base + "/"))
        self.assertEqual(framed, "blocked")
        # The application still answers its own page.
        self.assertTrue(ui.evaluate(PAGE_API + "('GET', '/config/names').then((d) => d.names.length > 0)"))


if __name__ == "__main__":
    unittest.main()

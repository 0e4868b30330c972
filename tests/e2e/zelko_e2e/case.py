"""The base class of the end-to-end suites: each test gets a throw-away HOME."""

import unittest

from zelko_e2e.home import ZelkoHome, defaults_record


class ZelkoTestCase(unittest.TestCase):
    def setUp(self):
        self.home = ZelkoHome()
        self.addCleanup(self.home.cleanup)

    def configure(self, **overrides):
        self.home.write_defaults(defaults_record(**overrides))

"""A base class for suites that share one seeded local cloud per class and write its AWS CLI
profiles into each test's throw-away HOME."""

import unittest

from .home import ZelkoHome

# The secret the profile suites read back to show a sign-in worked.
SEEDED_NAME = "/app/orders/db-password"


class SeededCloudCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The fixtures folder is on sys.path in the suites that use this class.
        from zelko_cloud import moto, seed

        cls.moto = moto
        cls.server = moto.start_moto()
        try:
            cls.seeded = seed.seed(cls.server.endpoint)
        except Exception:
            moto.stop_moto(cls.server)
            raise
        key = cls.seeded.access_keys[("dev", seed.LAYOUT.profile_user)]
        cls.dev_keys = (key.access_key_id, key.secret_access_key)
        cls.value = seed.LAYOUT.latest_values("dev")[SEEDED_NAME]

    @classmethod
    def tearDownClass(cls):
        cls.moto.stop_moto(cls.server)

    def setUp(self):
        self.home = ZelkoHome()
        self.addCleanup(self.home.cleanup)
        self.moto.write_aws_config(self.home.path, self.seeded)

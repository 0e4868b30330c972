"""`zelko config build-cache`: a bastion user fills the local name cache of every role and region
they may use, and each cache holds the names of that account and region."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import LAYOUT, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402


class BuildCacheTest(ZelkoCloudTestCase):
    def test_every_role_and_region_gets_its_names(self):
        record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        record["enabled_regions"] = ["us-east-1", "us-west-2"]
        self.home.write_defaults(record)
        child = spawn(self.home, ["config", "build-cache"], timeout=TIMEOUT, user=USER, **self.zelko_env())
        out = self.finish(Conversation(child))
        envs = list(LAYOUT.envs)
        self.assertIn("Found %d caches to build." % (2 * len(envs)), out)
        for env in envs:
            for region in ("us-east-1", "us-west-2"):
                self.assertIn("Building cache for Role: devops and region: " + region, out)
                path = self.home.file(".zelko", "cache", "other",
                                      "%s-%s-cache.json" % (LAYOUT.role_name(env, "devops"), region))
                with open(path) as f:
                    names = set(json.load(f)["%s-parameter_names" % env]["cache"])
                with self.subTest(env=env, region=region):
                    # Application parameters live in the primary region only; the second
                    # region's cache was still built, from that region's own table.
                    expected = set(LAYOUT.latest_values(env)) if region == "us-east-1" else set()
                    self.assertEqual(names, expected)

class BuildCacheFaultTest(ZelkoCloudTestCase):
    """An emulator of its own: one account loses its name table."""

    def test_a_failing_cache_is_reported_and_the_others_are_still_built(self):
        record = bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False)
        record["enabled_regions"] = ["us-east-1", "us-west-2"]
        self.home.write_defaults(record)
        self.seeded.client("qa", "dynamodb").delete_table(TableName="zelko-config-cache")
        child = spawn(self.home, ["config", "build-cache"], timeout=TIMEOUT, user=USER, **self.zelko_env())
        out = self.finish(Conversation(child), status=1)
        self.assertIn("ResourceNotFoundException", out)
        for env in LAYOUT.envs:
            for region in ("us-east-1", "us-west-2"):
                self.assertIn("Building cache for Role: devops and region: " + region, out)
                path = self.home.file(".zelko", "cache", "other",
                                      "%s-%s-cache.json" % (LAYOUT.role_name(env, "devops"), region))
                with self.subTest(env=env, region=region):
                    if (env, region) == ("qa", "us-east-1"):
                        # Left without the names: absent, or as the cache starts out.
                        if os.path.exists(path):
                            with open(path) as f:
                                self.assertNotIn("qa-parameter_names", f.read())
                        continue
                    # Built though another cache failed, whichever came first.
                    with open(path) as f:
                        self.assertIn("%s-parameter_names" % env, json.load(f))

if __name__ == "__main__":
    unittest.main()

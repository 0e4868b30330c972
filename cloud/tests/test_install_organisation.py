"""The organisation file: the example reads as the local cloud's layout, and every mistake is
refused with the entry that holds it, before any AWS call."""

import copy
import os
import re
import subprocess
import sys
import tempfile
import tomllib
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLOUD = os.path.dirname(HERE)
sys.path.insert(0, CLOUD)

from install import organisation, templates  # noqa: E402
from install.organisation import OrganisationError  # noqa: E402

EXAMPLE = os.path.join(CLOUD, "examples", "organisation.toml")
INSTALLER = os.path.join(CLOUD, "install", "zelko_cloud_install.py")


def example_text() -> str:
    with open(EXAMPLE, encoding="utf-8") as f:
        return f.read()


def example_data() -> dict:
    with open(EXAMPLE, "rb") as f:
        return tomllib.load(f)


def edited(change) -> dict:
    data = copy.deepcopy(example_data())
    change(data)
    return data


def _set(path, value):
    def change(data):
        node = data
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


def _drop(path):
    def change(data):
        node = data
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return change


# (what is wrong, change to the example, the entry the message must start with, a word of the reason)
BROKEN = [
    ("no regions", _drop(("organisation", "regions")), "organisation.regions", "missing"),
    ("a region that is no region", _set(("organisation", "regions"), ["us-east-1", "useast"]),
     "organisation.regions", "'useast'"),
    ("a region twice", _set(("organisation", "regions"), ["us-east-1", "us-east-1"]),
     "organisation.regions", "twice"),
    ("a service root with a trailing slash", _set(("organisation", "service_namespace"), "/app/"),
     "organisation.service_namespace", "/app/"),
    ("MFA as a word", _set(("organisation", "require_mfa"), "yes"), "organisation.require_mfa", "true or false"),
    ("an 11-digit account id", _set(("accounts", "bastion", "id"), "11112222333"), "accounts.bastion.id",
     "12-digit"),
    ("an account id as a number", _set(("accounts", "utility", "id"), 555566667777), "accounts.utility.id",
     "quotes"),
    ("no utility account", _drop(("accounts", "utility")), "accounts.utility", "missing"),
    ("two environments in one account", _set(("environments", "qa", "id"), "222233334444"),
     "environments.qa.id", "environments.dev"),
    ("an environment in the bastion account", _set(("environments", "prod", "id"), "111122223333"),
     "environments.prod.id", "accounts.bastion"),
    ("a dash in an environment name", _set(("environments", "pre-prod"), {"id": "999988887777", "profile": "p"}),
     "environments.pre-prod", "environment name"),
    ("an environment named like an account kind",
     _set(("environments", "utility"), {"id": "999988887777", "profile": "p"}), "environments.utility", "kind"),
    ("an environment without a profile", _drop(("environments", "dev", "profile")), "environments.dev.profile",
     "missing"),
    ("no environments", _set(("environments",), {}), "environments", "at least one"),
    ("a key alias twice", _set(("kms", "aliases"), ["app", "dba", "app"]), "kms.aliases", "twice"),
    ("the one-time-secret key among the aliases", _set(("kms", "aliases"), ["app", "zelko-ots"]),
     "kms.aliases", "one-time-secret"),
    ("two aliases that name one key", _set(("kms", "aliases"), ["app", "zelko-app"]), "kms.aliases",
     "alias/zelko-app"),
    ("the replication key among the aliases", _set(("kms", "replication_alias"), "app"),
     "kms.replication_alias", "back end"),
    ("a profile key that is no alias", _set(("kms", "profile_keys"), ["app", "ops"]), "kms.profile_keys", "'ops'"),
    ("a namespace without its trailing slash (it would cover /app-x/ too)",
     _set(("roles", "dev", "namespaces"), ["/shared/", "/app"]), "roles.dev.namespaces", "'/app'"),
    ("a namespace without its leading slash", _set(("roles", "dba", "namespaces"), ["shared/db/"]),
     "roles.dba.namespaces", "'shared/db/'"),
    ("a role given the installation's parameters", _set(("roles", "dev", "namespaces"), ["/zelko/"]),
     "roles.dev", "installation"),
    ("a read-only namespace that is also writable", _set(("roles", "dev", "read_only"), ["/app/"]),
     "roles.dev.read_only", "also in namespaces"),
    ("a role key that is no alias", _set(("roles", "dba", "keys"), ["dba", "ops"]), "roles.dba.keys", "'ops'"),
    ("a role without keys", _drop(("roles", "devops", "keys")), "roles.devops.keys", "missing"),
    ("a misspelt entry", _set(("roles", "dev", "namespace"), ["/app/"]), "roles.dev.namespace", "unknown"),
    ("a dash in a role name", _set(("roles", "dev-ops"), {"keys": ["app"]}), "roles.dev-ops", "role name"),
    ("the reserved role name profile", _set(("roles", "profile"), {"keys": ["app"]}), "roles.profile", "reserved"),
    ("a user with a role that does not exist", _set(("users", "li.chen", "roles"), ["dev", "admin"]),
     "users.li.chen.roles", "'admin'"),
    ("a user's MFA as a word", _set(("users", "ci-bot", "mfa"), "no"), "users.ci-bot.mfa", "true or false"),
    ("a user name IAM refuses", _set(("users", "jane doe"), {"roles": ["dev"]}), "users.jane doe", "IAM user"),
    ("an SSO provider of an unknown kind", _set(("sso", "okta", "kind"), "azure"), "sso.okta.kind", "'azure'"),
    ("an SSO provider name zelko cannot read back", _set(("sso", "my-okta"), {"kind": "okta",
                                                                              "metadata": "saml/okta-metadata.xml"}),
     "sso.my-okta", "SAML provider name"),
    ("SSO metadata that is not there", _set(("sso", "google", "metadata"), "saml/missing.xml"),
     "sso.google.metadata", "cannot read"),
    ("a misspelt section", _set(("rols",), {}), "rols", "unknown"),
]


class BrokenOrganisationTest(unittest.TestCase):

    def test_every_mistake_is_refused_naming_its_entry(self):
        for what, change, entry, reason in BROKEN:
            with self.subTest(what):
                with self.assertRaises(OrganisationError) as caught:
                    organisation.parse(edited(change), EXAMPLE)
                message = str(caught.exception)
                self.assertTrue(message.startswith(entry + ": "), message)
                self.assertIn(reason, message)

    def test_metadata_that_is_not_saml_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "okta.xml")
            with open(path, "w") as f:
                f.write("<html>sign in</html>")
            with self.assertRaises(OrganisationError) as caught:
                organisation.parse(edited(_set(("sso", "okta", "metadata"), path)), EXAMPLE)
            self.assertTrue(str(caught.exception).startswith("sso.okta.metadata: "), caught.exception)

    def test_a_file_that_is_not_toml_is_refused_with_its_path(self):
        with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
            f.write("[organisation\nregions = [\n")
        try:
            with self.assertRaises(OrganisationError) as caught:
                organisation.load(f.name)
            self.assertIn(f.name, str(caught.exception))
            self.assertIn("TOML", str(caught.exception))
        finally:
            os.unlink(f.name)

    def test_the_installer_refuses_a_broken_file_before_any_aws_call(self):
        # no AWS configuration at all: reaching AWS would fail differently (and later)
        with tempfile.TemporaryDirectory() as home:
            text = example_text().replace('keys = ["dba"]', 'keys = ["dba", "ops"]')
            path = os.path.join(home, "org.toml")
            with open(path, "w") as f:
                f.write(text)
            os.makedirs(os.path.join(home, "saml"))
            for name in os.listdir(os.path.join(CLOUD, "examples", "saml")):
                with open(os.path.join(CLOUD, "examples", "saml", name)) as src, \
                        open(os.path.join(home, "saml", name), "w") as dst:
                    dst.write(src.read())
            env = {"PATH": os.environ.get("PATH", ""), "HOME": home,
                   "AWS_CONFIG_FILE": os.path.join(home, "none"),
                   "AWS_SHARED_CREDENTIALS_FILE": os.path.join(home, "none")}
            run = subprocess.run([sys.executable, INSTALLER, "deploy", path], env=env,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn("roles.dba.keys: 'ops' is not one of kms.aliases", run.stderr)
            self.assertEqual(run.stdout, "")
            # the same file fixed passes the check
            with open(path, "w") as f:
                f.write(example_text())
            run = subprocess.run([sys.executable, INSTALLER, "check", path], env=env,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)

    def test_an_unknown_account_on_the_command_line_is_refused(self):
        run = subprocess.run([sys.executable, INSTALLER, "remove", EXAMPLE, "--account", "staging"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--account staging", run.stderr)


class ExampleOrganisationTest(unittest.TestCase):

    def test_the_example_describes_the_local_cloud(self):
        org = organisation.load(EXAMPLE)
        self.assertEqual(org.regions, ("us-east-1", "us-west-2"))
        self.assertEqual([(a.name, a.account_id) for a in org.accounts],
                         [("bastion", "111122223333"), ("utility", "555566667777"), ("dev", "222233334444"),
                          ("qa", "333344445555"), ("prod", "444455556666")])
        self.assertEqual(org.service_namespace, "/app")
        self.assertEqual(org.kms_aliases, ("app", "dba"))
        self.assertEqual(org.profile_keys, ("app",))
        self.assertEqual({r.name: (r.namespaces, r.keys) for r in org.roles}, {
            "dev": (("/shared/", "/app/"), ("app",)),
            "dba": (("/shared/db/", "/app/billing/db/"), ("dba",)),
            "devops": (None, ("app", "dba"))})
        users = {u.name: (u.roles, u.mfa) for u in org.users}
        self.assertEqual(users["jane.doe"], (("devops", "dev"), True))     # mfa from require_mfa
        self.assertEqual(users["ci-bot"], (("devops",), False))
        self.assertEqual(users["new.hire"], ((), False))                  # published as "[]"
        self.assertEqual(users["ext.contractor"], (None, False))          # nothing published
        self.assertEqual([(p.name, p.kind) for p in org.sso], [("okta", "okta"), ("google", "google")])


class SamlRoleAttributeTest(unittest.TestCase):
    # how zelko reads each provider's role attribute values (provider ARN first for Okta, role
    # ARN first for Google)
    OKTA = re.compile(r"^arn:aws:iam::([0-9]+):saml-provider/(\w+),arn:aws:iam::.*role/(\w+-(\w+)-(\w+))")
    GOOGLE = re.compile(r"^arn:aws:iam::([0-9]+):role/(\w+-(\w+)-(\w+)),.*saml-provider/(\w+)")

    def test_the_printed_values_read_back_as_their_role(self):
        org = organisation.load(EXAMPLE)
        values = templates.saml_role_attributes(org)
        self.assertEqual(len(values), len(org.sso) * len(org.environments) * len(org.roles))
        for provider, env, role, value in values:
            with self.subTest(provider=provider, env=env, role=role):
                account = org.account(env).account_id
                if provider == "okta":
                    m = self.OKTA.match(value)
                    self.assertIsNotNone(m, value)
                    self.assertEqual(m.groups(), (account, "okta", f"zelko-{env}-{role}", env, role))
                    self.assertIsNone(self.GOOGLE.match(value))
                else:
                    m = self.GOOGLE.match(value)
                    self.assertIsNotNone(m, value)
                    self.assertEqual(m.groups(), (account, f"zelko-{env}-{role}", env, role, "google"))
                    self.assertIsNone(self.OKTA.match(value))

    def test_next_steps_print_them(self):
        from install import deploy
        text = deploy.Installer(organisation.load(EXAMPLE), session_for=None, functions={}).next_steps()
        for _, _, _, value in templates.saml_role_attributes(organisation.load(EXAMPLE)):
            self.assertIn(value, text)
        self.assertIn("provider:  AWS_BASTION", text)


if __name__ == "__main__":
    unittest.main()

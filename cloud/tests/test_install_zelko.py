"""zelko itself against an installation and nothing else (no demo data): a bastion user, made
by the bastion stack, configures zelko end to end; and with the emulator enforcing IAM, a
session of a role gets AWS's access error through zelko."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
CLOUD = os.path.dirname(HERE)
REPO = os.path.dirname(CLOUD)
for p in (CLOUD, os.path.join(REPO, "tests", "fixtures"), os.path.join(REPO, "tests", "e2e")):
    if p not in sys.path:
        sys.path.insert(0, p)

from zelko_e2e.home import ZelkoHome  # noqa: E402
from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from install import deploy, organisation  # noqa: E402
from zelko_cloud import moto, seed  # noqa: E402

EXAMPLE = os.path.join(CLOUD, "examples", "organisation.toml")
ORG = organisation.load(EXAMPLE)
USER = "dana.e2e"          # zelko refuses to run as root, which these machines are
TIMEOUT = 45
PROVIDER = "Please select an authentication provider. Options are: ['AWS_BASTION', 'OKTA', 'GOOGLE', 'SAML']: "
ROLE = "What type of user are you?"
ACCOUNT = "Please select a default account."
COLORS = "(Y/n?): -> "
MFA_CODE = "Please input the MFA associated with your user: "
DONE = "Setup successful! Enjoy zelko!"
GET_NAME = ("PS Name:", "-> ")
GET_ANOTHER = ("Get another?", "(y/N)", "-> ")

SERVER = None
SESSIONS = None


def setUpModule():
    global SERVER, SESSIONS
    SERVER = moto.start_moto()
    try:
        SESSIONS = seed._EmulatorSessions(SERVER.endpoint)
        deploy.Installer(ORG, SESSIONS, out=lambda line: None).deploy(parallel=True)
    except BaseException:
        SERVER.stop()
        raise


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()


def admin(account_id, service, region="us-east-1"):
    return seed.make_client(service, SERVER.endpoint, region, seed.assume_credentials(SERVER.endpoint, account_id))


def enforce_iam(on: bool):
    """The emulator's IAM checks, switched on (from the next request) or off."""
    request = urllib.request.Request(SERVER.endpoint + "/moto-api/reset-auth", method="POST",
                                     data=b"0" if on else b"inf", headers={"Content-Type": "text/plain"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        json.load(answer)


class ZelkoAgainstTheInstallationTest(unittest.TestCase):

    def setUp(self):
        self.home = ZelkoHome()
        self.addCleanup(self.home.cleanup)

    def write_profile(self, name, keys):
        aws = self.home.file(".aws")
        os.makedirs(aws, exist_ok=True)
        with open(os.path.join(aws, "config"), "a") as f:
            f.write(f"[profile {name}]\nregion = us-east-1\noutput = json\nendpoint_url = {SERVER.endpoint}\n\n")
        with open(os.path.join(aws, "credentials"), "a") as f:
            f.write(f"[{name}]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()) + "\n")

    def run_zelko(self, *args):
        env = {"AWS_CONFIG_FILE": self.home.file(".aws", "config"),
               "AWS_SHARED_CREDENTIALS_FILE": self.home.file(".aws", "credentials"),
               "AWS_ENDPOINT_URL": SERVER.endpoint, "ZELKO_KEYRING_PASSWORD": "e2e keyring password",
               "INPUTRC": "/dev/null"}
        child = spawn(self.home, list(args), timeout=TIMEOUT, user=USER, **env)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def finish(self, conv, status=0):
        code, out = conv.finish()
        self.assertEqual(code, status, out)
        return out

    def test_a_bastion_user_configures_zelko_against_the_stacks(self):
        # What a new user does in the bastion account: their own access key and MFA device.
        iam = admin(ORG.bastion.account_id, "iam")
        key = iam.create_access_key(UserName="raj.patel")["AccessKey"]
        device = iam.create_virtual_mfa_device(VirtualMFADeviceName="raj.patel")["VirtualMFADevice"]
        iam.enable_mfa_device(UserName="raj.patel", SerialNumber=device["SerialNumber"],
                              AuthenticationCode1="123456", AuthenticationCode2="654321")
        self.write_profile("zelko-bastion", {"aws_access_key_id": key["AccessKeyId"],
                                             "aws_secret_access_key": key["SecretAccessKey"]})
        settings = self.home.file(".zelko", "config")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            f.write("[ZELKO]\nmfa_enabled = true\nauto_mfa = false\ncolors_enabled = true\nreport_errors = true\n"
                    "aws_region = us-east-1\n\n[BASTION]\nprofile = zelko-bastion\n")

        conv = self.run_zelko("--configure")
        conv.answer(PROVIDER, "AWS_BASTION")
        for remembered in ("mfa_enabled", "auto_mfa", "profile"):
            conv.expect("Key: " + remembered)
            conv.answer("Continue with", "y")
        conv.expect("The following assumable roles were detected for user: raj.patel")
        conv.answer(ROLE, "dba")
        conv.answer(ACCOUNT, "prod")
        conv.expect("Key: aws_region")
        conv.answer("Continue with", "y")
        conv.answer(COLORS, "n")
        conv.answer(MFA_CODE, "123456")
        conv.expect(DONE)
        self.finish(conv)

        with open(self.home.file(".zelko", "cache", "other", "defaults.json")) as f:
            record = json.load(f)["defaults"]["cache"]
        self.assertEqual(record["user"], "raj.patel")
        self.assertEqual(record["mfa_serial"], device["SerialNumber"])
        self.assertEqual(record["valid_roles"], ["dba"])
        self.assertEqual(sorted(record["valid_envs"]), ["dev", "prod", "qa"])
        self.assertEqual(sorted((r["account_id"], r["role"]["full_name"]) for r in record["assumable_roles"]),
                         sorted((e.account_id, f"zelko-{e.name}-dba") for e in ORG.environments))
        # read from the installed /zelko/ parameters with the user's first role
        self.assertEqual(record["service_ns"], "/app")
        self.assertEqual(record["enabled_regions"], ["us-east-1", "us-west-2"])

    def test_a_role_session_gets_awss_access_error_through_zelko(self):
        # A session of zelko-dev-dba, taken while the emulator still lets everything through.
        dev = ORG.account("dev").account_id
        admin(dev, "ssm").put_parameter(Name="/infra/terraform/state-bucket", Value="tfstate", Type="String")
        creds = seed.make_client("sts", SERVER.endpoint).assume_role(
            RoleArn=f"arn:aws:iam::{dev}:role/zelko-dev-dba", RoleSessionName="raj")["Credentials"]
        self.write_profile("dba-session", {"aws_access_key_id": creds["AccessKeyId"],
                                           "aws_secret_access_key": creds["SecretAccessKey"],
                                           "aws_session_token": creds["SessionToken"]})
        enforce_iam(True)
        try:
            # The emulator checks a parameter action against the resource "*" only, which none of
            # the role's statements names, so here even the role's own reads are refused: this
            # shows the refusal reaching the user, while which names a role may use is decided
            # from the same policies by the evaluator (test_install_stacks).
            conv = self.run_zelko("config", "get", "--profile", "dba-session")
            code, out = conv.finish()
        finally:
            enforce_iam(False)
        self.assertNotEqual(code, 0, out)
        self.assertIn("AccessDenied", out)
        self.assertIn("arn:aws:sts::%s:assumed-role/zelko-dev-dba/raj is not authorized to perform: ssm:GetParameter"
                      % dev, out)
        self.assertNotIn("tfstate", out)
        # with the checks off again the same session reads through zelko
        conv = self.run_zelko("config", "get", "--profile", "dba-session")
        conv.answer(GET_NAME, "/infra/terraform/state-bucket")
        conv.expect("Value: tfstate")
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)


class CommandLineTest(unittest.TestCase):
    """The installer as an administrator runs it: AWS CLI profiles named in the file."""

    ORG = textwrap.dedent("""
        [organisation]
        service_namespace = "/app"
        regions = ["eu-central-1"]
        create_trail = false
        [accounts.bastion]
        id = "101010101010"
        profile = "admin-bastion"
        [accounts.utility]
        id = "202020202020"
        profile = "admin-utility"
        [environments.stage]
        id = "303030303030"
        profile = "admin-stage"
        [kms]
        aliases = ["app"]
        [roles.dev]
        namespaces = ["/app/"]
        keys = ["app"]
        [users."sam.admin"]
        roles = ["dev"]
    """)

    def run_installer(self, folder, *args):
        env = {"PATH": os.environ.get("PATH", ""), "HOME": folder,
               "AWS_CONFIG_FILE": os.path.join(folder, "config"),
               "AWS_SHARED_CREDENTIALS_FILE": os.path.join(folder, "credentials"),
               "PYTHONDONTWRITEBYTECODE": "1"}
        return subprocess.run([sys.executable, os.path.join(CLOUD, "install", "zelko_cloud_install.py")] + list(args),
                              env=env, capture_output=True, text=True, timeout=240)

    def test_deploy_twice_and_remove_with_the_profiles_of_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "org.toml")
            with open(path, "w") as f:
                f.write(self.ORG)
            # each profile takes zelko-default... of nothing yet: the emulator lets any role be
            # assumed, which stands in for the administrators' own roles
            with open(os.path.join(folder, "config"), "w") as f:
                f.write(f"[profile base]\nregion = eu-central-1\nendpoint_url = {SERVER.endpoint}\n\n")
                for name, acct in (("bastion", "101010101010"), ("utility", "202020202020"), ("stage", "303030303030")):
                    f.write(f"[profile admin-{name}]\nregion = eu-central-1\nendpoint_url = {SERVER.endpoint}\n"
                            f"role_arn = arn:aws:iam::{acct}:role/administrator\nsource_profile = base\n\n")
            with open(os.path.join(folder, "credentials"), "w") as f:
                f.write("[base]\naws_access_key_id = admin\naws_secret_access_key = admin\n")

            first = self.run_installer(folder, "deploy", path)
            self.assertEqual(first.returncode, 0, first.stderr)
            for line in ("bastion (101010101010) eu-central-1: zelko-cloud created",
                         "utility (202020202020) eu-central-1: zelko-cloud created",
                         "stage (303030303030) eu-central-1: zelko-cloud created",
                         "provider:  AWS_BASTION", "region:    eu-central-1"):
                self.assertIn(line, first.stdout)
            self.assertEqual(admin("303030303030", "ssm", "eu-central-1").get_parameter(
                Name="/zelko/rbac/dev/namespaces")["Parameter"]["Value"], '["/app/"]')

            again = self.run_installer(folder, "deploy", path)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(again.stdout.count("zelko-cloud unchanged"), 3, again.stdout)

            gone = self.run_installer(folder, "remove", path, "--account", "stage")
            self.assertEqual(gone.returncode, 0, gone.stderr)
            self.assertIn("stage (303030303030) eu-central-1: zelko-cloud removed", gone.stdout)
            self.assertIn("--delete-data", gone.stdout)
            self.assertEqual(len(admin("303030303030", "dynamodb", "eu-central-1").list_tables()["TableNames"]), 5)


if __name__ == "__main__":
    unittest.main()

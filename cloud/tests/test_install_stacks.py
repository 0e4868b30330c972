"""The example organisation's stacks, deployed into the emulator by the installer: what they
make, what the roles' policies let a session do (decided by evaluating the deployed policies),
that a re-run changes nothing, that an update and a removal keep the data, and that a bastion
user configures zelko against the installation alone (no demo data)."""

import json
import os
import re
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLOUD = os.path.dirname(HERE)
REPO = os.path.dirname(CLOUD)
for p in (CLOUD, os.path.join(REPO, "tests", "fixtures"), os.path.join(REPO, "tests", "e2e")):
    if p not in sys.path:
        sys.path.insert(0, p)

from botocore.exceptions import ClientError  # noqa: E402

from install import deploy, organisation, policy_eval  # noqa: E402
from zelko_cloud import moto, seed  # noqa: E402
from zelko_cloud.expected_tables import EXPECTED_TABLES, table_shape  # noqa: E402

EXAMPLE = os.path.join(CLOUD, "examples", "organisation.toml")
ORG = organisation.load(EXAMPLE)
FUNCTIONS = deploy.load_functions()
with open(os.path.join(REPO, "CMakeLists.txt")) as _f:
    VERSION = re.search(r"project\(zelko VERSION ([0-9.]+)", _f.read()).group(1)
REGIONS = ("us-east-1", "us-west-2")
ENVS = {"dev": "222233334444", "qa": "333344445555", "prod": "444455556666"}
BASTION, UTILITY = "111122223333", "555566667777"


SERVER = None
SESSIONS = None
FIRST = None


def setUpModule():
    global SERVER, SESSIONS, FIRST
    SERVER = moto.start_moto()
    try:
        SESSIONS = seed._EmulatorSessions(SERVER.endpoint)
        FIRST = installer().deploy(parallel=True)
    except BaseException:
        SERVER.stop()
        raise


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()


def installer(org=ORG, lines=None):
    return deploy.Installer(org, SESSIONS, out=(lines.append if lines is not None else (lambda line: None)))


def client(account_id, service, region="us-east-1"):
    return seed.make_client(service, SERVER.endpoint, region, _creds(account_id))


_CREDS = {}


def _creds(account_id):
    if account_id not in _CREDS:
        _CREDS[account_id] = seed.assume_credentials(SERVER.endpoint, account_id)
    return _CREDS[account_id]


def parameters(account_id, region):
    ssm = client(account_id, "ssm", region)
    out, token = {}, None
    while True:
        page = ssm.get_parameters_by_path(Path="/", Recursive=True, **({"NextToken": token} if token else {}))
        out.update({p["Name"]: p["Value"] for p in page["Parameters"]})
        token = page.get("NextToken")
        if not token:
            return out


def key_context(account_id, region, key_id):
    """What KMS puts in a request's context for a key: the aliases that point at it."""
    aliases = client(account_id, "kms", region).list_aliases()["Aliases"]
    return {"kms:ResourceAliases": [a["AliasName"] for a in aliases if a.get("TargetKeyId") == key_id]}


class InstalledStacksTest(unittest.TestCase):

    def test_every_account_and_region_got_its_stack(self):
        self.assertEqual(FIRST, {(a, r): "created" for a in ["bastion", "utility"] + list(ENVS) for r in REGIONS})

    def test_tables_keys_indexes_and_point_in_time_recovery(self):
        for env, acct in ENVS.items():
            for region in REGIONS:
                ddb = client(acct, "dynamodb", region)
                self.assertEqual(sorted(ddb.list_tables()["TableNames"]), sorted(EXPECTED_TABLES))
                for name, (keys, indexes) in EXPECTED_TABLES.items():
                    with self.subTest(env=env, region=region, table=name):
                        desc = ddb.describe_table(TableName=name)["Table"]
                        self.assertEqual(table_shape(desc), (keys, indexes))
                        for i in desc.get("GlobalSecondaryIndexes", []):
                            self.assertEqual(i["Projection"]["ProjectionType"], "ALL")
                        backups = ddb.describe_continuous_backups(TableName=name)["ContinuousBackupsDescription"]
                        self.assertEqual(backups["PointInTimeRecoveryDescription"]["PointInTimeRecoveryStatus"],
                                         "ENABLED")
                        # the mapping-change function reads the mappings' stream
                        streamed = desc.get("StreamSpecification", {}).get("StreamEnabled", False)
                        self.assertEqual(streamed, name == "zelko-config-replication")
        for acct in (BASTION, UTILITY):
            self.assertEqual(client(acct, "dynamodb").list_tables()["TableNames"], [])

    def test_tables_and_keys_outlive_their_stack(self):
        t = installer().templates()[("dev", "us-east-1")]["Resources"]
        kept = {lid for lid, r in t.items()
                if r.get("DeletionPolicy") == "Retain" and r.get("UpdateReplacePolicy") == "Retain"}
        tables = {lid for lid, r in t.items() if r["Type"] == "AWS::DynamoDB::Table"}
        keys = {lid for lid, r in t.items() if r["Type"] == "AWS::KMS::Key"}
        self.assertEqual(len(tables), 5)
        self.assertEqual(len(keys), 3)
        self.assertLessEqual(tables | keys, kept)

    def test_keys_aliases_and_their_parameters(self):
        for env, acct in ENVS.items():
            for region in REGIONS:
                with self.subTest(env=env, region=region):
                    kms = client(acct, "kms", region)
                    aliases = {a["AliasName"]: a.get("TargetKeyId") for a in kms.list_aliases()["Aliases"]
                               if a["AliasName"].startswith("alias/zelko")}
                    self.assertEqual(sorted(aliases), ["alias/zelko-app", "alias/zelko-dba", "alias/zelko-replication"])
                    params = parameters(acct, region)
                    for short in ("app", "dba", "replication"):
                        key_id = params[f"/zelko/kms/{short}-key-id"]
                        self.assertEqual(aliases[f"alias/zelko-{short}"], key_id)
                        meta = kms.describe_key(KeyId=key_id)["KeyMetadata"]
                        self.assertEqual((meta["KeyState"], meta["KeyUsage"]), ("Enabled", "ENCRYPT_DECRYPT"))
                    self.assertEqual(len(set(aliases.values())), 3)
        kms = client(UTILITY, "kms")
        ots = [a for a in kms.list_aliases()["Aliases"] if a["AliasName"] == "alias/zelko-ots"]
        self.assertEqual(len(ots), 1)
        self.assertEqual(parameters(UTILITY, "us-east-1")["/zelko/kms/zelko-ots-key-id"], ots[0]["TargetKeyId"])
        self.assertFalse([a for a in client(UTILITY, "kms", "us-west-2").list_aliases()["Aliases"]
                          if a["AliasName"].startswith("alias/zelko")])

    def test_every_well_known_parameter(self):
        common = lambda acct, region: {"/zelko/account_id": acct, "/zelko/region": region,  # noqa: E731
                                       "/zelko/regions": '["us-east-1", "us-west-2"]',
                                       "/zelko/cloud/version": VERSION}
        for env, acct in ENVS.items():
            for region in REGIONS:
                with self.subTest(env=env, region=region):
                    params = parameters(acct, region)
                    expected = dict(common(acct, region), **{
                        "/zelko/utility-account-id": UTILITY, "/zelko/defaults/service-namespace": "/app",
                        "/zelko/kms/all-keys": '["app", "dba"]',
                        "/zelko/rbac/dev/namespaces": '["/shared/", "/app/"]', "/zelko/rbac/dev/keys": '["app"]',
                        "/zelko/rbac/dba/namespaces": '["/shared/db/", "/app/billing/db/"]',
                        "/zelko/rbac/dba/keys": '["dba"]', "/zelko/rbac/devops/keys": '["app", "dba"]',
                        "/zelko/rbac/profile/keys": '["app"]'})
                    key_names = {f"/zelko/kms/{a}-key-id" for a in ("app", "dba", "replication")}
                    self.assertEqual(set(params), set(expected) | key_names)
                    self.assertEqual({k: v for k, v in params.items() if k not in key_names}, expected)
        for region in REGIONS:
            params = parameters(BASTION, region)
            expected = dict(common(BASTION, region), **{
                "/zelko/users/jane.doe/roles": '["devops", "dev"]', "/zelko/users/raj.patel/roles": '["dba"]',
                "/zelko/users/li.chen/roles": '["dev"]', "/zelko/users/maximilian.vanderberg/roles": '["dev"]',
                "/zelko/users/ci-bot/roles": '["devops"]', "/zelko/users/new.hire/roles": "[]",
                "/zelko/accounts/dev": ENVS["dev"], "/zelko/accounts/qa": ENVS["qa"],
                "/zelko/accounts/prod": ENVS["prod"]})
            self.assertEqual(params, expected)
            params = parameters(UTILITY, region)
            extra = {"/zelko/kms/zelko-ots-key-id"} if region == "us-east-1" else set()
            self.assertEqual(set(params), set(common(UTILITY, region)) | extra)

    def test_roles_users_and_trust(self):
        for env, acct in ENVS.items():
            iam = client(acct, "iam")
            roles = iam.list_roles()["Roles"]
            self.assertEqual({r["RoleName"] for r in roles if r["Path"] == "/"},
                             {f"zelko-{env}-dev", f"zelko-{env}-dba", f"zelko-{env}-devops", "zelko-default"})
            self.assertEqual(len([r for r in roles if r["Path"] == "/zelko-backend/"]),
                             len(FUNCTIONS["functions"]) * len(REGIONS))
            trust = policy_eval.parse_document(iam.get_role(RoleName=f"zelko-{env}-devops")["Role"]
                                               ["AssumeRolePolicyDocument"])
            by_sid = {s["Sid"]: s for s in trust["Statement"]}
            self.assertEqual(by_sid["BastionUsersWithMfa"]["Principal"]["AWS"], f"arn:aws:iam::{BASTION}:root")
            self.assertEqual(by_sid["BastionUsersWithMfa"]["Condition"],
                             {"Bool": {"aws:MultiFactorAuthPresent": "true"}})
            # only automation that has the role is trusted without MFA
            self.assertEqual(by_sid["BastionAutomation"]["Principal"]["AWS"], [f"arn:aws:iam::{BASTION}:user/ci-bot"])
            self.assertNotIn("BastionAutomation", json.dumps(policy_eval.parse_document(
                iam.get_role(RoleName=f"zelko-{env}-dba")["Role"]["AssumeRolePolicyDocument"])))
            self.assertEqual(sorted(by_sid["SamlSignIn"]["Principal"]["Federated"]),
                             [f"arn:aws:iam::{acct}:saml-provider/google", f"arn:aws:iam::{acct}:saml-provider/okta"])
            self.assertEqual(sorted(p["Arn"].rsplit("/", 1)[1] for p in iam.list_saml_providers()["SAMLProviderList"]),
                             ["google", "okta"])
        iam = client(BASTION, "iam")
        self.assertEqual(sorted(u["UserName"] for u in iam.list_users()["Users"]), sorted(u.name for u in ORG.users))
        self.assertEqual([r["RoleName"] for r in iam.list_roles()["Roles"]], ["zelko-default"])
        self.assertEqual([r["RoleName"] for r in client(UTILITY, "iam").list_roles()["Roles"]], ["zelko-default"])

    def test_back_end_functions_and_their_wiring(self):
        names = sorted(f["name"] for f in FUNCTIONS["functions"])
        for env, acct in ENVS.items():
            for region in REGIONS:
                with self.subTest(env=env, region=region):
                    lam = client(acct, "lambda", region)
                    fns = {f["FunctionName"]: f for f in lam.list_functions()["Functions"]}
                    self.assertEqual(sorted(fns), names)
                    for function in FUNCTIONS["functions"]:
                        f = fns[function["name"]]
                        self.assertEqual((f["Handler"], f["Runtime"], f["Timeout"]),
                                         (function["handler"], FUNCTIONS["runtime"], function["timeout"]))
                        self.assertIn("/zelko-backend/", f["Role"])
                    sqs = client(acct, "sqs", region)
                    for q in FUNCTIONS["queues"]:
                        url = sqs.get_queue_url(QueueName=q["name"])["QueueUrl"]
                        if "dead_letter" not in q:
                            continue
                        redrive = json.loads(sqs.get_queue_attributes(QueueUrl=url, AttributeNames=["RedrivePolicy"])
                                             ["Attributes"]["RedrivePolicy"])
                        self.assertTrue(redrive["deadLetterTargetArn"].endswith(":" + q["dead_letter"]["name"]))
                        self.assertEqual(int(redrive["maxReceiveCount"]), q["dead_letter"]["max_receive_count"])
                    mappings = lam.list_event_source_mappings()["EventSourceMappings"]
                    events = client(acct, "events", region)
                    for function in FUNCTIONS["functions"]:
                        kind = function["trigger"]["kind"]
                        if kind == "eventbridge":
                            rule = events.describe_rule(Name=function["name"])
                            self.assertEqual(json.loads(rule["EventPattern"]), function["trigger"]["pattern"])
                            targets = events.list_targets_by_rule(Rule=function["name"])["Targets"]
                            self.assertEqual([t["Arn"] for t in targets], [fns[function["name"]]["FunctionArn"]])
                        else:
                            mine = [m for m in mappings if m["FunctionArn"] == fns[function["name"]]["FunctionArn"]]
                            self.assertEqual(len(mine), 1, function["name"])
                            source = function["trigger"].get("table") or function["trigger"].get("queue")
                            wanted = source if kind == "dynamodb-stream" else next(
                                q["name"] for q in FUNCTIONS["queues"] if q["id"] == source)
                            self.assertIn(wanted, mine[0]["EventSourceArn"])
        # the emulator has no alarms through CloudFormation: the template's are checked instead
        t = installer().templates()[("dev", "us-west-2")]["Resources"]
        alarms = {(r["Properties"]["MetricName"], json.dumps(r["Properties"].get("Dimensions", [])))
                  for r in t.values() if r["Type"] == "AWS::CloudWatch::Alarm"}
        queue_names = {q["id"]: q["name"] for q in FUNCTIONS["queues"]}
        queue_names.update({q["dead_letter"]["id"]: q["dead_letter"]["name"]
                            for q in FUNCTIONS["queues"] if "dead_letter" in q})
        for a in FUNCTIONS.get("alarms", []):
            dims = [{"Name": "QueueName", "Value": queue_names[a["queue"]]}] if a.get("queue") else []
            self.assertIn((a["metric"], json.dumps(dims)), alarms)
        for function in FUNCTIONS["functions"]:
            self.assertIn(("Errors", json.dumps([{"Name": "FunctionName", "Value": {"Ref": function["id"]}}])), alarms)
            if function.get("async", {}).get("on_failure"):
                invoke = [r["Properties"] for r in t.values() if r["Type"] == "AWS::Lambda::EventInvokeConfig"
                          and r["Properties"]["FunctionName"] == {"Ref": function["id"]}]
                self.assertEqual(invoke[0]["DestinationConfig"]["OnFailure"]["Destination"],
                                 {"Fn::GetAtt": [function["async"]["on_failure"]["queue"], "Arn"]})

    def test_a_rerun_changes_nothing(self):
        before = {acct: parameters(acct, "us-east-1") for acct in (BASTION, UTILITY, ENVS["dev"])}
        versions = {p["Name"]: p["Version"] for p in client(ENVS["dev"], "ssm").describe_parameters(
            MaxResults=50)["Parameters"]}
        lines = []
        self.assertEqual(set(installer(lines=lines).deploy().values()), {"unchanged"})
        self.assertEqual(len(lines), 10)
        self.assertTrue(all(line.endswith("zelko-cloud unchanged") for line in lines), lines)
        self.assertEqual({acct: parameters(acct, "us-east-1") for acct in before}, before)
        self.assertEqual({p["Name"]: p["Version"] for p in client(ENVS["dev"], "ssm").describe_parameters(
            MaxResults=50)["Parameters"]}, versions)
        cfn = client(ENVS["dev"], "cloudformation")
        self.assertEqual(cfn.describe_stacks(StackName="zelko-cloud")["Stacks"][0]["StackStatus"], "CREATE_COMPLETE")


def _role(acct, name):
    return policy_eval.role_from_iam(client(acct, "iam"), name)


class RoleEnforcementTest(unittest.TestCase):
    """What a session of each role may do, decided from the policies IAM holds for it."""

    def arn(self, acct, name, region="us-east-1"):
        return f"arn:aws:ssm:{region}:{acct}:parameter{name}"

    def test_each_role_reads_and_writes_its_namespaces_and_nothing_beside(self):
        acct = ENVS["dev"]
        params = parameters(acct, "us-east-1")
        for role in ("dev", "dba", "devops"):
            who = _role(acct, f"zelko-dev-{role}")
            published = params.get(f"/zelko/rbac/{role}/namespaces")
            namespaces = json.loads(published) if published else ["/"]
            for ns in namespaces:
                for region in REGIONS:
                    for action in ("ssm:GetParameter", "ssm:PutParameter", "ssm:DeleteParameter",
                                   "ssm:GetParameterHistory"):
                        with self.subTest(role=role, ns=ns, action=action, region=region):
                            self.assertTrue(who.allows(action, self.arn(acct, ns + "svc/x", region)),
                                            who.decide(action, self.arn(acct, ns + "svc/x", region)))
            # every role reads the installation's parameters and lists names
            self.assertTrue(who.allows("ssm:GetParameter", self.arn(acct, "/zelko/kms/all-keys")))
            self.assertTrue(who.allows("ssm:DescribeParameters", "*"))

    def test_refusals(self):
        acct = ENVS["dev"]
        cases = [
            # (role, action, parameter, decision)
            ("dev", "ssm:GetParameter", "/app-x/orders/secret", policy_eval.IMPLICIT_DENY),   # sibling of /app/
            ("dev", "ssm:PutParameter", "/apps/orders/x", policy_eval.IMPLICIT_DENY),
            ("dev", "ssm:GetParameter", "/infra/terraform/state-bucket", policy_eval.IMPLICIT_DENY),
            ("dev", "ssm:PutParameter", "/zelko/rbac/dev/namespaces", policy_eval.EXPLICIT_DENY),
            ("dev", "ssm:DeleteParameter", "/zelko/rbac/dev/keys", policy_eval.EXPLICIT_DENY),
            ("dba", "ssm:GetParameter", "/shared/datadog/api-key", policy_eval.IMPLICIT_DENY),
            ("dba", "ssm:GetParameter", "/app/billing/stripe-api-key", policy_eval.IMPLICIT_DENY),
            ("dba", "ssm:PutParameter", "/shared/dbx/host", policy_eval.IMPLICIT_DENY),          # sibling of /shared/db/
            ("dba", "ssm:PutParameter", "/zelko/rbac/dba/keys", policy_eval.EXPLICIT_DENY),
            # devops may use every namespace, and still never the installation's parameters
            ("devops", "ssm:PutParameter", "/zelko/rbac/devops/keys", policy_eval.EXPLICIT_DENY),
            ("devops", "ssm:PutParameter", "/zelko/kms/app-key-id", policy_eval.EXPLICIT_DENY),
            ("devops", "ssm:LabelParameterVersion", "/zelko/cloud/version", policy_eval.EXPLICIT_DENY),
        ]
        for role, action, name, decision in cases:
            with self.subTest(role=role, action=action, name=name):
                self.assertEqual(_role(acct, f"zelko-dev-{role}").decide(action, self.arn(acct, name)), decision)
        devops = _role(acct, "zelko-dev-devops")
        for name in ("/infra/terraform/state-bucket", "/app-x/y", "/shared/datadog/api-key"):
            self.assertTrue(devops.allows("ssm:PutParameter", self.arn(acct, name)), name)

    def test_keys_only_the_roles_own(self):
        acct = ENVS["dev"]
        for region in REGIONS:
            params = parameters(acct, region)
            keys = {a: params[f"/zelko/kms/{a}-key-id"] for a in ("app", "dba", "replication")}
            allowed = {"dev": {"app"}, "dba": {"dba"}, "devops": {"app", "dba"}}
            for role, mine in allowed.items():
                who = _role(acct, f"zelko-dev-{role}")
                for alias, key_id in keys.items():
                    arn = f"arn:aws:kms:{region}:{acct}:key/{key_id}"
                    ctx = key_context(acct, region, key_id)
                    for action in ("kms:Decrypt", "kms:Encrypt", "kms:GenerateDataKey"):
                        with self.subTest(role=role, alias=alias, action=action, region=region):
                            self.assertEqual(who.allows(action, arn, ctx), alias in mine,
                                             who.decide(action, arn, ctx))
                    # no role may create or re-point aliases, which would change what it may use
                    self.assertFalse(who.allows("kms:CreateAlias", arn, ctx))
                    self.assertFalse(who.allows("kms:UpdateAlias", arn, ctx))

    def test_tables_only_as_zelko_uses_them(self):
        acct = ENVS["dev"]

        def table(name):
            return f"arn:aws:dynamodb:us-east-1:{acct}:table/{name}"
        dev, devops = _role(acct, "zelko-dev-dev"), _role(acct, "zelko-dev-devops")
        for name in ("zelko-config-auditor", "zelko-config-cache", "zelko-config-usage-tracker"):
            self.assertTrue(dev.allows("dynamodb:Query", table(name) + "/index/x") or name == "zelko-config-cache")
            self.assertTrue(dev.allows("dynamodb:Scan", table(name)))
            # the history is the back end's to write
            self.assertFalse(devops.allows("dynamodb:PutItem", table(name)), name)
            self.assertFalse(devops.allows("dynamodb:DeleteItem", table(name)), name)
        self.assertFalse(devops.allows("dynamodb:DeleteTable", table("zelko-config-auditor")))
        # mappings: written only for destinations inside the role's namespaces
        mappings = table("zelko-config-replication")
        self.assertTrue(dev.allows("dynamodb:PutItem", mappings, {"dynamodb:LeadingKeys": ["/app/orders/db-host"]}))
        self.assertFalse(dev.allows("dynamodb:PutItem", mappings, {"dynamodb:LeadingKeys": ["/infra/x"]}))
        self.assertFalse(dev.allows("dynamodb:DeleteItem", mappings, {"dynamodb:LeadingKeys": ["/app-x/y"]}))
        self.assertTrue(devops.allows("dynamodb:PutItem", mappings, {"dynamodb:LeadingKeys": ["/infra/x"]}))

    def test_bastion_users_take_exactly_their_roles(self):
        iam = client(BASTION, "iam")
        mfa = {"aws:MultiFactorAuthPresent": True}

        def role(env, name):
            return f"arn:aws:iam::{ENVS[env]}:role/zelko-{env}-{name}"
        jane = policy_eval.user_from_iam(iam, "jane.doe")
        for env in ENVS:
            self.assertTrue(jane.allows("sts:AssumeRole", role(env, "devops"), mfa))
            self.assertTrue(jane.allows("sts:AssumeRole", role(env, "dev"), mfa))
            self.assertFalse(jane.allows("sts:AssumeRole", role(env, "dba"), mfa))
            self.assertFalse(jane.allows("sts:AssumeRole", role(env, "devops"), {"aws:MultiFactorAuthPresent": False}))
            self.assertFalse(jane.allows("sts:AssumeRole", f"arn:aws:iam::{ENVS[env]}:role/zelko-default", mfa))
        self.assertTrue(jane.allows("sts:AssumeRole", f"arn:aws:iam::{UTILITY}:role/zelko-default", mfa))
        ci = policy_eval.user_from_iam(iam, "ci-bot")
        self.assertTrue(ci.allows("sts:AssumeRole", role("prod", "devops")))      # automation: no MFA
        self.assertFalse(ci.allows("sts:AssumeRole", role("prod", "dev")))
        for user in ("new.hire", "ext.contractor"):
            who = policy_eval.user_from_iam(iam, user)
            self.assertFalse(who.allows("sts:AssumeRole", role("dev", "dev"), mfa), user)
        # each reads its own role list, not another's
        own = f"arn:aws:ssm:us-east-1:{BASTION}:parameter/zelko/users/li.chen/roles"
        other = f"arn:aws:ssm:us-east-1:{BASTION}:parameter/zelko/users/jane.doe/roles"
        li = policy_eval.user_from_iam(iam, "li.chen")
        self.assertTrue(li.allows("ssm:GetParameter", own))
        self.assertFalse(li.allows("ssm:GetParameter", other))
        self.assertTrue(li.allows("ssm:GetParameter", f"arn:aws:ssm:us-west-2:{BASTION}:parameter/zelko/accounts/qa"))

    def test_one_time_secrets_role(self):
        who = _role(UTILITY, "zelko-default")
        ots = lambda n: f"arn:aws:ssm:us-east-1:{UTILITY}:parameter{n}"  # noqa: E731
        for action in ("ssm:PutParameter", "ssm:GetParameter", "ssm:DeleteParameter"):
            self.assertTrue(who.allows(action, ots("/zelko/ots/qwertyuiopasdf")), action)
        self.assertEqual(who.decide("ssm:PutParameter", ots("/zelko/kms/zelko-ots-key-id")), policy_eval.EXPLICIT_DENY)
        self.assertFalse(who.allows("ssm:GetParameter", ots("/app/orders/db-password")))
        key_id = parameters(UTILITY, "us-east-1")["/zelko/kms/zelko-ots-key-id"]
        arn = f"arn:aws:kms:us-east-1:{UTILITY}:key/{key_id}"
        self.assertTrue(who.allows("kms:Encrypt", arn, key_context(UTILITY, "us-east-1", key_id)))
        self.assertFalse(who.allows("kms:Encrypt", arn, {"kms:ResourceAliases": ["alias/zelko-app"]}))


SMALL = textwrap.dedent("""
    [organisation]
    service_namespace = "/svc"
    regions = ["eu-west-1"]
    require_mfa = false
    create_trail = false
    [accounts.bastion]
    id = "777788889999"
    profile = "b"
    [accounts.utility]
    id = "888899990000"
    profile = "u"
    [environments.sandbox]
    id = "666677778888"
    profile = "s"
    [kms]
    aliases = ["app"]
    [roles.ops]
    keys = ["app"]
    [users."ops.person"]
    roles = ["ops"]
""")


class UpdateAndRemovalTest(unittest.TestCase):
    """A small organisation of its own, so that changing and removing it leaves the example's alone."""

    def test_update_keeps_data_and_removal_keeps_tables_and_keys(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "org.toml")
            with open(path, "w") as f:
                f.write(SMALL)
            org = organisation.load(path)
            sandbox = "666677778888"
            self.assertEqual(set(installer(org).deploy().values()), {"created"})
            ddb = client(sandbox, "dynamodb", "eu-west-1")
            ddb.put_item(TableName="zelko-config-auditor",
                         Item={"parameter_name": {"S": "/svc/a"}, "time": {"N": "1"}, "action": {"S": "PutParameter"}})
            # require_mfa = false: trust without the MFA condition
            trust = policy_eval.parse_document(client(sandbox, "iam").get_role(RoleName="zelko-sandbox-ops")
                                               ["Role"]["AssumeRolePolicyDocument"])
            self.assertNotIn("Condition", trust["Statement"][0])

            with open(path, "w") as f:
                f.write(SMALL.replace('aliases = ["app"]', 'aliases = ["app", "ops"]'))
            changed = organisation.load(path)
            outcome = installer(changed).deploy()
            self.assertEqual(outcome, {("bastion", "eu-west-1"): "unchanged", ("utility", "eu-west-1"): "unchanged",
                                       ("sandbox", "eu-west-1"): "updated"})
            params = parameters(sandbox, "eu-west-1")
            self.assertEqual(params["/zelko/kms/all-keys"], '["app", "ops"]')
            kms = client(sandbox, "kms", "eu-west-1")
            aliases = {a["AliasName"]: a.get("TargetKeyId") for a in kms.list_aliases()["Aliases"]}
            self.assertEqual(aliases["alias/zelko-ops"], params["/zelko/kms/ops-key-id"])
            self.assertEqual(len(ddb.scan(TableName="zelko-config-auditor")["Items"]), 1)

            sandbox_account = changed.account("sandbox")
            self.assertEqual(installer(changed).remove(sandbox_account, "eu-west-1"), "removed")
            self.assertEqual(installer(changed).remove(sandbox_account, "eu-west-1"), "absent")
            # the history and the keys stay; the parameters and roles go with the stack
            self.assertEqual(sorted(ddb.list_tables()["TableNames"]), sorted(EXPECTED_TABLES))
            self.assertEqual(len(ddb.scan(TableName="zelko-config-auditor")["Items"]), 1)
            for key_id in (params["/zelko/kms/app-key-id"], params["/zelko/kms/ops-key-id"]):
                self.assertEqual(kms.describe_key(KeyId=key_id)["KeyMetadata"]["KeyState"], "Enabled")
            self.assertEqual(parameters(sandbox, "eu-west-1"), {})
            with self.assertRaises(ClientError):
                client(sandbox, "iam").get_role(RoleName="zelko-sandbox-ops")

            # installing again over the kept tables is refused, naming them, before any change
            with self.assertRaises(deploy.InstallError) as caught:
                installer(changed).deploy(only={"sandbox"})
            self.assertIn("zelko-config-auditor", str(caught.exception))
            self.assertEqual(parameters(sandbox, "eu-west-1"), {})

            # told to, the data goes too: the keys after KMS's waiting period
            utility = changed.account("utility")
            key_id = parameters("888899990000", "eu-west-1")["/zelko/kms/zelko-ots-key-id"]
            self.assertEqual(installer(changed).remove(utility, "eu-west-1", delete_data=True), "removed")
            state = client("888899990000", "kms", "eu-west-1").describe_key(KeyId=key_id)["KeyMetadata"]["KeyState"]
            self.assertEqual(state, "PendingDeletion")

    def test_removal_with_the_data_deletes_the_tables(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "org.toml")
            with open(path, "w") as f:
                f.write(SMALL.replace("666677778888", "123412341234").replace("777788889999", "234523452345")
                        .replace("888899990000", "345634563456"))
            org = organisation.load(path)
            installer(org).deploy(only={"sandbox"})
            ddb = client("123412341234", "dynamodb", "eu-west-1")
            self.assertEqual(len(ddb.list_tables()["TableNames"]), 5)
            key_id = parameters("123412341234", "eu-west-1")["/zelko/kms/app-key-id"]
            self.assertEqual(installer(org).remove(org.account("sandbox"), "eu-west-1", delete_data=True), "removed")
            self.assertEqual(ddb.list_tables()["TableNames"], [])
            kms = client("123412341234", "kms", "eu-west-1")
            self.assertEqual(kms.describe_key(KeyId=key_id)["KeyMetadata"]["KeyState"], "PendingDeletion")
            # nothing is left in the way of a new installation
            self.assertEqual(installer(org).deploy(only={"sandbox"}), {("sandbox", "eu-west-1"): "created"})


if __name__ == "__main__":
    unittest.main()

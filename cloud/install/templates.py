"""CloudFormation templates of Zelko Cloud, generated from the organisation file.

Every account gets one stack per enabled region, named STACK_NAME. What a stack holds depends
on the kind of account and on whether its region is the primary one (IAM is global, so the
roles and users are made once, by the primary region's stack):

| account   | every region                                        | primary region only            |
|-----------|-----------------------------------------------------|--------------------------------|
| run-env   | tables, keys and aliases, well-known parameters,    | roles zelko-<env>-<role>,      |
|           | the back end's functions, queues, rules, alarms     | zelko-default, the trail       |
| bastion   | /zelko/ parameters incl. users' roles and accounts  | users and their policies,      |
|           |                                                     | zelko-default                  |
| utility   | /zelko/ parameters                                  | one-time-secret key, its       |
|           |                                                     | parameter, zelko-default       |

The roles' policies are what actually limits a user: the view in zelko only hides what the
role may not use.
"""

from __future__ import annotations

import hashlib
import json
import re
from typing import Optional

from .organisation import DEFAULT_ROLE, OTS_ALIAS, Account, Organisation, RoleDef

STACK_NAME = "zelko-cloud"
BACKEND_ROLE_PATH = "/zelko-backend/"
SAML_AUDIENCE = "https://signin.aws.amazon.com/saml"
OTS_NAMESPACE = "/zelko/ots/"

# The back end's tables: name -> (key schema, global secondary indexes). Key attributes are
# (name, DynamoDB type, key type). The name cache's ChangeBucketIdx lets a reader fetch only
# the names changed on one day.
TABLES = {
    "zelko-config-replication": {
        "keys": [("destination", "S", "HASH")],
        "indexes": {},
    },
    "zelko-config-auditor": {
        "keys": [("parameter_name", "S", "HASH"), ("time", "N", "RANGE")],
        "indexes": {"AuditByUserIdx": [("user", "S", "HASH"), ("time", "N", "RANGE")]},
    },
    "zelko-config-cache": {
        "keys": [("parameter_name", "S", "HASH")],
        "indexes": {"ChangeBucketIdx": [("change_bucket", "S", "HASH"), ("last_updated", "N", "RANGE")]},
    },
    "zelko-config-usage-tracker": {
        "keys": [("parameter_name", "S", "HASH"), ("last_updated", "N", "RANGE")],
        "indexes": {
            "LastUpdateOnlyIdx": [("empty_indexable_key", "S", "HASH"), ("last_updated", "N", "RANGE")],
            "UserLastUpdatedIndex": [("user", "S", "HASH"), ("last_updated", "N", "RANGE")],
        },
    },
    "zelko-user-cache": {
        "keys": [("user_name", "S", "HASH")],
        "indexes": {},
    },
}

# How zelko itself uses each table (and nothing more): mappings are written by users, every
# other table is written by the back end only.
_TABLE_USE = {
    "zelko-config-replication": ["dynamodb:GetItem", "dynamodb:Query", "dynamodb:Scan",
                                 "dynamodb:PutItem", "dynamodb:DeleteItem"],
    "zelko-config-auditor": ["dynamodb:GetItem", "dynamodb:Query", "dynamodb:Scan"],
    "zelko-config-cache": ["dynamodb:GetItem", "dynamodb:Query", "dynamodb:Scan"],
    "zelko-config-usage-tracker": ["dynamodb:Query", "dynamodb:Scan"],
    "zelko-user-cache": ["dynamodb:GetItem", "dynamodb:Scan"],
}

PARAMETER_READ = ["ssm:GetParameter", "ssm:GetParameters", "ssm:GetParametersByPath",
                  "ssm:GetParameterHistory", "ssm:ListTagsForResource"]
PARAMETER_WRITE = ["ssm:PutParameter", "ssm:DeleteParameter", "ssm:DeleteParameters",
                   "ssm:LabelParameterVersion", "ssm:UnlabelParameterVersion",
                   "ssm:AddTagsToResource", "ssm:RemoveTagsFromResource"]
KEY_USE = ["kms:Decrypt", "kms:Encrypt", "kms:GenerateDataKey", "kms:DescribeKey"]


def sub(text: str) -> dict:
    return {"Fn::Sub": text}


def policy(*statements) -> dict:
    return {"Version": "2012-10-17", "Statement": list(statements)}


def logical_id(prefix: str, name: str) -> str:
    """A CloudFormation logical id for a named thing: readable, and unique even when two names
    differ only in punctuation."""
    words = "".join(w[:1].upper() + w[1:] for w in re.split(r"[^A-Za-z0-9]+", name) if w)
    digest = hashlib.sha1(name.encode()).hexdigest()[:6]
    return f"{prefix}{words[:200]}{digest}"


def parameter_arn(path_pattern: str) -> dict:
    """Parameter ARNs of this account in any region (the roles are global, the parameters
    regional). path_pattern starts with a slash."""
    return sub("arn:${AWS::Partition}:ssm:*:${AWS::AccountId}:parameter" + path_pattern)


def namespace_arn(namespace: str) -> dict:
    """Everything below a namespace prefix. The prefix ends with "/", so /app/ never covers a
    sibling such as /app-x/."""
    return parameter_arn(namespace + "*")


def cloud_version_from_cmake(path: str) -> str:
    with open(path, encoding="utf-8") as f:
        m = re.search(r"project\(\s*zelko\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", f.read())
    if not m:
        raise ValueError(f"{path}: no project version")
    return m.group(1)


# ---------------------------------------------------------------------------------------------
# Pieces shared by the kinds of account
# ---------------------------------------------------------------------------------------------

class _Template:
    def __init__(self, description: str):
        self.resources: dict = {}
        self.outputs: dict = {}
        self.description = description

    def add(self, lid: str, kind: str, properties: dict, retain: bool = False, **extra) -> str:
        if lid in self.resources:
            raise ValueError(f"two resources named {lid}")
        res = {"Type": kind, "Properties": properties}
        if retain:
            res["DeletionPolicy"] = "Retain"
            res["UpdateReplacePolicy"] = "Retain"
        res.update(extra)
        self.resources[lid] = res
        return lid

    def parameter(self, name: str, value) -> str:
        return self.add(logical_id("Param", name), "AWS::SSM::Parameter", {
            "Name": name, "Type": "String", "Value": value,
            "Description": "Zelko Cloud " + name[len("/zelko/"):]})

    def as_dict(self) -> dict:
        out = {"AWSTemplateFormatVersion": "2010-09-09", "Description": self.description,
               "Resources": self.resources}
        if self.outputs:
            out["Outputs"] = self.outputs
        return out


def _key(t: _Template, alias: str, account: Account) -> str:
    """A KMS key and its alias. The key policy is KMS's default one: it lets the account's IAM
    policies decide, so the roles' policies are the single place that says who uses which key.
    The key
    is kept when the stack goes; its alias is not (a new install makes a new key, and old
    values still decrypt with the old one, which Parameter Store records by id)."""
    lid = logical_id("Key", alias)
    t.add(lid, "AWS::KMS::Key", {
        "Description": f"Zelko Cloud {alias} key ({account.name})",
        "KeyUsage": "ENCRYPT_DECRYPT", "KeySpec": "SYMMETRIC_DEFAULT", "EnableKeyRotation": True,
        "PendingWindowInDays": 30,
        "KeyPolicy": policy({"Sid": "AccountPoliciesDecide", "Effect": "Allow",
                             "Principal": {"AWS": sub("arn:${AWS::Partition}:iam::${AWS::AccountId}:root")},
                             "Action": "kms:*", "Resource": "*"}),
        "Tags": [{"Key": "zelko:alias", "Value": alias}]}, retain=True)
    t.add(logical_id("Alias", alias), "AWS::KMS::Alias", {
        "AliasName": Organisation.kms_alias_name(alias), "TargetKeyId": {"Ref": lid}})
    return lid


def _key_condition(aliases) -> dict:
    """Keys are picked by alias: the roles are global while every region has its own keys."""
    return {"ForAnyValue:StringEquals": {
        "kms:ResourceAliases": [Organisation.kms_alias_name(a) for a in aliases]}}


def _any_key() -> dict:
    return sub("arn:${AWS::Partition}:kms:*:${AWS::AccountId}:key/*")


def _common_parameters(org: Organisation, account: Account, region: str, version: str) -> dict:
    return {
        "/zelko/account_id": account.account_id,
        "/zelko/region": region,
        "/zelko/regions": json.dumps(list(org.regions)),
        "/zelko/cloud/version": version,
    }


def _trust(org: Organisation, account: Account, users, saml: bool) -> dict:
    """Who may take a role: the bastion account's users (with an MFA code when the
    organisation asks for one; the bastion account's own policies say which user may take
    which role), named automation users without MFA, and the SAML providers."""
    bastion = org.bastion.account_id
    first = {"Sid": "BastionUsers", "Effect": "Allow",
             "Principal": {"AWS": f"arn:aws:iam::{bastion}:root"}, "Action": "sts:AssumeRole"}
    if org.require_mfa:
        first["Sid"] = "BastionUsersWithMfa"
        first["Condition"] = {"Bool": {"aws:MultiFactorAuthPresent": "true"}}
    statements = [first]
    automation = sorted(f"arn:aws:iam::{bastion}:user/{u.name}" for u in users if not u.mfa)
    if org.require_mfa and automation:
        statements.append({"Sid": "BastionAutomation", "Effect": "Allow",
                           "Principal": {"AWS": automation}, "Action": "sts:AssumeRole"})
    if saml and org.sso:
        statements.append({
            "Sid": "SamlSignIn", "Effect": "Allow",
            "Principal": {"Federated": [f"arn:aws:iam::{account.account_id}:saml-provider/{p.name}"
                                        for p in org.sso]},
            "Action": "sts:AssumeRoleWithSAML",
            "Condition": {"StringEquals": {"SAML:aud": SAML_AUDIENCE}}})
    return policy(*statements)


def _protect_installation() -> dict:
    """No user role writes /zelko/: the role permissions there are the installation's."""
    return policy({"Sid": "ZelkoParametersAreTheInstallations", "Effect": "Deny",
                   "Action": PARAMETER_WRITE, "Resource": parameter_arn("/zelko/*")})


# ---------------------------------------------------------------------------------------------
# Run environment
# ---------------------------------------------------------------------------------------------

def role_access_policy(org: Organisation, role: RoleDef) -> dict:
    """What a user in the role may do; see the module's description."""
    statements = [
        {"Sid": "ReadZelkoCloud", "Effect": "Allow", "Action": PARAMETER_READ[:3],
         "Resource": parameter_arn("/zelko/*")},
        {"Sid": "ListParameterNames", "Effect": "Allow", "Action": "ssm:DescribeParameters",
         "Resource": "*"},
    ]
    writable = list(role.namespaces) if role.namespaces is not None else ["/"]
    statements.append({"Sid": "ReadWriteNamespaces", "Effect": "Allow",
                       "Action": PARAMETER_READ + PARAMETER_WRITE,
                       "Resource": [namespace_arn(ns) for ns in writable]})
    if role.read_only:
        statements.append({"Sid": "ReadSharedNamespaces", "Effect": "Allow", "Action": PARAMETER_READ,
                           "Resource": [namespace_arn(ns) for ns in role.read_only]})
    if role.keys:
        statements.append({"Sid": "UseRoleKeys", "Effect": "Allow", "Action": KEY_USE,
                           "Resource": _any_key(), "Condition": _key_condition(role.keys)})
    reads = []
    for table, actions in _TABLE_USE.items():
        if table == "zelko-config-replication":
            continue
        reads.append((table, actions))
    statements.append({"Sid": "ReadBackEndTables", "Effect": "Allow",
                       "Action": sorted({a for _, acts in reads for a in acts}),
                       "Resource": [r for table, _ in reads for r in (
                           sub(f"arn:${{AWS::Partition}}:dynamodb:*:${{AWS::AccountId}}:table/{table}"),
                           sub(f"arn:${{AWS::Partition}}:dynamodb:*:${{AWS::AccountId}}:table/{table}/index/*"))]})
    mappings = sub("arn:${AWS::Partition}:dynamodb:*:${AWS::AccountId}:table/zelko-config-replication")
    statements.append({"Sid": "ReadMappings", "Effect": "Allow",
                       "Action": ["dynamodb:GetItem", "dynamodb:Query", "dynamodb:Scan"],
                       "Resource": mappings})
    write = {"Sid": "WriteMappingsIntoNamespaces", "Effect": "Allow",
             "Action": ["dynamodb:PutItem", "dynamodb:DeleteItem"], "Resource": mappings}
    if role.namespaces is not None:
        # a mapping writes its destination: only destinations the role may write itself
        write["Condition"] = {"ForAllValues:StringLike": {
            "dynamodb:LeadingKeys": [ns + "*" for ns in role.namespaces]}}
    statements.append(write)
    return policy(*statements)


def role_boundary_policy() -> dict:
    """The most any user role of the account can ever be given: zelko's services only, never
    the installation's parameters, never IAM."""
    return policy(
        {"Sid": "ZelkoServices", "Effect": "Allow",
         "Action": ["ssm:Get*", "ssm:DescribeParameters", "ssm:ListTagsForResource"] + PARAMETER_WRITE
         + KEY_USE + ["dynamodb:GetItem", "dynamodb:Query", "dynamodb:Scan", "dynamodb:PutItem",
                      "dynamodb:DeleteItem", "sts:GetCallerIdentity"],
         "Resource": "*"},
        {"Sid": "NeverTheInstallation", "Effect": "Deny", "Action": PARAMETER_WRITE,
         "Resource": parameter_arn("/zelko/*")})


def _default_role_policy(org: Organisation) -> dict:
    """zelko-default of a run environment: Zelko Cloud's administration of the account (its
    parameters, keys and tables); no one is given it by the bastion account's policies."""
    return policy(
        {"Sid": "Parameters", "Effect": "Allow", "Action": PARAMETER_READ + PARAMETER_WRITE
         + ["ssm:DescribeParameters"], "Resource": "*"},
        {"Sid": "Keys", "Effect": "Allow", "Action": KEY_USE, "Resource": _any_key(),
         "Condition": _key_condition(org.env_key_aliases())},
        {"Sid": "Tables", "Effect": "Allow", "Action": sorted({a for v in _TABLE_USE.values() for a in v}
                                                               | {"dynamodb:DescribeTable",
                                                                  "dynamodb:BatchWriteItem"}),
         "Resource": [sub("arn:${AWS::Partition}:dynamodb:*:${AWS::AccountId}:table/zelko-*"),
                      sub("arn:${AWS::Partition}:dynamodb:*:${AWS::AccountId}:table/zelko-*/index/*")]})


def _run_env_iam(t: _Template, org: Organisation, account: Account):
    boundary = t.add("RoleBoundary", "AWS::IAM::ManagedPolicy", {
        "ManagedPolicyName": "zelko-role-boundary",
        "Description": "The most a Zelko role of this account may ever do",
        "PolicyDocument": role_boundary_policy()})
    for role in org.roles:
        name = org.role_name(account.name, role.name)
        users = [u for u in org.users if role.name in (u.roles or ())]
        rid = logical_id("Role", role.name)
        t.add(rid, "AWS::IAM::Role", {
            "RoleName": name, "Description": f"Zelko role {role.name} in {account.name}",
            "MaxSessionDuration": 43200, "AssumeRolePolicyDocument": _trust(org, account, users, True),
            "PermissionsBoundary": {"Ref": boundary},
            "Policies": [{"PolicyName": "zelko-protect-installation", "PolicyDocument": _protect_installation()}],
            "Tags": [{"Key": "zelko:managed", "Value": "true"}]})
        t.add(logical_id("RoleAccess", role.name), "AWS::IAM::ManagedPolicy", {
            "ManagedPolicyName": f"{name}-access",
            "Description": f"What role {role.name} may read, write and decrypt",
            "PolicyDocument": role_access_policy(org, role), "Roles": [{"Ref": rid}]})
    t.add("DefaultRole", "AWS::IAM::Role", {
        "RoleName": DEFAULT_ROLE, "Description": "Zelko Cloud administration of this account",
        "MaxSessionDuration": 43200, "AssumeRolePolicyDocument": _trust(org, account, (), False),
        "Policies": [{"PolicyName": "zelko-access", "PolicyDocument": _default_role_policy(org)}],
        "Tags": [{"Key": "zelko:managed", "Value": "true"}]})


def _tables(t: _Template, streams: set):
    for name, definition in TABLES.items():
        attrs = {}
        for attr, kind, _ in definition["keys"]:
            attrs[attr] = kind
        gsis = []
        for index, keys in definition["indexes"].items():
            for attr, kind, _ in keys:
                attrs[attr] = kind
            gsis.append({"IndexName": index,
                         "KeySchema": [{"AttributeName": a, "KeyType": k} for a, _, k in keys],
                         "Projection": {"ProjectionType": "ALL"}})
        props = {"TableName": name, "BillingMode": "PAY_PER_REQUEST",
                 "KeySchema": [{"AttributeName": a, "KeyType": k} for a, _, k in definition["keys"]],
                 "AttributeDefinitions": [{"AttributeName": a, "AttributeType": k} for a, k in attrs.items()],
                 "PointInTimeRecoverySpecification": {"PointInTimeRecoveryEnabled": True},
                 "SSESpecification": {"SSEEnabled": True},
                 "Tags": [{"Key": "zelko:managed", "Value": "true"}]}
        if gsis:
            props["GlobalSecondaryIndexes"] = gsis
        if name in streams:
            props["StreamSpecification"] = {"StreamViewType": "NEW_AND_OLD_IMAGES"}
        t.add(logical_id("Table", name), "AWS::DynamoDB::Table", props, retain=True)


def table_lid(name: str) -> str:
    return logical_id("Table", name)


def _subst(value):
    """functions.json's ARNs are Fn::Sub texts; conditions too may hold ${AWS::...}."""
    if isinstance(value, str):
        return sub(value) if "${" in value else value
    if isinstance(value, list):
        return [_subst(v) for v in value]
    if isinstance(value, dict):
        return {k: _subst(v) for k, v in value.items()}
    return value


def _backend(t: _Template, functions: dict, code: dict, well_known: dict):
    """The back end's functions with their queues, triggers, roles and alarms, as
    functions.json describes them. code: {"S3Bucket": ..., "S3Key": ...}."""
    queues = {}
    for q in functions.get("queues", []):
        props = {"QueueName": q["name"], "VisibilityTimeout": q.get("visibility_timeout", 30),
                 "SqsManagedSseEnabled": True}
        dl = q.get("dead_letter")
        if dl:
            t.add(dl["id"], "AWS::SQS::Queue", {
                "QueueName": dl["name"], "MessageRetentionPeriod": dl.get("retention_seconds", 1209600),
                "SqsManagedSseEnabled": True})
            queues[dl["id"]] = dl
            props["RedrivePolicy"] = {"deadLetterTargetArn": {"Fn::GetAtt": [dl["id"], "Arn"]},
                                      "maxReceiveCount": dl.get("max_receive_count", 5)}
        if "retention_seconds" in q:
            props["MessageRetentionPeriod"] = q["retention_seconds"]
        t.add(q["id"], "AWS::SQS::Queue", props)
        queues[q["id"]] = q
    # Events EventBridge could not deliver to a function are kept here rather than lost.
    t.add("EventDeadLetters", "AWS::SQS::Queue", {
        "QueueName": "zelko-event-dead-letters", "MessageRetentionPeriod": 1209600,
        "SqsManagedSseEnabled": True})
    t.add("AlarmTopic", "AWS::SNS::Topic", {"TopicName": "zelko-cloud-alarms",
                                            "DisplayName": "Zelko Cloud alarms"})
    uses_events = False

    def env_value(value):
        if isinstance(value, str):
            return value
        if "queue_url" in value:
            return {"Ref": value["queue_url"]}
        if "queue_arn" in value:
            return {"Fn::GetAtt": [value["queue_arn"], "Arn"]}
        if "parameter" in value:
            if value["parameter"] not in well_known:
                raise ValueError(f"functions.json: {value['parameter']} is not a parameter of the install")
            return well_known[value["parameter"]]
        raise ValueError(f"functions.json: unknown environment value {value!r}")

    for fn in functions["functions"]:
        fid, name = fn["id"], fn["name"]
        statements = []
        for i, perm in enumerate(fn.get("permissions", [])):
            st = {"Sid": f"P{i}", "Effect": "Allow", "Action": perm["actions"],
                  "Resource": _subst(perm["resources"])}
            if perm.get("condition"):
                st["Condition"] = _subst(perm["condition"])
            statements.append(st)
        role = t.add(f"{fid}Role", "AWS::IAM::Role", {
            "Path": BACKEND_ROLE_PATH, "Description": f"Zelko Cloud back end: {name}",
            "AssumeRolePolicyDocument": policy({"Effect": "Allow",
                                                "Principal": {"Service": "lambda.amazonaws.com"},
                                                "Action": "sts:AssumeRole"}),
            "Policies": [{"PolicyName": "least-privilege", "PolicyDocument": policy(*statements)}]})
        t.add(f"{fid}Logs", "AWS::Logs::LogGroup", {"LogGroupName": f"/aws/lambda/{name}",
                                                     "RetentionInDays": 30})
        props = {"FunctionName": name, "Description": fn.get("description", name)[:256],
                 "Runtime": functions["runtime"], "Handler": fn["handler"],
                 "Timeout": fn.get("timeout", 30), "MemorySize": fn.get("memory", 128),
                 "Role": {"Fn::GetAtt": [role, "Arn"]}, "Code": dict(code),
                 "Environment": {"Variables": {k: env_value(v) for k, v in fn.get("environment", {}).items()}},
                 "Tags": [{"Key": "zelko:managed", "Value": "true"}]}
        t.add(fid, "AWS::Lambda::Function", props, DependsOn=[f"{fid}Logs"])
        if fn.get("async"):
            # retries of a failed asynchronous invocation, and where an event goes when they are spent
            a = fn["async"]
            invoke = {"FunctionName": {"Ref": fid}, "Qualifier": "$LATEST",
                      "MaximumRetryAttempts": a.get("maximum_retry_attempts", 2),
                      "MaximumEventAgeInSeconds": a.get("maximum_event_age", 21600)}
            if a.get("on_failure"):
                target = a["on_failure"]["queue"]
                if target not in queues:
                    raise ValueError(f"functions.json: {fid} sends failures to unknown queue {target}")
                invoke["DestinationConfig"] = {"OnFailure": {"Destination": {"Fn::GetAtt": [target, "Arn"]}}}
            t.add(f"{fid}AsyncInvoke", "AWS::Lambda::EventInvokeConfig", invoke)
        trig = fn["trigger"]
        kind = trig["kind"]
        if kind in ("eventbridge", "schedule"):
            uses_events = True
            rule = {"Name": name, "Description": f"Zelko Cloud: events for {name}",
                    "State": trig.get("state", "ENABLED"),
                    "Targets": [{"Id": fid, "Arn": {"Fn::GetAtt": [fid, "Arn"]},
                                 "RetryPolicy": {"MaximumRetryAttempts": 8, "MaximumEventAgeInSeconds": 3600},
                                 "DeadLetterConfig": {"Arn": {"Fn::GetAtt": ["EventDeadLetters", "Arn"]}}}]}
            if kind == "eventbridge":
                rule["EventPattern"] = trig["pattern"]
            else:
                rule["ScheduleExpression"] = trig["expression"]
            t.add(f"{fid}Rule", "AWS::Events::Rule", rule)
            t.add(f"{fid}Invoke", "AWS::Lambda::Permission", {
                "FunctionName": {"Ref": fid}, "Action": "lambda:InvokeFunction",
                "Principal": "events.amazonaws.com", "SourceArn": {"Fn::GetAtt": [f"{fid}Rule", "Arn"]}})
        elif kind == "dynamodb-stream":
            if trig["table"] not in TABLES:
                raise ValueError(f"functions.json: {fid} streams unknown table {trig['table']}")
            m = {"EventSourceArn": {"Fn::GetAtt": [table_lid(trig["table"]), "StreamArn"]},
                 "FunctionName": {"Ref": fid}, "StartingPosition": trig.get("starting_position", "LATEST"),
                 "BatchSize": trig.get("batch_size", 100)}
            if "maximum_retry_attempts" in trig:
                m["MaximumRetryAttempts"] = trig["maximum_retry_attempts"]
            if "bisect_batch_on_function_error" in trig:
                m["BisectBatchOnFunctionError"] = trig["bisect_batch_on_function_error"]
            t.add(f"{fid}StreamMapping", "AWS::Lambda::EventSourceMapping", m)
        elif kind == "sqs":
            if trig["queue"] not in queues:
                raise ValueError(f"functions.json: {fid} reads unknown queue {trig['queue']}")
            m = {"EventSourceArn": {"Fn::GetAtt": [trig["queue"], "Arn"]},
                 "FunctionName": {"Ref": fid}, "BatchSize": trig.get("batch_size", 10)}
            if trig.get("report_batch_item_failures"):
                m["FunctionResponseTypes"] = ["ReportBatchItemFailures"]
            if trig.get("maximum_concurrency"):
                m["ScalingConfig"] = {"MaximumConcurrency": trig["maximum_concurrency"]}
            t.add(f"{fid}QueueMapping", "AWS::Lambda::EventSourceMapping", m)
        else:
            raise ValueError(f"functions.json: {fid} has a trigger of unknown kind {kind!r}")
        _alarm(t, f"{fid}Errors", f"{name} fails", "AWS/Lambda", "Errors",
               [{"Name": "FunctionName", "Value": {"Ref": fid}}], "Sum", 300, 1)
    if uses_events:
        t.add("EventDeadLettersPolicy", "AWS::SQS::QueuePolicy", {
            "Queues": [{"Ref": "EventDeadLetters"}],
            "PolicyDocument": policy({"Effect": "Allow", "Principal": {"Service": "events.amazonaws.com"},
                                      "Action": "sqs:SendMessage",
                                      "Resource": {"Fn::GetAtt": ["EventDeadLetters", "Arn"]}})})
    _alarm(t, "EventDeadLettersWaiting", "events could not reach a function", "AWS/SQS",
           "ApproximateNumberOfMessagesVisible",
           [{"Name": "QueueName", "Value": "zelko-event-dead-letters"}], "Maximum", 300, 1)
    for a in functions.get("alarms", []):
        if a.get("queue"):
            # a queue's own metric (messages waiting in a dead-letter queue)
            if a["queue"] not in queues:
                raise ValueError(f"functions.json: an alarm watches unknown queue {a['queue']}")
            _alarm(t, f"{a['queue']}{a['metric']}", f"{a['metric']} of {queues[a['queue']]['name']}",
                   a.get("namespace", "AWS/SQS"), a["metric"],
                   [{"Name": "QueueName", "Value": queues[a["queue"]]["name"]}],
                   a.get("statistic", "Maximum"), a.get("period", 300), a.get("threshold", 1))
        else:
            _alarm(t, f"Metric{a['metric']}", f"{a['metric']} reported", a.get("namespace", functions["metrics_namespace"]),
                   a["metric"], [], a.get("statistic", "Sum"), a.get("period", 300), a.get("threshold", 1))


def _alarm(t: _Template, lid: str, what: str, namespace: str, metric: str, dims: list,
           statistic: str, period: int, threshold):
    props = {"AlarmName": {"Fn::Sub": "zelko-" + re.sub(r"(?<!^)(?=[A-Z])", "-", lid).lower() + "-${AWS::Region}"},
             "AlarmDescription": f"Zelko Cloud: {what}", "Namespace": namespace, "MetricName": metric,
             "Statistic": statistic, "Period": period, "EvaluationPeriods": 1, "Threshold": threshold,
             "ComparisonOperator": "GreaterThanOrEqualToThreshold", "TreatMissingData": "notBreaching",
             "AlarmActions": [{"Ref": "AlarmTopic"}]}
    if dims:
        props["Dimensions"] = dims
    t.add(f"{lid}Alarm", "AWS::CloudWatch::Alarm", props)


def _trail(t: _Template, account: Account):
    """The back end's change and read events come from CloudTrail's management events."""
    bucket = t.add("TrailBucket", "AWS::S3::Bucket", {
        "BucketName": f"zelko-cloud-trail-{account.account_id}",
        "PublicAccessBlockConfiguration": {"BlockPublicAcls": True, "BlockPublicPolicy": True,
                                           "IgnorePublicAcls": True, "RestrictPublicBuckets": True},
        "LifecycleConfiguration": {"Rules": [{"Id": "expire", "Status": "Enabled", "ExpirationInDays": 90}]}},
        retain=True)
    t.add("TrailBucketPolicy", "AWS::S3::BucketPolicy", {
        "Bucket": {"Ref": bucket},
        "PolicyDocument": policy(
            {"Sid": "AclCheck", "Effect": "Allow", "Principal": {"Service": "cloudtrail.amazonaws.com"},
             "Action": "s3:GetBucketAcl", "Resource": {"Fn::GetAtt": [bucket, "Arn"]}},
            {"Sid": "Write", "Effect": "Allow", "Principal": {"Service": "cloudtrail.amazonaws.com"},
             "Action": "s3:PutObject",
             "Resource": sub("${TrailBucket.Arn}/AWSLogs/${AWS::AccountId}/*"),
             "Condition": {"StringEquals": {"s3:x-amz-acl": "bucket-owner-full-control"}}})})
    t.add("Trail", "AWS::CloudTrail::Trail", {
        "TrailName": "zelko-cloud", "S3BucketName": {"Ref": bucket}, "IsLogging": True,
        "IsMultiRegionTrail": True, "IncludeGlobalServiceEvents": True,
        "EventSelectors": [{"ReadWriteType": "All", "IncludeManagementEvents": True}]},
        DependsOn=["TrailBucketPolicy"])


def run_env_template(org: Organisation, account: Account, region: str, version: str,
                     functions: Optional[dict], code: Optional[dict]) -> dict:
    primary = region == org.primary_region
    t = _Template(f"Zelko Cloud run environment {account.name} ({region})")
    keys = {alias: _key(t, alias, account) for alias in org.env_key_aliases()}
    well_known = _common_parameters(org, account, region, version)
    well_known["/zelko/utility-account-id"] = org.utility.account_id
    well_known["/zelko/defaults/service-namespace"] = org.service_namespace
    well_known["/zelko/kms/all-keys"] = json.dumps(list(org.kms_aliases))
    for alias, lid in keys.items():
        well_known[f"/zelko/kms/{alias}-key-id"] = {"Ref": lid}
    for role in org.roles:
        if role.namespaces is not None:
            well_known[f"/zelko/rbac/{role.name}/namespaces"] = json.dumps(list(role.namespaces + role.read_only))
        elif role.read_only:
            raise ValueError(f"roles.{role.name}: read_only without namespaces")
        well_known[f"/zelko/rbac/{role.name}/keys"] = json.dumps(list(role.keys))
    well_known["/zelko/rbac/profile/keys"] = json.dumps(list(org.profile_keys))
    for name, value in well_known.items():
        t.parameter(name, value)
    streams = set()
    if functions:
        streams = {f["trigger"]["table"] for f in functions["functions"]
                   if f["trigger"]["kind"] == "dynamodb-stream"}
    _tables(t, streams)
    if functions:
        _backend(t, functions, code, well_known)
    if primary:
        _run_env_iam(t, org, account)
        if org.create_trail:
            _trail(t, account)
    t.outputs = {f"{alias.title().replace('-', '')}KeyId": {"Value": {"Ref": lid}} for alias, lid in keys.items()}
    return t.as_dict()


# ---------------------------------------------------------------------------------------------
# Bastion and utility
# ---------------------------------------------------------------------------------------------

def bastion_user_policy(org: Organisation, user) -> dict:
    """A bastion user may take exactly the roles listed for them, in every environment, plus
    zelko-default of the utility account (one-time secrets), and read their own directory
    entries."""
    bastion = org.bastion.account_id
    statements = []
    targets = [f"arn:aws:iam::{env.account_id}:role/{org.role_name(env.name, r)}"
               for env in org.environments for r in (user.roles or ())]
    if targets:
        targets.append(f"arn:aws:iam::{org.utility.account_id}:role/{DEFAULT_ROLE}")
        st = {"Sid": "TakeTheirRoles", "Effect": "Allow", "Action": "sts:AssumeRole", "Resource": targets}
        if user.mfa:
            st["Condition"] = {"Bool": {"aws:MultiFactorAuthPresent": "true"}}
        statements.append(st)
    statements += [
        {"Sid": "Self", "Effect": "Allow", "Action": ["iam:GetUser", "iam:ListMFADevices"],
         "Resource": f"arn:aws:iam::{bastion}:user/{user.name}"},
        {"Sid": "Directory", "Effect": "Allow", "Action": ["ssm:GetParameter", "ssm:GetParameters"],
         "Resource": [f"arn:aws:ssm:*:{bastion}:parameter/zelko/users/{user.name}/roles",
                      f"arn:aws:ssm:*:{bastion}:parameter/zelko/accounts/*"]},
        {"Sid": "ListAccounts", "Effect": "Allow", "Action": "ssm:DescribeParameters", "Resource": "*"},
    ]
    return policy(*statements)


def bastion_template(org: Organisation, region: str, version: str) -> dict:
    account = org.bastion
    t = _Template(f"Zelko Cloud bastion account ({region})")
    params = _common_parameters(org, account, region, version)
    for u in org.users:
        if u.roles is not None:
            params[f"/zelko/users/{u.name}/roles"] = json.dumps(list(u.roles))
    for env in org.environments:
        params[f"/zelko/accounts/{env.name}"] = env.account_id
    for name, value in params.items():
        t.parameter(name, value)
    if region == org.primary_region:
        for u in org.users:
            uid = logical_id("User", u.name)
            t.add(uid, "AWS::IAM::User", {"UserName": u.name,
                                          "Tags": [{"Key": "zelko:managed", "Value": "true"}]})
            t.add(logical_id("UserAccess", u.name), "AWS::IAM::ManagedPolicy", {
                "ManagedPolicyName": f"zelko-user-{u.name}",
                "Description": f"The Zelko roles {u.name} may take",
                "PolicyDocument": bastion_user_policy(org, u), "Users": [{"Ref": uid}]})
        t.add("DefaultRole", "AWS::IAM::Role", {
            "RoleName": DEFAULT_ROLE, "Description": "Zelko Cloud administration of the directory",
            "MaxSessionDuration": 43200, "AssumeRolePolicyDocument": _trust(org, account, (), False),
            "Policies": [{"PolicyName": "zelko-access", "PolicyDocument": policy(
                {"Effect": "Allow", "Action": PARAMETER_READ + ["ssm:DescribeParameters"],
                 "Resource": "*"})}]})
    return t.as_dict()


def utility_role_policy() -> dict:
    """zelko-default of the utility account, which every user takes for one-time secrets."""
    return policy(
        {"Sid": "ReadZelkoCloud", "Effect": "Allow", "Action": PARAMETER_READ[:3],
         "Resource": parameter_arn("/zelko/*")},
        {"Sid": "OneTimeSecrets", "Effect": "Allow",
         "Action": ["ssm:GetParameter", "ssm:PutParameter", "ssm:DeleteParameter"],
         "Resource": parameter_arn(OTS_NAMESPACE + "*")},
        {"Sid": "OneTimeSecretKey", "Effect": "Allow", "Action": ["kms:Encrypt", "kms:Decrypt", "kms:DescribeKey"],
         "Resource": _any_key(), "Condition": _key_condition([OTS_ALIAS])},
        {"Sid": "NotTheInstallation", "Effect": "Deny", "Action": PARAMETER_WRITE,
         "NotResource": parameter_arn(OTS_NAMESPACE + "*")})


def utility_template(org: Organisation, region: str, version: str) -> dict:
    account = org.utility
    t = _Template(f"Zelko Cloud utility account ({region})")
    params = _common_parameters(org, account, region, version)
    if region == org.primary_region:
        lid = _key(t, OTS_ALIAS, account)
        params[f"/zelko/kms/{OTS_ALIAS}-key-id"] = {"Ref": lid}
        t.add("DefaultRole", "AWS::IAM::Role", {
            "RoleName": DEFAULT_ROLE, "Description": "One-time secrets",
            "MaxSessionDuration": 43200,
            "AssumeRolePolicyDocument": _trust(org, account, [u for u in org.users if u.roles], True),
            "Policies": [{"PolicyName": "zelko-access", "PolicyDocument": utility_role_policy()}]})
    for name, value in params.items():
        t.parameter(name, value)
    return t.as_dict()


def templates(org: Organisation, version: str, functions: Optional[dict] = None,
              code: Optional[dict] = None) -> dict:
    """(account name, region) -> template, for every account and region, in installation
    order. code maps (account name, region) -> {"S3Bucket", "S3Key"} of the functions'
    package there."""
    out = {}
    for region in org.regions:
        out[("bastion", region)] = bastion_template(org, region, version)
    for region in org.regions:
        out[("utility", region)] = utility_template(org, region, version)
    for env in org.environments:
        for region in org.regions:
            out[(env.name, region)] = run_env_template(org, env, region, version, functions,
                                                       (code or {}).get((env.name, region)))
    return out


def saml_role_attributes(org: Organisation) -> list:
    """(provider, environment, role, attribute value) for every role a SAML provider may
    hand out: the AWS role attribute's values, in the order each provider's reader expects
    (Okta: provider ARN first; Google: role ARN first)."""
    out = []
    for p in org.sso:
        for env in org.environments:
            for role in org.roles:
                role_arn = f"arn:aws:iam::{env.account_id}:role/{org.role_name(env.name, role.name)}"
                provider_arn = f"arn:aws:iam::{env.account_id}:saml-provider/{p.name}"
                value = f"{provider_arn},{role_arn}" if p.kind == "okta" else f"{role_arn},{provider_arn}"
                out.append((p.name, env.name, role.name, value))
    return out

"""Putting the organisation's stacks into its accounts, and taking them out again.

Installer works through a session factory (account, region) -> boto3.Session, so that the
command line can use the AWS CLI profiles named in the organisation file and the local cloud
can use sessions assumed into the emulator's accounts; both run the same steps.
"""

from __future__ import annotations

import hashlib
import io
import json
import os
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor
from typing import Callable, Optional

from botocore.exceptions import ClientError

from . import templates as tpl
from .organisation import Account, Organisation

HERE = os.path.dirname(os.path.abspath(__file__))
CLOUD = os.path.dirname(HERE)
BACKEND_DIR = os.path.join(CLOUD, "backend")
FUNCTIONS_FILE = os.path.join(BACKEND_DIR, "functions.json")
CMAKE_FILE = os.path.join(os.path.dirname(CLOUD), "CMakeLists.txt")

_DONE = {"CREATE_COMPLETE", "UPDATE_COMPLETE", "DELETE_COMPLETE", "IMPORT_COMPLETE"}
_FAILED = {"CREATE_FAILED", "ROLLBACK_COMPLETE", "ROLLBACK_FAILED", "UPDATE_ROLLBACK_COMPLETE",
           "UPDATE_ROLLBACK_FAILED", "DELETE_FAILED", "UPDATE_FAILED"}


# What a stack keeps when it is deleted (DeletionPolicy Retain in the templates).
_KEPT_TYPES = ("AWS::DynamoDB::Table", "AWS::KMS::Key", "AWS::S3::Bucket")


class InstallError(RuntimeError):
    pass


def load_functions(path: str = FUNCTIONS_FILE) -> Optional[dict]:
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def package(code_dir: str) -> bytes:
    """The functions' code as a zip whose bytes depend only on the files' content, so that an
    unchanged back end gives the same object key and the functions are left alone."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        base = os.path.dirname(code_dir)
        for root, dirs, files in os.walk(code_dir):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                if name.endswith((".pyc", ".pyo")):
                    continue
                full = os.path.join(root, name)
                info = zipfile.ZipInfo(os.path.relpath(full, base), date_time=(1980, 1, 1, 0, 0, 0))
                info.external_attr = 0o644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(full, "rb") as f:
                    z.writestr(info, f.read())
    return buf.getvalue()


class Installer:
    def __init__(self, org: Organisation, session_for: Callable[[Account, str], object],
                 version: Optional[str] = None, functions: Optional[dict] = None,
                 code_dir: Optional[str] = None, out: Callable[[str], None] = print,
                 poll_limit: float = 1800.0):
        self.org = org
        self.session_for = session_for
        self.version = version or tpl.cloud_version_from_cmake(CMAKE_FILE)
        self.functions = functions if functions is not None else load_functions()
        self.code_dir = code_dir or (os.path.join(BACKEND_DIR, self.functions["code"])
                                     if self.functions else None)
        self.out = out
        self.poll_limit = poll_limit
        self._package = None

    # -- pieces ----------------------------------------------------------------------------

    def client(self, account: Account, service: str, region: str):
        return self.session_for(account, region).client(service, region_name=region)

    def code_package(self):
        if self._package is None:
            data = package(self.code_dir)
            digest = hashlib.sha256(data).hexdigest()[:16]
            self._package = (data, f"zelko-backend/{self.version}/{digest}.zip")
        return self._package

    def artifacts_bucket(self, account: Account, region: str) -> str:
        return f"zelko-cloud-artifacts-{account.account_id}-{region}"

    def upload_code(self, account: Account, region: str) -> dict:
        """Lambda reads its code from a bucket of the same region: one bucket per account and
        region, made here (beside the stacks, since the stack needs the code to exist)."""
        s3 = self.client(account, "s3", region)
        bucket = self.artifacts_bucket(account, region)
        data, key = self.code_package()
        try:
            s3.head_bucket(Bucket=bucket)
        except ClientError:
            args = {"Bucket": bucket}
            if region != "us-east-1":
                args["CreateBucketConfiguration"] = {"LocationConstraint": region}
            s3.create_bucket(**args)
            s3.put_public_access_block(Bucket=bucket, PublicAccessBlockConfiguration={
                "BlockPublicAcls": True, "IgnorePublicAcls": True, "BlockPublicPolicy": True,
                "RestrictPublicBuckets": True})
        try:
            s3.head_object(Bucket=bucket, Key=key)
        except ClientError:
            s3.put_object(Bucket=bucket, Key=key, Body=data)
        return {"S3Bucket": bucket, "S3Key": key}

    def ensure_saml_providers(self, account: Account) -> list:
        """SAML providers are defined through IAM directly (the emulator's CloudFormation has no
        such resource); an existing provider gets the file's metadata."""
        if not self.org.sso:
            return []
        iam = self.client(account, "iam", self.org.primary_region)
        existing = {p["Arn"].rsplit("/", 1)[1]: p["Arn"] for p in iam.list_saml_providers()["SAMLProviderList"]}
        done = []
        for p in self.org.sso:
            if p.name in existing:
                current = iam.get_saml_provider(SAMLProviderArn=existing[p.name])["SAMLMetadataDocument"]
                if current != p.metadata:
                    iam.update_saml_provider(SAMLProviderArn=existing[p.name], SAMLMetadataDocument=p.metadata)
                    done.append(f"updated SAML provider {p.name}")
            else:
                iam.create_saml_provider(Name=p.name, SAMLMetadataDocument=p.metadata,
                                         Tags=[{"Key": "zelko:managed", "Value": "true"}])
                done.append(f"created SAML provider {p.name}")
        return done

    def code_locations(self) -> dict:
        """Where each run environment's stacks find the functions' code (upload_code puts it
        there): (account name, region) -> {"S3Bucket", "S3Key"}."""
        if not self.functions:
            return {}
        key = self.code_package()[1]
        return {(env.name, region): {"S3Bucket": self.artifacts_bucket(env, region), "S3Key": key}
                for env in self.org.environments for region in self.org.regions}

    def templates(self, code: Optional[dict] = None) -> dict:
        return tpl.templates(self.org, self.version, self.functions,
                             code if code is not None else self.code_locations())

    # -- stacks ----------------------------------------------------------------------------

    def _wait(self, cfn, stack: str) -> str:
        deadline = time.monotonic() + self.poll_limit
        delay = 0.02
        while True:
            try:
                status = cfn.describe_stacks(StackName=stack)["Stacks"][0]["StackStatus"]
            except ClientError as e:
                if "does not exist" in str(e):
                    return "DELETE_COMPLETE"
                raise
            if not status.endswith("_IN_PROGRESS"):
                return status
            if time.monotonic() > deadline:
                raise InstallError(f"{stack}: still {status} after {self.poll_limit:.0f} s")
            time.sleep(delay)
            delay = min(delay * 2, 5.0)

    def _failure(self, cfn, stack: str, status: str) -> InstallError:
        reasons = []
        try:
            for e in cfn.describe_stack_events(StackName=stack)["StackEvents"][:20]:
                if e.get("ResourceStatusReason") and "FAILED" in e.get("ResourceStatus", ""):
                    reasons.append(f"{e['LogicalResourceId']}: {e['ResourceStatusReason']}")
        except ClientError:
            pass
        return InstallError(f"{stack}: {status}" + ("; " + "; ".join(reasons) if reasons else ""))

    @staticmethod
    def _existing(cfn, stack: str):
        try:
            s = cfn.describe_stacks(StackName=stack)["Stacks"][0]
        except ClientError as e:
            if "does not exist" in str(e):
                return None
            raise
        return None if s["StackStatus"] == "DELETE_COMPLETE" else s

    def deploy_stack(self, account: Account, region: str, template: dict) -> str:
        """Creates or updates one stack; gives "created", "updated" or "unchanged"."""
        cfn = self.client(account, "cloudformation", region)
        body = json.dumps(template, sort_keys=True)
        stack = tpl.STACK_NAME
        current = self._existing(cfn, stack)
        caps = ["CAPABILITY_NAMED_IAM"]
        tags = [{"Key": "zelko:version", "Value": self.version}]
        if current is None:
            if account.kind == "run-env":
                self._refuse_kept_tables(account, region)
            cfn.create_stack(StackName=stack, TemplateBody=body, Capabilities=caps, Tags=tags,
                             EnableTerminationProtection=False)
            status = self._wait(cfn, stack)
            if status != "CREATE_COMPLETE":
                raise self._failure(cfn, stack, status)
            return "created"
        if current["StackStatus"] in ("ROLLBACK_COMPLETE",):
            raise InstallError(f"{stack} in {account.name}/{region} failed to create earlier; remove it first")
        old = cfn.get_template(StackName=stack)["TemplateBody"]
        if isinstance(old, str):
            old = json.loads(old)
        if old == template:
            return "unchanged"
        try:
            cfn.update_stack(StackName=stack, TemplateBody=body, Capabilities=caps, Tags=tags)
        except ClientError as e:
            if "No updates are to be performed" in str(e):
                return "unchanged"
            raise
        status = self._wait(cfn, stack)
        if status != "UPDATE_COMPLETE":
            raise self._failure(cfn, stack, status)
        return "updated"

    def _refuse_kept_tables(self, account: Account, region: str):
        """Tables kept by an earlier removal would make the new stack fail half-way."""
        ddb = self.client(account, "dynamodb", region)
        found = [name for name in tpl.TABLES if name in ddb.list_tables()["TableNames"]]
        if found:
            raise InstallError(
                f"{account.name} ({account.account_id}) {region}: the tables {', '.join(found)} are left "
                "from an earlier installation. Import them into the stack (CloudFormation resource "
                "import) or delete them (after a backup) before installing again.")

    def deploy(self, parallel: bool = False, only: Optional[set] = None) -> dict:
        """Every account and region (or only the accounts named). The bastion account comes
        first (the roles' trust names its users), then the utility account, then the run
        environments. Gives {(account, region): outcome}."""
        org = self.org
        wanted = (lambda a: only is None or a.name in only)
        code = self.code_locations()
        for env in org.environments:
            if self.functions and wanted(env):
                for region in org.regions:
                    code[(env.name, region)] = self.upload_code(env, region)
        for account in (org.utility,) + org.environments:
            if wanted(account):
                for line in self.ensure_saml_providers(account):
                    self.out(f"{account.name}: {line}")
        plan = [(org.account(name), region, template)
                for (name, region), template in self.templates(code).items()
                if wanted(org.account(name))]
        results = {}

        def one(step):
            account, region, template = step
            outcome = self.deploy_stack(account, region, template)
            self.out(f"{account.name} ({account.account_id}) {region}: {tpl.STACK_NAME} {outcome}")
            return (account.name, region), outcome

        if parallel:
            with ThreadPoolExecutor(max_workers=min(16, len(plan))) as pool:
                for key, outcome in pool.map(one, plan):
                    results[key] = outcome
        else:
            for step in plan:
                key, outcome = one(step)
                results[key] = outcome
        return results

    def remove(self, account: Account, region: str, delete_data: bool = False) -> str:
        """Deletes the stack of one account and region. Its tables, keys and the trail's log
        bucket stay (the stack keeps them) unless delete_data: then they are deleted after the
        stack, the keys after KMS's 30-day waiting period."""
        cfn = self.client(account, "cloudformation", region)
        stack = tpl.STACK_NAME
        if self._existing(cfn, stack) is None:
            return "absent"
        kept = []
        if delete_data:
            kept = [(r["ResourceType"], r["PhysicalResourceId"])
                    for r in cfn.describe_stack_resources(StackName=stack)["StackResources"]
                    if r.get("ResourceType") in _KEPT_TYPES and r.get("PhysicalResourceId")]
        cfn.delete_stack(StackName=stack)
        status = self._wait(cfn, stack)
        if status != "DELETE_COMPLETE":
            raise self._failure(cfn, stack, status)
        for kind, physical in kept:
            self._delete_kept(account, region, kind, physical)
        return "removed"

    def _delete_kept(self, account: Account, region: str, kind: str, physical: str):
        if kind == "AWS::DynamoDB::Table":
            self.client(account, "dynamodb", region).delete_table(TableName=physical)
        elif kind == "AWS::KMS::Key":
            kms = self.client(account, "kms", region)
            if kms.describe_key(KeyId=physical)["KeyMetadata"]["KeyState"] != "PendingDeletion":
                kms.schedule_key_deletion(KeyId=physical, PendingWindowInDays=30)
        elif kind == "AWS::S3::Bucket":
            s3 = self.client(account, "s3", region)
            for page in s3.get_paginator("list_object_versions").paginate(Bucket=physical):
                objects = [{"Key": o["Key"], "VersionId": o["VersionId"]}
                           for o in page.get("Versions", []) + page.get("DeleteMarkers", [])]
                if objects:
                    s3.delete_objects(Bucket=physical, Delete={"Objects": objects})
            s3.delete_bucket(Bucket=physical)
        self.out(f"{account.name} ({account.account_id}) {region}: deleted {kind} {physical}")

    # -- what users are told -----------------------------------------------------------------

    def next_steps(self) -> str:
        org = self.org
        lines = ["", "Zelko Cloud " + self.version + ": what users do next.", "",
                 "Each user now runs `zelko --configure` and answers:"]
        if org.users:
            lines += [
                "  bastion users (IAM users of account " + org.bastion.account_id + "):",
                "    provider:  AWS_BASTION",
                "    profile:   the AWS CLI profile holding their own access keys for that account",
                "    MFA:       " + ("true (their virtual MFA device's codes)" if org.require_mfa else "false"),
                "    region:    " + org.primary_region,
            ]
        for p in org.sso:
            if p.kind == "okta":
                lines += [f"  Okta users (SAML provider {p.name}):", "    provider:  OKTA",
                          "    app link:  the embed link of the AWS application in Okta",
                          "    user, password, MFA factor: their own Okta sign-in"]
            else:
                lines += [f"  Google users (SAML provider {p.name}):", "    provider:  GOOGLE",
                          "    identity provider id and service provider id: from the Google SAML app",
                          "    user and password: their own Google sign-in"]
        lines += ["", "Environments: " + ", ".join(f"{e.name} ({e.account_id})" for e in org.environments),
                  "Roles: " + ", ".join(r.name for r in org.roles)]
        if org.sso:
            lines += ["", "Role attribute values the identity providers must send "
                      "(https://aws.amazon.com/SAML/Attributes/Role), one per role a user may take:"]
            for provider, env, role, value in tpl.saml_role_attributes(org):
                lines.append(f"  {provider:8} {env:8} {role:8} {value}")
        return "\n".join(lines)

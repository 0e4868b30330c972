#!/usr/bin/env python3
"""moto_server whose STS AssumeRoleWithSAML works as AWS's does for the sign-in tests.

Stock moto reads the role attribute as if it held a single value (a multi-valued attribute, as
every identity provider sends for users with several roles, makes it fail), ignores the RoleArn
and PrincipalArn of the request, and never refuses an assertion. This launcher replaces that one
function, before the server starts, by one that stands in for AWS's checks that matter here:

- the requested role and SAML provider must be one of the pairs the role attribute lists
  (in either order), otherwise AccessDenied;
- an assertion past its NotOnOrAfter, or one whose ID is listed in the file named by
  ZELKO_FAKE_STS_EXPIRED_IDS (one per line; tests mark assertions there), is refused with
  ExpiredTokenException, as AWS refuses an assertion older than it accepts;
- the credentials belong to the requested role's account, like AssumeRole's.

Signatures are not checked. Every request is appended, as one JSON line, to the file named by
ZELKO_FAKE_STS_LOG when set, so tests can count exchanges.

Usage: moto_saml_server.py -H 127.0.0.1 -p PORT   (the arguments of moto_server)
"""
import base64
import json
import os
import sys
import xml.etree.ElementTree as ElementTree
from datetime import datetime, timezone

from moto.core.exceptions import ServiceException
from moto.server import main
from moto.sts.models import AssumedRole, STSBackend, sts_backends
from moto.utilities.utils import get_partition

SAML = "{urn:oasis:names:tc:SAML:2.0:assertion}"
ROLE_ATTRIBUTE = "https://aws.amazon.com/SAML/Attributes/Role"
SESSION_NAME_ATTRIBUTE = "https://aws.amazon.com/SAML/Attributes/RoleSessionName"


class STSError(ServiceException):
    pass


def _log(entry):
    path = os.environ.get("ZELKO_FAKE_STS_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def _marked_expired(assertion_id):
    path = os.environ.get("ZELKO_FAKE_STS_EXPIRED_IDS")
    if not path or not os.path.exists(path):
        return False
    with open(path) as f:
        return assertion_id in {line.strip() for line in f}


def assume_role_with_saml(self, **kwargs):
    role_arn = kwargs["role_arn"]
    principal_arn = kwargs["principal_arn"]
    response = ElementTree.fromstring(base64.b64decode(kwargs["saml_assertion"]))
    response_id = response.get("ID")
    _log({"role_arn": role_arn, "principal_arn": principal_arn, "id": response_id})
    assertion = response.find(SAML + "Assertion")
    conditions = assertion.find(SAML + "Conditions")
    not_after = datetime.strptime(conditions.get("NotOnOrAfter"), "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=timezone.utc)
    if datetime.now(timezone.utc) >= not_after or _marked_expired(response_id):
        raise STSError("ExpiredTokenException", "Token must be redeemed within 5 minutes of issuance")
    values, session_name = [], None
    for attribute in assertion.iter(SAML + "Attribute"):
        texts = [(v.text or "").strip() for v in attribute.findall(SAML + "AttributeValue")]
        if attribute.get("Name") == ROLE_ATTRIBUTE:
            values = texts
        elif attribute.get("Name") == SESSION_NAME_ATTRIBUTE and texts:
            session_name = texts[0]
    pairs = {frozenset(part.strip() for part in v.split(",")) for v in values}
    if frozenset((role_arn, principal_arn)) not in pairs:
        raise STSError("AccessDenied", "Not authorized to perform sts:AssumeRoleWithSAML")
    account_id, access_key = self._create_access_key(role=role_arn)
    role = AssumedRole(account_id=account_id, region_name=self.region_name, access_key=access_key,
                       role_session_name=session_name or "saml-user", role_arn=role_arn, policy=None,
                       duration=3600, external_id=None)
    access_key.role_arn = role_arn
    sts_backends[account_id][get_partition(self.region_name)].assumed_roles.append(role)
    return role


STSBackend.assume_role_with_saml = assume_role_with_saml


def _local_cloud_patches():
    """The corrections the installed stacks need, as the local cloud's own launcher applies them."""
    import importlib.util
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "zelko_cloud",
                        "moto_launch.py")
    spec = importlib.util.spec_from_file_location("zelko_moto_launch", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.apply_patches()


_local_cloud_patches()

if __name__ == "__main__":
    sys.exit(main())

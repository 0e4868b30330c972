"""IAM's documented policy evaluation, for a principal's identity-based policies.

Used to decide what a session of a role may do from the policies actually deployed (the
emulator enforces almost none of them). The rules followed, from AWS's "Policy evaluation
logic" documentation, for a request within one account:

1. An explicit Deny in any applicable policy (inline, attached or the permissions boundary)
   refuses the request.
2. Otherwise the request needs an Allow in an identity-based policy (inline or attached)...
3. ...and, when the principal has a permissions boundary, an Allow in the boundary too.
4. Anything else is refused (implicit deny).

A statement applies when its Action (or NotAction) matches the action, its Resource (or
NotResource) matches the resource, and every condition holds. Action and resource patterns
use * (any run of characters) and ? (one character); actions match without regard to case,
resources with it. Condition operators: StringEquals, StringNotEquals, StringLike,
StringNotLike, Bool, ArnLike, ArnEquals, NumericLessThan(Equals), NumericGreaterThan(Equals),
Null, each optionally with the ForAnyValue: / ForAllValues: set qualifiers and IfExists.
Within an operator the keys are ANDed and a key's values ORed; all operators are ANDed. An
operator this module does not know raises, so that an unchecked condition is never taken
for true.
"""

from __future__ import annotations

import ast
import json
import re
from dataclasses import dataclass, field
from typing import Optional

ALLOWED = "allowed"
EXPLICIT_DENY = "explicit deny"
IMPLICIT_DENY = "implicit deny"
BOUNDARY_DENY = "not allowed by the permissions boundary"


class UnsupportedCondition(ValueError):
    pass


def parse_document(doc) -> dict:
    """A policy document as IAM APIs return it: a dict, JSON text, URL-quoted JSON, or (the
    emulator's inline role policies) the text of a Python dict."""
    if isinstance(doc, dict):
        return doc
    if isinstance(doc, str):
        text = doc
        if text.startswith("%7B"):
            from urllib.parse import unquote
            text = unquote(text)
        try:
            value = json.loads(text)
        except ValueError:
            try:
                value = ast.literal_eval(text)
            except (ValueError, SyntaxError):
                value = None
        if isinstance(value, dict):
            return value
    raise ValueError(f"not a policy document: {doc!r:.80}")


def _pattern(glob: str, case: bool) -> re.Pattern:
    out = []
    for ch in glob:
        if ch == "*":
            out.append(".*")
        elif ch == "?":
            out.append(".")
        else:
            out.append(re.escape(ch))
    return re.compile("^" + "".join(out) + "$", 0 if case else re.IGNORECASE)


def glob_match(glob: str, value: str, case: bool = True) -> bool:
    return bool(_pattern(glob, case).match(value))


def _listify(v) -> list:
    if v is None:
        return []
    return v if isinstance(v, list) else [v]


def _substitute(text: str, context: dict) -> str:
    """Policy variables such as ${aws:username}; an unknown variable matches nothing."""
    def repl(m):
        key = m.group(1)
        for k, v in context.items():
            if k.lower() == key.lower() and not isinstance(v, list):
                return str(v)
        return "\x00unknown\x00"
    return re.sub(r"\$\{([^}]+)\}", repl, text)


@dataclass
class Request:
    action: str
    resource: str
    context: dict = field(default_factory=dict)   # condition keys -> value or list of values


def _context_value(context: dict, key: str):
    for k, v in context.items():
        if k.lower() == key.lower():
            return v
    return None


def _compare(op: str, actual: str, expected: str, context: dict) -> bool:
    if op in ("StringEquals", "ArnEquals"):
        return actual == _substitute(expected, context)
    if op == "StringEqualsIgnoreCase":
        return actual.lower() == _substitute(expected, context).lower()
    if op in ("StringLike", "ArnLike"):
        return glob_match(_substitute(expected, context), actual)
    if op == "Bool":
        return actual.lower() == str(expected).lower()
    if op.startswith("Numeric"):
        a, e = float(actual), float(expected)
        return {"NumericEquals": a == e, "NumericLessThan": a < e, "NumericLessThanEquals": a <= e,
                "NumericGreaterThan": a > e, "NumericGreaterThanEquals": a >= e}[op]
    raise UnsupportedCondition(op)


_NEGATED = {"StringNotEquals": "StringEquals", "StringNotLike": "StringLike",
            "ArnNotEquals": "ArnEquals", "ArnNotLike": "ArnLike", "NumericNotEquals": "NumericEquals",
            "StringNotEqualsIgnoreCase": "StringEqualsIgnoreCase"}
_KNOWN = {"StringEquals", "StringLike", "ArnEquals", "ArnLike", "Bool", "StringEqualsIgnoreCase",
          "NumericEquals", "NumericLessThan", "NumericLessThanEquals", "NumericGreaterThan",
          "NumericGreaterThanEquals"}


def condition_holds(operator: str, block: dict, context: dict) -> bool:
    qualifier = None
    op = operator
    if ":" in op:
        qualifier, op = op.split(":", 1)
        if qualifier not in ("ForAnyValue", "ForAllValues"):
            raise UnsupportedCondition(operator)
    if_exists = op.endswith("IfExists")
    if if_exists:
        op = op[: -len("IfExists")]
    if op == "Null":
        for key, expected in block.items():
            present = _context_value(context, key) is not None
            if any(str(e).lower() == "true" for e in _listify(expected)) == present:
                return False
        return True
    negated = op in _NEGATED
    base = _NEGATED.get(op, op)
    if base not in _KNOWN:
        raise UnsupportedCondition(operator)
    for key, expected in block.items():
        expected = [str(e) if not isinstance(e, str) else e for e in _listify(expected)]
        actual = _context_value(context, key)
        if actual is None:
            # IfExists and ForAllValues hold for a missing key, and so does a negated operator
            # (Deny ... StringNotEquals refuses requests without the key)
            if if_exists or qualifier == "ForAllValues" or (negated and qualifier is None):
                continue
            return False
        values = [str(a) if not isinstance(a, str) else a for a in _listify(actual)]
        if qualifier == "ForAnyValue":
            hit = any(any(_compare(base, v, e, context) for e in expected) for v in values)
            ok = (not hit) if negated else hit
        elif qualifier == "ForAllValues":
            if negated:
                ok = all(not any(_compare(base, v, e, context) for e in expected) for v in values)
            else:
                ok = all(any(_compare(base, v, e, context) for e in expected) for v in values)
        else:
            if len(values) != 1:
                return False        # a single-valued operator on a multivalued key never matches
            hit = any(_compare(base, values[0], e, context) for e in expected)
            ok = (not hit) if negated else hit
        if not ok:
            return False
    return True


def statement_applies(st: dict, req: Request) -> bool:
    if "Action" in st:
        if not any(glob_match(a, req.action, case=False) for a in _listify(st["Action"])):
            return False
    elif "NotAction" in st:
        if any(glob_match(a, req.action, case=False) for a in _listify(st["NotAction"])):
            return False
    else:
        return False
    if "Resource" in st:
        if not any(glob_match(_substitute(r, req.context), req.resource) for r in _listify(st["Resource"])):
            return False
    elif "NotResource" in st:
        if any(glob_match(_substitute(r, req.context), req.resource) for r in _listify(st["NotResource"])):
            return False
    else:
        return False
    for operator, block in (st.get("Condition") or {}).items():
        if not condition_holds(operator, block, req.context):
            return False
    return True


def _effects(documents, req: Request) -> set:
    found = set()
    for doc in documents:
        for st in _listify(parse_document(doc).get("Statement")):
            if statement_applies(st, req):
                found.add(st.get("Effect"))
    return found


@dataclass
class Principal:
    """What IAM holds for a role or user: its inline and attached policies' documents, and
    its permissions boundary's document (None without one)."""
    policies: list
    boundary: Optional[dict] = None

    def decide(self, action: str, resource: str, context: Optional[dict] = None) -> str:
        req = Request(action, resource, context or {})
        identity = _effects(self.policies, req)
        boundary = _effects([self.boundary], req) if self.boundary is not None else {"Allow"}
        if "Deny" in identity or "Deny" in boundary:
            return EXPLICIT_DENY
        if "Allow" not in identity:
            return IMPLICIT_DENY
        if "Allow" not in boundary:
            return BOUNDARY_DENY
        return ALLOWED

    def allows(self, action: str, resource: str, context: Optional[dict] = None) -> bool:
        return self.decide(action, resource, context) == ALLOWED


def role_from_iam(iam, role_name: str) -> Principal:
    """The deployed policies of a role, read back from IAM."""
    docs = []
    for name in iam.list_role_policies(RoleName=role_name)["PolicyNames"]:
        docs.append(parse_document(iam.get_role_policy(RoleName=role_name, PolicyName=name)["PolicyDocument"]))
    for att in iam.list_attached_role_policies(RoleName=role_name)["AttachedPolicies"]:
        docs.append(_managed_document(iam, att["PolicyArn"]))
    role = iam.get_role(RoleName=role_name)["Role"]
    boundary = None
    if role.get("PermissionsBoundary"):
        boundary = _managed_document(iam, role["PermissionsBoundary"]["PermissionsBoundaryArn"])
    return Principal(docs, boundary)


def user_from_iam(iam, user_name: str) -> Principal:
    docs = []
    for name in iam.list_user_policies(UserName=user_name)["PolicyNames"]:
        docs.append(parse_document(iam.get_user_policy(UserName=user_name, PolicyName=name)["PolicyDocument"]))
    for att in iam.list_attached_user_policies(UserName=user_name)["AttachedPolicies"]:
        docs.append(_managed_document(iam, att["PolicyArn"]))
    return Principal(docs)


def _managed_document(iam, arn: str) -> dict:
    version = iam.get_policy(PolicyArn=arn)["Policy"]["DefaultVersionId"]
    return parse_document(iam.get_policy_version(PolicyArn=arn, VersionId=version)["PolicyVersion"]["Document"])

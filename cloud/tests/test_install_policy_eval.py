"""The IAM policy evaluator follows AWS's documented rules: the decisions below are the ones
AWS's policy evaluation documentation gives for these policies."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from install import policy_eval as pe  # noqa: E402
from install.policy_eval import ALLOWED, BOUNDARY_DENY, EXPLICIT_DENY, IMPLICIT_DENY, Principal  # noqa: E402

P = "arn:aws:ssm:us-east-1:222233334444:parameter"


def doc(*statements):
    return {"Version": "2012-10-17", "Statement": list(statements)}


def allow(action, resource, **more):
    return dict({"Effect": "Allow", "Action": action, "Resource": resource}, **more)


def deny(action, resource, **more):
    return dict({"Effect": "Deny", "Action": action, "Resource": resource}, **more)


class EvaluationOrderTest(unittest.TestCase):

    def test_decisions(self):
        read = allow("ssm:GetParameter", P + "/app/*")
        no_zelko = deny("ssm:*", P + "/zelko/*")
        cases = [
            # (what, principal, action, resource, decision)
            ("nothing applies", Principal([doc(read)]), "ssm:PutParameter", P + "/app/a", IMPLICIT_DENY),
            ("an allow applies", Principal([doc(read)]), "ssm:GetParameter", P + "/app/a", ALLOWED),
            ("the prefix ends with a slash: no sibling", Principal([doc(read)]), "ssm:GetParameter",
             P + "/app-x/a", IMPLICIT_DENY),
            ("actions ignore case", Principal([doc(read)]), "SSM:getparameter", P + "/app/a", ALLOWED),
            ("resources do not", Principal([doc(read)]), "ssm:GetParameter", P + "/APP/a", IMPLICIT_DENY),
            ("a deny in another policy wins", Principal([doc(allow("ssm:*", "*")), doc(no_zelko)]),
             "ssm:GetParameter", P + "/zelko/rbac/dev/keys", EXPLICIT_DENY),
            ("a deny in the same policy wins", Principal([doc(allow("ssm:*", "*"), no_zelko)]),
             "ssm:GetParameter", P + "/zelko/x", EXPLICIT_DENY),
            ("the boundary caps an allow", Principal([doc(allow("ssm:*", "*"))], doc(read)),
             "ssm:PutParameter", P + "/app/a", BOUNDARY_DENY),
            ("the boundary alone allows nothing", Principal([], doc(allow("ssm:*", "*"))),
             "ssm:GetParameter", P + "/app/a", IMPLICIT_DENY),
            ("both allow", Principal([doc(read)], doc(allow("ssm:Get*", "*"))),
             "ssm:GetParameter", P + "/app/a", ALLOWED),
            ("a deny in the boundary wins", Principal([doc(allow("ssm:*", "*"))],
                                                      doc(allow("*", "*"), no_zelko)),
             "ssm:PutParameter", P + "/zelko/a", EXPLICIT_DENY),
            ("? is one character", Principal([doc(allow("ssm:GetParameter?", "*"))]),
             "ssm:GetParameters", P + "/a", ALLOWED),
            ("? is not none", Principal([doc(allow("ssm:GetParameter?", "*"))]),
             "ssm:GetParameter", P + "/a", IMPLICIT_DENY),
            ("NotAction allows everything else", Principal([doc({"Effect": "Allow", "NotAction": "ssm:Delete*",
                                                                 "Resource": "*"})]),
             "ssm:PutParameter", P + "/a", ALLOWED),
            ("NotAction does not allow what it names",
             Principal([doc({"Effect": "Allow", "NotAction": "ssm:Delete*", "Resource": "*"})]),
             "ssm:DeleteParameter", P + "/a", IMPLICIT_DENY),
            ("NotResource denies everything else",
             Principal([doc(allow("ssm:*", "*"), {"Effect": "Deny", "Action": "ssm:PutParameter",
                                                  "NotResource": P + "/zelko/ots/*"})]),
             "ssm:PutParameter", P + "/zelko/kms/x", EXPLICIT_DENY),
            ("NotResource leaves what it names",
             Principal([doc(allow("ssm:*", "*"), {"Effect": "Deny", "Action": "ssm:PutParameter",
                                                  "NotResource": P + "/zelko/ots/*"})]),
             "ssm:PutParameter", P + "/zelko/ots/abc", ALLOWED),
            ("a statement with neither Resource nor NotResource never applies",
             Principal([doc({"Effect": "Allow", "Action": "ssm:*"})]), "ssm:GetParameter", P + "/a", IMPLICIT_DENY),
        ]
        for what, principal, action, resource, decision in cases:
            with self.subTest(what):
                self.assertEqual(principal.decide(action, resource), decision)

    def test_policy_variables(self):
        p = Principal([doc(allow("iam:GetUser", "arn:aws:iam::111122223333:user/${aws:username}"))])
        self.assertTrue(p.allows("iam:GetUser", "arn:aws:iam::111122223333:user/li.chen",
                                 {"aws:username": "li.chen"}))
        self.assertFalse(p.allows("iam:GetUser", "arn:aws:iam::111122223333:user/jane.doe",
                                  {"aws:username": "li.chen"}))
        self.assertFalse(p.allows("iam:GetUser", "arn:aws:iam::111122223333:user/li.chen"))


class ConditionTest(unittest.TestCase):

    def decide(self, condition, context):
        return Principal([doc(allow("kms:Decrypt", "*", Condition=condition))]).decide(
            "kms:Decrypt", "arn:aws:kms:us-east-1:1:key/k", context)

    def test_operators(self):
        aliases = {"ForAnyValue:StringEquals": {"kms:ResourceAliases": ["alias/zelko-app"]}}
        leading = {"ForAllValues:StringLike": {"dynamodb:LeadingKeys": ["/app/*", "/shared/*"]}}
        mfa = {"Bool": {"aws:MultiFactorAuthPresent": "true"}}
        cases = [
            ("any value: one alias of several matches", aliases,
             {"kms:ResourceAliases": ["alias/other", "alias/zelko-app"]}, ALLOWED),
            ("any value: none matches", aliases, {"kms:ResourceAliases": ["alias/zelko-dba"]}, IMPLICIT_DENY),
            ("any value: key missing", aliases, {}, IMPLICIT_DENY),
            ("all values: every value matches", leading, {"dynamodb:LeadingKeys": ["/app/orders/x"]}, ALLOWED),
            ("all values: one does not", leading,
             {"dynamodb:LeadingKeys": ["/app/orders/x", "/infra/y"]}, IMPLICIT_DENY),
            ("all values: a missing key holds", leading, {}, ALLOWED),
            ("bool true", mfa, {"aws:MultiFactorAuthPresent": True}, ALLOWED),
            ("bool false", mfa, {"aws:MultiFactorAuthPresent": False}, IMPLICIT_DENY),
            ("bool missing", mfa, {}, IMPLICIT_DENY),
            ("bool if exists, missing", {"BoolIfExists": {"aws:MultiFactorAuthPresent": "true"}}, {}, ALLOWED),
            ("values of one key are ORed", {"StringEquals": {"aws:username": ["a", "b"]}},
             {"aws:username": "b"}, ALLOWED),
            ("keys of one operator are ANDed",
             {"StringEquals": {"aws:username": "a", "aws:RequestedRegion": "us-east-1"}},
             {"aws:username": "a", "aws:RequestedRegion": "eu-west-1"}, IMPLICIT_DENY),
            ("operators are ANDed", {"StringEquals": {"aws:username": "a"}, "Bool": {"aws:SecureTransport": "true"}},
             {"aws:username": "a", "aws:SecureTransport": "false"}, IMPLICIT_DENY),
            ("string like", {"StringLike": {"kms:ViaService": "ssm.*.amazonaws.com"}},
             {"kms:ViaService": "ssm.us-west-2.amazonaws.com"}, ALLOWED),
            ("string not equals, other value", {"StringNotEquals": {"aws:username": "a"}},
             {"aws:username": "b"}, ALLOWED),
            ("string not equals, same value", {"StringNotEquals": {"aws:username": "a"}},
             {"aws:username": "a"}, IMPLICIT_DENY),
            ("string not equals, key missing", {"StringNotEquals": {"aws:username": "a"}}, {}, ALLOWED),
            ("condition keys ignore case", {"StringEquals": {"AWS:UserName": "a"}}, {"aws:username": "a"}, ALLOWED),
            ("null true: missing", {"Null": {"aws:TokenIssueTime": "true"}}, {}, ALLOWED),
            ("null true: present", {"Null": {"aws:TokenIssueTime": "true"}}, {"aws:TokenIssueTime": "x"},
             IMPLICIT_DENY),
            ("numeric", {"NumericLessThanEquals": {"aws:MultiFactorAuthAge": "3600"}},
             {"aws:MultiFactorAuthAge": 60}, ALLOWED),
            ("a single-valued operator on several values", {"StringEquals": {"kms:ResourceAliases": "alias/a"}},
             {"kms:ResourceAliases": ["alias/a", "alias/b"]}, IMPLICIT_DENY),
        ]
        for what, condition, context, decision in cases:
            with self.subTest(what):
                self.assertEqual(self.decide(condition, context), decision)

    def test_an_unknown_operator_is_never_taken_for_true(self):
        with self.assertRaises(pe.UnsupportedCondition):
            self.decide({"IpAddress": {"aws:SourceIp": "10.0.0.0/8"}}, {"aws:SourceIp": "10.1.1.1"})


class DocumentTest(unittest.TestCase):

    def test_documents_in_every_form_iam_returns(self):
        d = doc(allow("ssm:GetParameter", "*"))
        import json
        from urllib.parse import quote
        for form in (d, json.dumps(d), quote(json.dumps(d)), str(d)):
            with self.subTest(form=str(form)[:20]):
                self.assertEqual(pe.parse_document(form), d)
        with self.assertRaises(ValueError):
            pe.parse_document("[1, 2]")


if __name__ == "__main__":
    unittest.main()

"""The organisation file: reading it and refusing every mistake before anything is deployed.

The file is TOML. load() gives an Organisation or raises OrganisationError, whose message
names the entry at fault ("roles.dev.keys: ..."), so that an administrator can find it.
"""

from __future__ import annotations

import os
import re
import tomllib
from dataclasses import dataclass, field
from typing import Optional

ROLE_PREFIX = "zelko-"
DEFAULT_ROLE = "zelko-default"
OTS_ALIAS = "zelko-ots"

_ACCOUNT_ID = re.compile(r"^[0-9]{12}$")
# Environment and role names become parts of role names that zelko splits at dashes
# (zelko-<env>-<role>), and the SSO patterns read them as word characters: no dashes.
_NAME = re.compile(r"^[a-z][a-z0-9]*$")
_ALIAS = re.compile(r"^[a-z0-9][a-z0-9_-]*$")
_REGION = re.compile(r"^[a-z]{2}(-[a-z]+)+-[0-9]$")
_USER = re.compile(r"^[A-Za-z0-9+=,.@_-]{1,64}$")   # IAM user names
_PROVIDER = re.compile(r"^\w{1,128}$")
_PROFILE = re.compile(r"^[^\s\[\]]+$")
_NAMESPACE = re.compile(r"^/([A-Za-z0-9_.-]+/)+$")
_SSO_KINDS = ("okta", "google")


class OrganisationError(ValueError):
    """A mistake in the organisation file; the message starts with the entry's name."""


@dataclass(frozen=True)
class Account:
    name: str        # bastion, utility, or the run environment's name
    kind: str        # "bastion", "utility" or "run-env"
    account_id: str
    profile: str


@dataclass(frozen=True)
class RoleDef:
    name: str
    namespaces: Optional[tuple]   # None: every namespace
    read_only: tuple
    keys: tuple


@dataclass(frozen=True)
class User:
    name: str
    roles: Optional[tuple]        # None: no role list is published
    mfa: bool


@dataclass(frozen=True)
class SamlProvider:
    name: str
    kind: str                     # okta or google
    metadata_path: str
    metadata: str


@dataclass(frozen=True)
class Organisation:
    path: str
    service_namespace: str
    regions: tuple
    require_mfa: bool
    create_trail: bool
    bastion: Account
    utility: Account
    environments: tuple           # of Account, in file order
    kms_aliases: tuple
    replication_alias: str
    profile_keys: tuple
    roles: tuple                  # of RoleDef, in file order
    users: tuple                  # of User, in file order
    sso: tuple = field(default=())   # of SamlProvider

    @property
    def primary_region(self) -> str:
        return self.regions[0]

    @property
    def accounts(self) -> tuple:
        """Every account in the order they are installed: bastion, utility, environments."""
        return (self.bastion, self.utility) + self.environments

    def account(self, name: str) -> Account:
        for a in self.accounts:
            if a.name == name:
                return a
        raise KeyError(name)

    def role(self, name: str) -> RoleDef:
        return next(r for r in self.roles if r.name == name)

    @staticmethod
    def role_name(env: str, role: str) -> str:
        return f"{ROLE_PREFIX}{env}-{role}"

    @staticmethod
    def kms_alias_name(alias: str) -> str:
        """The KMS alias of a short alias: app -> alias/zelko-app; zelko-ots stays as it is."""
        return "alias/" + (alias if alias.startswith("zelko-") else "zelko-" + alias)

    def env_key_aliases(self) -> tuple:
        return self.kms_aliases + (self.replication_alias,)


# ---------------------------------------------------------------------------------------------

def _fail(entry: str, message: str):
    raise OrganisationError(f"{entry}: {message}")


def _table(data: dict, entry: str, required: bool = True) -> dict:
    value = data.get(entry.rsplit(".", 1)[-1])
    if value is None:
        if required:
            _fail(entry, "missing")
        return {}
    if not isinstance(value, dict):
        _fail(entry, "must be a table ([" + entry + "])")
    return value


def _known_keys(table: dict, entry: str, allowed: tuple):
    for key in table:
        if key not in allowed:
            _fail(f"{entry}.{key}" if entry else key, "unknown entry (allowed: " + ", ".join(allowed) + ")")


def _string(table: dict, key: str, entry: str, pattern=None, what: str = "", default=None) -> str:
    value = table.get(key, default)
    name = f"{entry}.{key}"
    if value is None:
        _fail(name, "missing")
    if not isinstance(value, str):
        _fail(name, "must be a text")
    if pattern is not None and not pattern.match(value):
        _fail(name, f"{value!r} is not {what}")
    return value


def _bool(table: dict, key: str, entry: str, default: bool) -> bool:
    value = table.get(key, default)
    if not isinstance(value, bool):
        _fail(f"{entry}.{key}", "must be true or false")
    return value


def _strings(table: dict, key: str, entry: str, pattern=None, what: str = "",
             required: bool = True, allow_empty: bool = False) -> Optional[tuple]:
    name = f"{entry}.{key}"
    if key not in table:
        if required:
            _fail(name, "missing")
        return None
    value = table[key]
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        _fail(name, "must be a list of texts")
    if not value and not allow_empty:
        _fail(name, "must not be empty")
    seen = set()
    for v in value:
        if pattern is not None and not pattern.match(v):
            _fail(name, f"{v!r} is not {what}")
        if v in seen:
            _fail(name, f"{v!r} is listed twice")
        seen.add(v)
    return tuple(value)


def _account(table: dict, name: str, kind: str, entry: str) -> Account:
    _known_keys(table, entry, ("id", "profile"))
    account_id = table.get("id")
    if isinstance(account_id, int):   # a bare number loses leading zeros: insist on text
        _fail(f"{entry}.id", "write the account id in quotes (a 12-digit text)")
    return Account(name, kind,
                   _string(table, "id", entry, _ACCOUNT_ID, "a 12-digit account id"),
                   _string(table, "profile", entry, _PROFILE, "an AWS CLI profile name"))


def parse(data: dict, path: str = "<organisation>") -> Organisation:
    """Checks an organisation file's content (as read from TOML) and builds the Organisation."""
    _known_keys(data, "", ("organisation", "accounts", "environments", "kms", "roles", "users", "sso"))
    base = os.path.dirname(os.path.abspath(path))

    org = _table(data, "organisation")
    _known_keys(org, "organisation", ("service_namespace", "regions", "require_mfa", "create_trail"))
    service_ns = _string(org, "service_namespace", "organisation")
    if not re.match(r"^/[A-Za-z0-9_.-]+$", service_ns):
        _fail("organisation.service_namespace", f"{service_ns!r} is not a root such as \"/app\" "
              "(one level, a leading slash, no trailing slash)")
    regions = _strings(org, "regions", "organisation", _REGION, "an AWS region name")
    require_mfa = _bool(org, "require_mfa", "organisation", True)
    create_trail = _bool(org, "create_trail", "organisation", True)

    accounts = _table(data, "accounts")
    _known_keys(accounts, "accounts", ("bastion", "utility"))
    bastion = _account(_table(accounts, "accounts.bastion"), "bastion", "bastion", "accounts.bastion")
    utility = _account(_table(accounts, "accounts.utility"), "utility", "utility", "accounts.utility")

    envs_table = _table(data, "environments")
    if not envs_table:
        _fail("environments", "at least one run environment is needed")
    environments = []
    for name, table in envs_table.items():
        entry = f"environments.{name}"
        if not _NAME.match(name):
            _fail(entry, f"{name!r} is not an environment name (lower-case letters and digits, "
                  "starting with a letter)")
        if name in ("bastion", "utility"):
            _fail(entry, f"{name!r} is the name of an account kind; choose another name")
        if not isinstance(table, dict):
            _fail(entry, "must be a table")
        environments.append(_account(table, name, "run-env", entry))
    ids = {}
    for a in [bastion, utility] + environments:
        entry = f"environments.{a.name}" if a.kind == "run-env" else f"accounts.{a.name}"
        if a.account_id in ids:
            _fail(f"{entry}.id", f"account {a.account_id} is already used by {ids[a.account_id]}")
        ids[a.account_id] = entry

    kms = _table(data, "kms")
    _known_keys(kms, "kms", ("aliases", "replication_alias", "profile_keys"))
    aliases = _strings(kms, "aliases", "kms", _ALIAS, "a key alias (lower-case letters, digits, - and _)")
    replication = _string(kms, "replication_alias", "kms", _ALIAS, "a key alias", default="replication")
    for alias in aliases + (replication,):
        if alias == OTS_ALIAS or Organisation.kms_alias_name(alias) == "alias/" + OTS_ALIAS:
            _fail("kms.aliases", f"{alias!r} names the one-time-secret key of the utility account")
    if replication in aliases:
        _fail("kms.replication_alias", f"{replication!r} is also in kms.aliases; the replication key "
              "is the back end's own")
    names = [Organisation.kms_alias_name(a) for a in aliases]
    for a, n in zip(aliases, names):
        if names.count(n) > 1:
            _fail("kms.aliases", f"{a!r} and another alias both become {n}")
    profile_keys = _strings(kms, "profile_keys", "kms", required=False, allow_empty=True) or ()
    for k in profile_keys:
        if k not in aliases:
            _fail("kms.profile_keys", f"{k!r} is not one of kms.aliases")

    roles_table = _table(data, "roles")
    if not roles_table:
        _fail("roles", "at least one role is needed")
    roles = []
    for name, table in roles_table.items():
        entry = f"roles.{name}"
        if not _NAME.match(name):
            _fail(entry, f"{name!r} is not a role name (lower-case letters and digits, starting with "
                  "a letter)")
        if name in ("profile", "default"):
            _fail(entry, f"{name!r} is reserved (/zelko/rbac/profile/ and zelko-default)")
        if not isinstance(table, dict):
            _fail(entry, "must be a table")
        _known_keys(table, entry, ("namespaces", "read_only", "keys"))
        what = "a namespace prefix starting and ending with \"/\" (e.g. \"/app/orders/\")"
        namespaces = _strings(table, "namespaces", entry, _NAMESPACE, what, required=False)
        read_only = _strings(table, "read_only", entry, _NAMESPACE, what, required=False) or ()
        for ns in (namespaces or ()) + read_only:
            if ns.startswith("/zelko/"):
                _fail(entry, f"{ns!r}: the /zelko/ parameters belong to the installation")
        for ns in read_only:
            if ns in (namespaces or ()):
                _fail(f"{entry}.read_only", f"{ns!r} is also in namespaces")
        keys = _strings(table, "keys", entry, allow_empty=True)
        for k in keys:
            if k not in aliases:
                _fail(f"{entry}.keys", f"{k!r} is not one of kms.aliases")
        roles.append(RoleDef(name, namespaces, read_only, keys))
    role_names = {r.name for r in roles}

    users = []
    for name, table in _table(data, "users", required=False).items():
        entry = f"users.{name}"
        if not _USER.match(name):
            _fail(entry, f"{name!r} is not an IAM user name")
        if not isinstance(table, dict):
            _fail(entry, "must be a table")
        _known_keys(table, entry, ("roles", "mfa"))
        user_roles = _strings(table, "roles", entry, required=False, allow_empty=True)
        for r in user_roles or ():
            if r not in role_names:
                _fail(f"{entry}.roles", f"{r!r} is not one of the roles ({', '.join(sorted(role_names))})")
        users.append(User(name, user_roles, _bool(table, "mfa", entry, require_mfa)))

    providers = []
    for name, table in _table(data, "sso", required=False).items():
        entry = f"sso.{name}"
        if not _PROVIDER.match(name):
            _fail(entry, f"{name!r} is not a SAML provider name (letters, digits and underscores: "
                  "zelko reads it as such from the role attribute)")
        if not isinstance(table, dict):
            _fail(entry, "must be a table")
        _known_keys(table, entry, ("kind", "metadata"))
        kind = _string(table, "kind", entry)
        if kind not in _SSO_KINDS:
            _fail(f"{entry}.kind", f"{kind!r} is not one of {', '.join(_SSO_KINDS)}")
        rel = _string(table, "metadata", entry)
        meta_path = rel if os.path.isabs(rel) else os.path.join(base, rel)
        try:
            with open(meta_path, encoding="utf-8") as f:
                metadata = f.read()
        except OSError as e:
            _fail(f"{entry}.metadata", f"cannot read {meta_path}: {e.strerror}")
        if "EntityDescriptor" not in metadata or len(metadata) < 1000:
            _fail(f"{entry}.metadata", f"{meta_path} is not an identity provider's SAML metadata "
                  "(IAM wants the full EntityDescriptor document)")
        providers.append(SamlProvider(name, kind, meta_path, metadata))

    return Organisation(path=path, service_namespace=service_ns, regions=regions,
                        require_mfa=require_mfa, create_trail=create_trail, bastion=bastion,
                        utility=utility, environments=tuple(environments), kms_aliases=aliases,
                        replication_alias=replication, profile_keys=profile_keys,
                        roles=tuple(roles), users=tuple(users), sso=tuple(providers))


def load(path: str) -> Organisation:
    try:
        with open(path, "rb") as f:
            data = tomllib.load(f)
    except OSError as e:
        raise OrganisationError(f"{path}: cannot read the organisation file: {e.strerror}") from None
    except tomllib.TOMLDecodeError as e:
        raise OrganisationError(f"{path}: not a valid TOML file: {e}") from None
    return parse(data, path)

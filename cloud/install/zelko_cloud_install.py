#!/usr/bin/env python3
"""Installs, updates and removes Zelko Cloud in an organisation's AWS accounts.

    zelko_cloud_install.py check ORGANISATION.toml
    zelko_cloud_install.py render ORGANISATION.toml --out DIR
    zelko_cloud_install.py deploy ORGANISATION.toml [--account NAME ...]
    zelko_cloud_install.py remove ORGANISATION.toml [--account NAME ...] [--delete-data]
    zelko_cloud_install.py next-steps ORGANISATION.toml

Every command reads and checks the organisation file first; a mistake ends the run (status 2)
before any AWS call. deploy uses, for each account, the AWS CLI profile the file names for it,
and can be run again at any time: stacks whose template is unchanged are left alone.
"""

from __future__ import annotations

import argparse
import json
import os
import sys

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from install import deploy, organisation, templates  # noqa: E402
else:
    from . import deploy, organisation, templates


def _profile_sessions():
    import boto3
    sessions = {}

    def session_for(account, region):
        key = (account.profile, region)
        if key not in sessions:
            sessions[key] = boto3.Session(profile_name=account.profile, region_name=region)
        return sessions[key]
    return session_for


def _accounts(org, names):
    if not names:
        return list(org.accounts)
    chosen = []
    for n in names:
        try:
            chosen.append(org.account(n))
        except KeyError:
            raise organisation.OrganisationError(
                f"--account {n}: not an account of the organisation file "
                f"({', '.join(a.name for a in org.accounts)})") from None
    return chosen


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Install Zelko Cloud from an organisation file.")
    sub = parser.add_subparsers(dest="command", required=True)
    for name, text in (("check", "check the organisation file"),
                       ("render", "write the CloudFormation templates"),
                       ("deploy", "create or update every stack"),
                       ("remove", "delete stacks (tables and keys are kept)"),
                       ("next-steps", "print what users answer in zelko --configure")):
        p = sub.add_parser(name, help=text)
        p.add_argument("organisation_file")
        if name == "render":
            p.add_argument("--out", required=True, help="folder for the templates")
        if name in ("deploy", "remove"):
            p.add_argument("--account", action="append", default=[],
                           help="only this account (bastion, utility or an environment); repeatable")
        if name == "remove":
            p.add_argument("--delete-data", action="store_true",
                           help="delete the tables (history!) and schedule the keys' deletion too")
    args = parser.parse_args(argv)

    try:
        org = organisation.load(args.organisation_file)
        accounts = _accounts(org, getattr(args, "account", None))
    except organisation.OrganisationError as e:
        print(f"error: {e}", file=sys.stderr)
        return 2

    if args.command == "check":
        print(f"{args.organisation_file}: {len(org.environments)} environments, {len(org.roles)} roles, "
              f"{len(org.users)} bastion users, {len(org.sso)} SAML providers, regions "
              + ", ".join(org.regions))
        return 0
    if args.command == "next-steps":
        print(deploy.Installer(org, session_for=None).next_steps())
        return 0
    if args.command == "render":
        inst = deploy.Installer(org, session_for=None)
        code = inst.code_locations()
        os.makedirs(args.out, exist_ok=True)
        for (account, region), t in inst.templates(code).items():
            path = os.path.join(args.out, f"{account}-{region}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(t, f, indent=2, sort_keys=True)
                f.write("\n")
            print(path)
        return 0

    from botocore.exceptions import BotoCoreError, ClientError
    inst = deploy.Installer(org, _profile_sessions())
    try:
        if args.command == "deploy":
            inst.deploy(only={a.name for a in accounts} if args.account else None)
            print(inst.next_steps())
            return 0
        for account in reversed(accounts):
            for region in org.regions:
                outcome = inst.remove(account, region, delete_data=args.delete_data)
                print(f"{account.name} ({account.account_id}) {region}: {templates.STACK_NAME} {outcome}")
        if not args.delete_data:
            print("Tables, keys and the trail's log bucket were kept. Run again with --delete-data to delete them.")
        return 0
    except (deploy.InstallError, ClientError, BotoCoreError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

"""The other side of the cross-client test: reads what zelko wrote under ROOT with boto3,
writes parameters of its own under ROOT/boto, and prints what it read as JSON.

Run by cross_client_test.cpp with the emulator's address in AWS_ENDPOINT_URL.
"""
import json
import sys

import boto3

root = sys.argv[1]
ssm = boto3.client("ssm")

names = [f"{root}/plain", f"{root}/secure", f"{root}/keyed"]
got = ssm.get_parameters(Names=names, WithDecryption=True)
read = {
    "values": {p["Name"]: {"Value": p["Value"], "Type": p["Type"], "Version": p["Version"]} for p in got["Parameters"]},
    "invalid": got["InvalidParameters"],
    "meta": {},
}
pages = ssm.get_paginator("describe_parameters").paginate(
    ParameterFilters=[{"Key": "Path", "Option": "OneLevel", "Values": [root]}])
for page in pages:
    for p in page["Parameters"]:
        read["meta"][p["Name"]] = {k: p.get(k) for k in ("Type", "KeyId", "Description", "Version", "Tier")}
read["cipher"] = ssm.get_parameter(Name=f"{root}/secure", WithDecryption=False)["Parameter"]["Value"]

ssm.put_parameter(Name=f"{root}/boto/plain", Value="from boto \u2713", Type="String", Description="boto desc")
ssm.put_parameter(Name=f"{root}/boto/plain", Value="from boto v2", Type="String", Description="boto desc 2",
                  Overwrite=True)
ssm.put_parameter(Name=f"{root}/boto/secure", Value="boto secret", Type="SecureString", KeyId="alias/boto",
                  Description="boto secure")
ssm.put_parameter(Name=f"{root}/boto/list", Value="a,b,c", Type="StringList")

json.dump(read, sys.stdout)

"""moto_server whose DescribeParameters pages honour MaxResults (1 to 50) as Parameter Store's
do. Stock moto answers 10 entries per page whatever is asked, which multiplies the number of
listing requests by five compared with the real service; ssm_read_bench.sh measures with both.
(Either way the emulator's web server closes the connection after every answer, so every
request of both clients also pays a new connection, unlike against the real endpoint.)

Usage: moto_paged_server.py -H 127.0.0.1 -p PORT   (the arguments of moto_server)
"""
import sys

from moto.core.responses import ActionResult
from moto.server import main
from moto.ssm.responses import SimpleSystemManagerResponse


def describe_parameters(self):
    page_size = max(1, min(int(self._get_param("MaxResults", 10)), 50))
    token = int((self._get_param("NextToken") or "0").strip() or "0")
    result = self.ssm_backend.describe_parameters(self._get_param("Filters"), self._get_param("ParameterFilters"))
    page = result[token:token + page_size]
    response = {"Parameters": [p.describe_response_object(False) for p in page]}
    if token + page_size < len(result):
        response["NextToken"] = str(token + page_size)
    return ActionResult(response)


SimpleSystemManagerResponse.describe_parameters = describe_parameters

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

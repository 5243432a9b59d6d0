"""Signs requests with botocore's SigV4 signer, for comparison with ours.

Reads a JSON array of cases on standard input, each:
  {"method", "url", "headers": [[name, value], ...], "body", "access_key_id",
   "secret_access_key", "session_token" (or null), "region", "service", "timestamp"}
and writes a JSON array with, per case, the headers botocore set ("authorization",
"x_amz_date", "x_amz_security_token") and its canonical request.
"""

import datetime
import json
import sys
from unittest import mock

import botocore.auth
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest, HTTPHeaders
from botocore.credentials import Credentials


def frozen_clock(instant):
    """Makes the signer see `instant` as the current time, old and new botocore alike."""
    if hasattr(botocore.auth, "get_current_datetime"):
        return mock.patch.object(botocore.auth, "get_current_datetime", return_value=instant)
    clock = mock.MagicMock(wraps=datetime)
    clock.datetime = mock.MagicMock(wraps=datetime.datetime)
    clock.datetime.utcnow.return_value = instant
    clock.datetime.strptime = datetime.datetime.strptime
    return mock.patch.object(botocore.auth, "datetime", clock)


def sign(case):
    instant = datetime.datetime.strptime(case["timestamp"], "%Y%m%dT%H%M%SZ")
    headers = HTTPHeaders()
    for name, value in case["headers"]:
        headers[name] = value
    request = AWSRequest(
        method=case["method"],
        url=case["url"],
        data=case["body"].encode("utf-8"),
        headers=headers,
    )
    credentials = Credentials(
        case["access_key_id"], case["secret_access_key"], case.get("session_token")
    )
    signer = SigV4Auth(credentials, case["service"], case["region"])
    with frozen_clock(instant):
        signer.add_auth(request)
    authorization = request.headers["Authorization"]
    del request.headers["Authorization"]
    canonical = signer.canonical_request(request)
    return {
        "authorization": authorization,
        "x_amz_date": request.headers.get("X-Amz-Date"),
        "x_amz_security_token": request.headers.get("X-Amz-Security-Token"),
        "canonical_request": canonical,
    }


def main():
    cases = json.load(sys.stdin)
    json.dump([sign(case) for case in cases], sys.stdout)


if __name__ == "__main__":
    main()

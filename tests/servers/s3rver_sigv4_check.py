#!/usr/bin/env python3
"""Recomputes the AWS Signature Version 4 of a logged request.

  s3rver_sigv4_check.py LOG SECRET

LOG is the request log of https_server.py (request line, header lines, an
empty line per request); the first request is checked. SECRET is the secret
access key it should have been signed with. Prints "ok" and exits 0 when
the Authorization header's signature matches the one computed here from the
request with Python's hmac, else prints why and exits 1. S3 takes the
payload hash from the x-amz-content-sha256 header, which must be present.
"""
import hashlib
import hmac
import sys
import urllib.parse


def read_first_request(path):
    with open(path) as f:
        lines = f.read().split("\n")
    request_line = lines[0]
    headers = []
    for line in lines[1:]:
        if not line:
            break
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    return request_line, headers


def main():
    log, secret = sys.argv[1], sys.argv[2]
    request_line, headers = read_first_request(log)
    method, target, _ = request_line.split(" ")
    values = {}
    for name, value in headers:
        values.setdefault(name.lower(), []).append(value)
    authorization = values.get("authorization", [""])[0]
    if not authorization.startswith("AWS4-HMAC-SHA256 "):
        print("no SigV4 authorization: %r" % authorization)
        return 1
    fields = dict(part.strip().split("=", 1) for part in authorization[17:].split(","))
    credential = fields["Credential"].split("/")
    key_id, date, region, service = credential[0], credential[1], credential[2], credential[3]
    signed = fields["SignedHeaders"].split(";")
    if "x-amz-content-sha256" not in values:
        print("no x-amz-content-sha256 header")
        return 1
    payload_hash = values["x-amz-content-sha256"][0]
    path, _, query = target.partition("?")
    pairs = sorted(urllib.parse.parse_qsl(query, keep_blank_values=True))
    canonical_query = "&".join("%s=%s" % (urllib.parse.quote(k, safe="-_.~"),
                                          urllib.parse.quote(v, safe="-_.~")) for k, v in pairs)
    canonical_headers = "".join("%s:%s\n" % (name, ",".join(" ".join(v.split())
                                                             for v in values[name]))
                                for name in signed)
    canonical = "\n".join([method, path, canonical_query, canonical_headers,
                           ";".join(signed), payload_hash])
    amz_date = values["x-amz-date"][0]
    scope = "/".join(credential[1:])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])

    def sign(key, text):
        return hmac.new(key, text.encode(), hashlib.sha256).digest()

    key = sign(("AWS4" + secret).encode(), date)
    key = sign(key, region)
    key = sign(key, service)
    key = sign(key, "aws4_request")
    expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, fields["Signature"]):
        print("signature mismatch for key %s: got %s, computed %s" %
              (key_id, fields["Signature"], expected))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Windows window under Wine, from the outside: the token becomes a cookie, the Host check
refuses a foreign name, and one job (the report of PORT's cartridge) runs as a child process.
Usage: wine_window.py URL PORT KIND (the kind info --json names)"""
import http.client
import json
import sys
import time
import urllib.parse

url, port, kind = sys.argv[1:4]
parts = urllib.parse.urlsplit(url)
own = parts.netloc


def request(method, path, host=own, headers=None, body=None):
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    connection.request(method, path, body=body, headers=dict(headers or {}, Host=host))
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response, data


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


response, _ = request("GET", "/")
if response.status != 403:
    fail(f"the page without the token: {response.status}")
response, _ = request("GET", f"/?{parts.query}", host="evil.example:%d" % parts.port)
if response.status != 403:
    fail(f"the token under a foreign Host: {response.status}")
response, _ = request("GET", f"/?{parts.query}")
if response.status != 303:
    fail(f"the token: {response.status}")
cookie = response.getheader("Set-Cookie").split(";")[0]
response, page = request("GET", "/", headers={"Cookie": cookie})
if response.status != 200 or b"<title>Quorvel RW</title>" not in page:
    fail(f"the page with the cookie: {response.status}")

posting = {"Cookie": cookie, "Origin": f"http://{own}", "Content-Type": "application/json"}
response, data = request("POST", "/api/jobs", headers=posting,
                         body=json.dumps({"command": "info", "port": port}))
if response.status != 201:
    fail(f"the report was not started: {response.status} {data!r}")
job = json.loads(data)["job"]
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    _, data = request("GET", "/api/state", headers={"Cookie": cookie})
    state = next(j for j in json.loads(data)["jobs"] if j["job"] == job)
    if not state["running"]:
        break
    time.sleep(0.2)
else:
    fail("the report did not end within 120 s")
if state["exit"] != 0 or state["summary"].get("kind") != kind:
    fail(f"the report: {json.dumps(state)}")
print("window: token, Host check and the report of", port, "under Wine")

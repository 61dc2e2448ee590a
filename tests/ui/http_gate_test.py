#!/usr/bin/env python3
"""The window's gate over plain HTTP: every request is refused (403) before routing unless its
Host names the server and, for a POST, its Origin is the page's own; the token is good once and
becomes a SameSite=Strict, HttpOnly cookie; uploads are at most 64 MB (413); no CORS headers."""
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

COMMAND = sys.argv[1:]
LIMIT = 64 * 1024 * 1024


class Window:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvel-ui-gate-")
        os.makedirs(os.path.join(self.dir, "ports"))
        env = dict(os.environ, QUORVEL_PORT_DIR=os.path.join(self.dir, "ports"), HOME=self.dir,
                   TMPDIR=self.dir)
        self.process = subprocess.Popen(COMMAND + ["--no-browser"], stdout=subprocess.PIPE,
                                        env=env, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})", line)
        assert match, line
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.own = f"127.0.0.1:{self.port}"

    def request(self, method, path, host=None, headers=None, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        all_headers = {"Host": host or self.own}
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        response.read()
        connection.close()
        return response

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        shutil.rmtree(self.dir)


class Gate(unittest.TestCase):
    def setUp(self):
        self.window = Window()
        self.addCleanup(self.window.close)

    def session(self):
        response = self.window.request("GET", f"/?token={self.window.token}")
        self.assertEqual(response.status, 303)
        cookie = response.getheader("Set-Cookie")
        return cookie.split(";")[0], cookie

    def test_the_token_is_good_once_and_leaves_the_address(self):
        response = self.window.request("GET", f"/?token={self.window.token}")
        self.assertEqual(response.status, 303)
        self.assertEqual(response.getheader("Location"), "/")
        attributes = [a.strip() for a in response.getheader("Set-Cookie").split(";")]
        self.assertIn("SameSite=Strict", attributes)
        self.assertIn("HttpOnly", attributes)
        again = self.window.request("GET", f"/?token={self.window.token}")
        self.assertEqual(again.status, 403)

    def test_refused_before_routing(self):
        token = f"/?token={self.window.token}"
        wrong = "/?token=" + "0" * 32
        cases = [
            ("no token", "GET", "/", None, {}),
            ("a wrong token", "GET", wrong, None, {}),
            ("the token under a foreign Host", "GET", token, f"evil.example:{self.window.port}", {}),
            ("a page under a foreign Host", "GET", "/app.js", "evil.example", {}),
            ("a file path without the token", "GET", "/api/jobs/1/files/cart.gb", None, {}),
            ("a POST without the token", "POST", "/api/jobs", None,
             {"Origin": f"http://{self.window.own}"}),
        ]
        for name, method, path, host, headers in cases:
            with self.subTest(name):
                self.assertEqual(self.window.request(method, path, host, headers).status, 403)
        # The token survived the foreign Host: it still opens the page.
        self.assertEqual(self.window.request("GET", token).status, 303)

    def test_the_cookie_under_each_host(self):
        cookie, _ = self.session()
        port = self.window.port
        cases = [
            (f"127.0.0.1:{port}", 200),
            (f"localhost:{port}", 200),
            ("127.0.0.1", 403),
            (f"127.0.0.1:{port + 1}", 403),
            (f"rebound.example:{port}", 403),
            (f"localhost.:{port}", 403),
        ]
        for host, status in cases:
            with self.subTest(host):
                response = self.window.request("GET", "/", host, {"Cookie": cookie})
                self.assertEqual(response.status, status)

    def test_a_post_needs_the_pages_own_origin(self):
        cookie, _ = self.session()
        body = json.dumps({"command": "info", "port": "/dev/null"})
        cases = [
            ("no Origin", {}, 403),
            ("a foreign Origin", {"Origin": "http://evil.example"}, 403),
            ("the other name's Origin", {"Origin": f"http://localhost:{self.window.port}"}, 403),
            ("https", {"Origin": f"https://{self.window.own}"}, 403),
            ("the page's own", {"Origin": f"http://{self.window.own}"}, 400),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                headers = dict(headers, Cookie=cookie, **{"Content-Type": "text/plain"})
                response = self.window.request("POST", "/api/jobs", headers=headers, body=body)
                self.assertEqual(response.status, status)

    def test_every_answer_has_the_policy_and_no_cors(self):
        cookie, _ = self.session()
        for path in ["/", "/app.js", "/api/state", "/nothing"]:
            with self.subTest(path):
                response = self.window.request("GET", path, headers={
                    "Cookie": cookie, "Origin": "http://evil.example"})
                policy = response.getheader("Content-Security-Policy")
                self.assertIn("default-src 'none'", policy)
                self.assertIn("script-src 'self'", policy)
                self.assertFalse([h for h, _ in response.getheaders()
                                  if h.lower().startswith("access-control-")])

    def test_uploads_are_at_most_64_mb(self):
        cookie, _ = self.session()
        headers = {"Cookie": cookie, "Origin": f"http://{self.window.own}",
                   "Content-Type": "application/octet-stream"}
        connection = http.client.HTTPConnection("127.0.0.1", self.window.port, timeout=30)
        connection.putrequest("POST", "/api/uploads", skip_host=True)
        connection.putheader("Host", self.window.own)
        for name, value in headers.items():
            connection.putheader(name, value)
        connection.putheader("Content-Length", str(LIMIT + 1))
        connection.endheaders()
        response = connection.getresponse()
        self.assertEqual(response.status, 413)
        connection.close()
        response = self.window.request("POST", "/api/uploads", headers=headers,
                                       body=bytes(LIMIT))
        self.assertEqual(response.status, 201)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

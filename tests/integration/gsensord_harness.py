"""Starts gsensord on loopback for a test and stops it by its PID.

    with Agent(gsensord, ["--http"]) as agent:
        status, headers, body = agent.request("GET", "/redfish/v1/", auth=agent.admin)

Each agent gets a temporary state directory and an accounts file made with
`gsensord account add`: admin (Administrator), operator (Operator) and reader
(ReadOnly), their passwords in agent.passwords. The port is the one gsensord
reports after binding port 0, so parallel tests never collide.
"""
import base64
import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import time

START_TIMEOUT_S = 20
ACCOUNTS = {
    "admin": ("Administrator", "admin-pass-1"),
    "operator": ("Operator", "operator-pass-1"),
    "reader": ("ReadOnly", "reader-pass-1"),
}


class AgentError(Exception):
    pass


class Agent:
    def __init__(self, gsensord, args=(), accounts=ACCOUNTS, tls=False, listen="127.0.0.1:0"):
        self.gsensord = gsensord
        self.args = list(args)
        self.tls = tls
        self.listen = listen
        self.dir = tempfile.mkdtemp(prefix="gsensord-test-")
        self.state = os.path.join(self.dir, "state")
        self.accounts = os.path.join(self.dir, "accounts")
        self.passwords = {name: pw for name, (_, pw) in accounts.items()}
        for name, (role, pw) in accounts.items():
            r = subprocess.run([gsensord, "account", "add", name, "--role", role, "--accounts",
                                self.accounts], input=pw + "\n", capture_output=True, text=True,
                               timeout=30)
            if r.returncode != 0:
                raise AgentError("account add %s: %s" % (name, r.stderr))
        self.proc = None
        self.port = None
        self.log_path = os.path.join(self.dir, "stderr.log")
        self.admin = ("admin", self.passwords.get("admin", ""))
        self.reader = ("reader", self.passwords.get("reader", ""))
        self.operator = ("operator", self.passwords.get("operator", ""))

    def command(self):
        cmd = [self.gsensord, "--listen", self.listen, "--state-dir", self.state, "--accounts",
               self.accounts] + self.args
        if not self.tls:
            cmd.append("--http")
        return cmd

    def start(self):
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(self.command(), stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            m = re.search(r"serving https?://\S+:(\d+)/", self.log_text())
            if m:
                self.port = int(m.group(1))
                return self
            if self.proc.poll() is not None:
                raise AgentError("gsensord exited %d: %s" % (self.proc.returncode, self.log_text()))
            time.sleep(0.05)
        raise AgentError("gsensord did not start: " + self.log_text())

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Stops gsensord; returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
                raise AgentError("gsensord did not stop on signal %d" % sig)
        self.log.close()
        return self.proc.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    @property
    def base_url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)

    @property
    def certificate(self):
        return os.path.join(self.state, "server.crt")

    def connection(self, timeout=30):
        if self.tls:
            ctx = ssl.create_default_context(cafile=self.certificate)
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=ctx)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, auth=None, token=None, body=None, headers=None):
        """(status, headers as a lower-case dict, body parsed as JSON when it is JSON)."""
        h = dict(headers or {})
        if auth is not None:
            h["Authorization"] = "Basic " + base64.b64encode(
                ("%s:%s" % auth).encode()).decode()
        if token is not None:
            h["X-Auth-Token"] = token
        data = body
        if isinstance(body, (dict, list)):
            data = json.dumps(body)
            h.setdefault("Content-Type", "application/json")
        conn = self.connection()
        try:
            conn.request(method, path, body=data, headers=h)
            r = conn.getresponse()
            raw = r.read()
            got = {k.lower(): v for k, v in r.getheaders()}
        finally:
            conn.close()
        parsed = raw
        if got.get("content-type", "").startswith("application/json") and raw:
            parsed = json.loads(raw)
        return r.status, got, parsed

    def login(self, user, password):
        """A session: (token, session URI)."""
        status, headers, body = self.request(
            "POST", "/redfish/v1/SessionService/Sessions",
            body={"UserName": user, "Password": password})
        if status != 201:
            raise AgentError("login %s: %d %s" % (user, status, body))
        return headers["x-auth-token"], headers["location"]

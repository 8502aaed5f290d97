#!/usr/bin/env python3
"""gsensord's HTTP core on loopback: authentication and privileges, sessions,
the Redfish answers to bad requests (and that they change nothing), TLS with
the generated certificate, --http only on loopback, a clean stop on SIGTERM,
the request log without secrets; redfishtool and sushy as the clients.

    gsensord_http.py --gsensord PATH CASE

Exit status: 0 pass, 1 fail, 77 skipped (a client tool missing and CI unset).
"""
import argparse
import json
import os
import shutil
import shlex
import signal
import socket
import ssl
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gsensord_harness import Agent  # noqa: E402

SKIP = 77
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL: " + message)
    return condition


def message_id(body):
    try:
        return body["error"]["@Message.ExtendedInfo"][0]["MessageId"]
    except (KeyError, IndexError, TypeError):
        return None


def expect_error(result, status, mid, what):
    got_status, headers, body = result
    check(got_status == status, "%s: status %d, expected %d (%s)" % (what, got_status, status, body))
    check(message_id(body) == "Base.1.16.0." + mid,
          "%s: message %s, expected %s" % (what, message_id(body), mid))
    check(headers.get("odata-version") == "4.0", what + ": no OData-Version")
    return headers


def session_count(agent):
    status, _, body = agent.request("GET", "/redfish/v1/SessionService/Sessions", auth=agent.admin)
    return body["Members@odata.count"] if status == 200 else -1


def case_authentication(gsensord):
    with Agent(gsensord, ["--lockout-threshold", "3", "--lockout-duration", "300"]) as a:
        root = a.request("GET", "/redfish/v1/")
        check(root[0] == 200 and root[2]["@odata.id"] == "/redfish/v1", "service root open")
        check(a.request("GET", "/redfish")[2] == {"v1": "/redfish/v1/"}, "/redfish")
        h = expect_error(a.request("GET", "/redfish/v1/SessionService"), 401, "NoValidSession",
                         "no credentials")
        check(h.get("www-authenticate", "").startswith("Basic realm="), "WWW-Authenticate")
        expect_error(a.request("GET", "/redfish/v1/SessionService", auth=("admin", "wrong")), 401,
                     "ResourceAtUriUnauthorized", "wrong password")
        expect_error(a.request("GET", "/redfish/v1/SessionService", auth=("nobody", "x")), 401,
                     "ResourceAtUriUnauthorized", "unknown user")
        expect_error(a.request("GET", "/redfish/v1/SessionService", token="0" * 48), 401,
                     "NoValidSession", "unknown token")
        check(a.request("GET", "/redfish/v1/SessionService", auth=a.reader)[0] == 200,
              "reader reads with Basic")
        # Lockout: the third failure locks the account, then the right password is refused.
        for _ in range(2):
            a.request("GET", "/redfish/v1/SessionService", auth=("operator", "wrong"))
        check(a.request("GET", "/redfish/v1/SessionService", auth=a.operator)[0] == 200,
              "two failures do not lock")
        for _ in range(3):
            a.request("GET", "/redfish/v1/SessionService", auth=("operator", "wrong"))
        expect_error(a.request("GET", "/redfish/v1/SessionService", auth=a.operator), 401,
                     "ResourceAtUriUnauthorized", "locked account with the right password")
        expect_error(a.request("POST", "/redfish/v1/SessionService/Sessions",
                               body={"UserName": "operator", "Password": a.passwords["operator"]}),
                     401, "ResourceAtUriUnauthorized", "locked account's session")
        status, _, account = a.request("GET", "/redfish/v1/AccountService/Accounts/operator",
                                       auth=a.admin)
        check(status == 200 and account["Locked"] is True, "AccountService shows the lock")
        check(a.request("GET", "/redfish/v1/SessionService", auth=a.admin)[0] == 200,
              "other accounts unaffected")
        status, _, service = a.request("GET", "/redfish/v1/AccountService", auth=a.reader)
        check(service.get("AccountLockoutThreshold") == 3, "AccountLockoutThreshold")
        # Read-only account service.
        expect_error(a.request("POST", "/redfish/v1/AccountService/Accounts", auth=a.admin,
                               body={"UserName": "x", "Password": "y" * 10, "RoleId": "ReadOnly"}),
                     405, "OperationNotAllowed", "account creation")
        status, _, accounts = a.request("GET", "/redfish/v1/AccountService/Accounts", auth=a.reader)
        check([m["@odata.id"] for m in accounts["Members"]] ==
              ["/redfish/v1/AccountService/Accounts/reader"], "a reader sees its own account only")
        expect_error(a.request("GET", "/redfish/v1/AccountService/Accounts/admin", auth=a.reader),
                     403, "InsufficientPrivilege", "a reader reading another account")
        status, _, role = a.request("GET", "/redfish/v1/AccountService/Roles/Operator",
                                    auth=a.reader)
        check(role.get("AssignedPrivileges") == ["Login", "ConfigureComponents", "ConfigureSelf"],
              "Operator role privileges %s" % role.get("AssignedPrivileges"))


# Writes refused below their privilege, each leaving the resource as it was:
# (method, path, body, the property that must stay, the roles refused, a role allowed).
PRIVILEGE_CASES = [
    ("PATCH", "/redfish/v1/SessionService", {"SessionTimeout": 600}, ["SessionTimeout"],
     ["reader", "operator"], "admin"),
    ("PATCH", "/redfish/v1/Chassis/chassis/EnvironmentMetrics",
     {"PowerLimitWatts": {"SetPoint": 321}}, ["PowerLimitWatts", "SetPoint"], ["reader"],
     "operator"),
    ("PATCH", "/redfish/v1/Systems/system", {"PowerRestorePolicy": "AlwaysOn"},
     ["PowerRestorePolicy"], ["reader"], "operator"),
    ("POST", "/redfish/v1/Managers/bmc/Actions/Manager.Reset", {"ResetType": "ForceRestart"},
     None, ["reader", "operator"], None),
]


def dig(document, path):
    for key in path:
        document = document.get(key) if isinstance(document, dict) else None
    return document


def case_privileges(gsensord):
    with Agent(gsensord) as a:
        for method, path, body, prop, refused, allowed in PRIVILEGE_CASES:
            status, _, before = a.request("GET", path, auth=a.admin)
            for user in refused:
                expect_error(a.request(method, path, auth=(user, a.passwords[user]), body=body),
                             403, "InsufficientPrivilege", "%s %s %s" % (user, method, path))
                if prop is not None:
                    check(dig(a.request("GET", path, auth=a.admin)[2], prop) == dig(before, prop),
                          "%s %s of %s changed it" % (user, method, path))
            if allowed is not None:
                status, _, _ = a.request(method, path, auth=(allowed, a.passwords[allowed]),
                                         body=body)
                check(status in (200, 204), "%s %s %s: %d" % (allowed, method, path, status))
                after = a.request("GET", path, auth=a.admin)[2]
                check(dig(after, prop) == dig(body, prop), "%s %s of %s: %s" %
                      (allowed, method, path, dig(after, prop)))
        for body, mid in [({"SessionTimeout": 5}, "PropertyValueOutOfRange"),
                          ({"SessionTimeout": "x"}, "PropertyValueTypeError"),
                          ({"Bogus": 1}, "PropertyUnknown"),
                          ({"ServiceEnabled": False}, "PropertyNotWritable")]:
            expect_error(a.request("PATCH", "/redfish/v1/SessionService", auth=a.admin, body=body),
                         400, mid, "PATCH %s" % body)
        check(a.request("GET", "/redfish/v1/SessionService", auth=a.admin)[2]["SessionTimeout"]
              == 600, "refused PATCHes left SessionTimeout")
        # ETag: If-None-Match 304, a stale If-Match 412 and nothing changes.
        status, headers, _ = a.request("GET", "/redfish/v1/SessionService", auth=a.admin)
        etag = headers.get("etag", "")
        check(etag.startswith('"'), "strong ETag")
        check(a.request("GET", "/redfish/v1/SessionService", auth=a.admin,
                        headers={"If-None-Match": etag})[0] == 304, "If-None-Match 304")
        expect_error(a.request("PATCH", "/redfish/v1/SessionService", auth=a.admin,
                               body={"SessionTimeout": 700}, headers={"If-Match": '"0"'}),
                     412, "PreconditionFailed", "stale If-Match")
        status, _, body = a.request("PATCH", "/redfish/v1/SessionService", auth=a.admin,
                                    body={"SessionTimeout": 700}, headers={"If-Match": etag})
        check(status == 200 and body["SessionTimeout"] == 700, "matching If-Match")


def case_sessions(gsensord):
    with Agent(gsensord) as a:
        status, headers, body = a.request(
            "POST", "/redfish/v1/SessionService/Sessions",
            body={"UserName": "reader", "Password": a.passwords["reader"]})
        check(status == 201, "session created: %d" % status)
        token, location = headers.get("x-auth-token", ""), headers.get("location", "")
        check(len(token) >= 32, "token")
        check(location.startswith("/redfish/v1/SessionService/Sessions/") and
              body["@odata.id"] == location, "Location and @odata.id")
        check(token not in json.dumps(body), "the token is not in the body")
        check(a.request("GET", "/redfish/v1/SessionService", token=token)[0] == 200,
              "X-Auth-Token works")
        check(a.request("GET", location, token=token)[2]["UserName"] == "reader", "session's user")
        status, _, members = a.request("GET", "/redfish/v1/SessionService/Sessions?$expand=.",
                                       token=token)
        check(members["Members@odata.count"] == 1 and members["Members"][0]["UserName"] == "reader",
              "expanded sessions")
        # A reader cannot end the admin's session; it ends its own.
        admin_token, admin_location = a.login("admin", a.passwords["admin"])
        expect_error(a.request("DELETE", admin_location, token=token), 403,
                     "InsufficientPrivilege", "reader ends the admin's session")
        check(a.request("DELETE", location, token=token)[0] == 204, "DELETE own session")
        h = expect_error(a.request("GET", "/redfish/v1/SessionService", token=token), 401,
                         "NoValidSession", "token after logout")
        check("www-authenticate" not in h, "no Basic challenge for a session")
        expect_error(a.request("GET", location, token=admin_token), 404, "ResourceNotFound",
                     "ended session")
        check(a.request("DELETE", admin_location, token=admin_token)[0] == 204, "admin logout")
        for body, mid in [({"UserName": "reader"}, "PropertyMissing"),
                          ({"UserName": "reader", "Password": 5}, "PropertyValueTypeError"),
                          ({"UserName": "reader", "Password": "x", "Role": "y"}, "PropertyUnknown"),
                          ({"UserName": "reader", "Password": "wrong"},
                           "ResourceAtUriUnauthorized")]:
            status = 401 if mid == "ResourceAtUriUnauthorized" else 400
            expect_error(a.request("POST", "/redfish/v1/SessionService/Sessions", body=body),
                         status, mid, "session POST %s" % body)
        check(session_count(a) == 0, "refused logins made no session")
    with Agent(gsensord, ["--session-timeout", "1"]) as a:
        token, _ = a.login("reader", a.passwords["reader"])
        check(a.request("GET", "/redfish/v1/SessionService", token=token)[0] == 200, "fresh")
        time.sleep(1.3)  # the agent's own clock: no hook into a running process
        expect_error(a.request("GET", "/redfish/v1/SessionService", token=token), 401,
                     "NoValidSession", "expired session")


def raw_exchange(port, data, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return out


def case_bad_requests(gsensord):
    with Agent(gsensord, ["--idle-timeout", "2"]) as a:
        expect_error(a.request("POST", "/redfish/v1/SessionService/Sessions", body='{"UserName": ',
                               headers={"Content-Type": "application/json"}),
                     400, "MalformedJSON", "malformed JSON")
        expect_error(a.request("PATCH", "/redfish/v1/SessionService", auth=a.admin, body="[]",
                               headers={"Content-Type": "application/json"}),
                     400, "UnrecognizedRequestBody", "not an object")
        expect_error(a.request("GET", "/redfish/v1/NoSuchThing", auth=a.reader), 404,
                     "ResourceMissingAtURI", "unknown path")
        h = expect_error(a.request("DELETE", "/redfish/v1/SessionService", auth=a.admin), 405,
                         "OperationNotAllowed", "wrong method")
        check(h.get("allow") == "GET, HEAD, PATCH", "Allow: %s" % h.get("allow"))
        expect_error(a.request("GET", "/redfish/v1/SessionService?$top=1", auth=a.reader), 501,
                     "QueryNotSupportedOnResource", "unsupported query")
        expect_error(a.request("GET", "/redfish/v1/SessionService/Sessions?$filter=x",
                               auth=a.reader), 501, "QueryParameterUnsupported",
                     "unsupported query on a collection")
        # Bodies over the limit: announced, and sent in chunks.
        big = a.request("PATCH", "/redfish/v1/SessionService", auth=a.admin,
                        body="{" + " " * (200 * 1024) + "}",
                        headers={"Content-Type": "application/json"})
        expect_error(big, 413, "PayloadTooLarge", "huge body")
        announced = raw_exchange(a.port, b"POST /redfish/v1/SessionService/Sessions HTTP/1.1\r\n"
                                 b"Host: x\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: 1000000000\r\n\r\n{")
        check(announced.startswith(b"HTTP/1.1 413"), "announced huge body: %r" % announced[:40])
        chunk = b"%x\r\n%s\r\n" % (64 * 1024, b" " * (64 * 1024))
        chunked = raw_exchange(a.port, b"POST /redfish/v1/SessionService/Sessions HTTP/1.1\r\n"
                               b"Host: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk * 3 +
                               b"0\r\n\r\n")
        check(chunked.startswith(b"HTTP/1.1 413"), "chunked huge body: %r" % chunked[:40])
        # Headers over the connection's memory.
        headers = raw_exchange(a.port, b"GET /redfish/v1/ HTTP/1.1\r\nHost: x\r\nX-Big: " +
                               b"a" * (64 * 1024) + b"\r\n\r\n")
        check(headers[:12] in (b"HTTP/1.1 431", b"HTTP/1.1 413") or headers == b"",
              "huge header: %r" % headers[:40])
        check(session_count(a) == 0, "bad requests made no session")
        check(a.request("GET", "/redfish/v1/", auth=a.reader)[0] == 200, "still serving")
        check(a.request("GET", "/redfish/v1/odata")[2]["value"][0]["url"] == "/redfish/v1/",
              "OData service document")
        check(a.request("GET", "/redfish/v1/$metadata")[0] == 200, "$metadata")
        # A client that sends half a request and waits is dropped, not waited for.
        started = time.monotonic()
        slow = raw_exchange(a.port, b"GET /redfish/v1/ HTTP/1.1\r\nHost: x\r\n", timeout=60)
        check(slow == b"" or slow.startswith(b"HTTP/1.1 4"), "slow client answer %r" % slow[:40])
        check(time.monotonic() - started < 10, "slow client dropped")


def case_limits(gsensord):
    import concurrent.futures
    import http.client
    # Requests in parallel on the bounded pool all get their answer. A closed
    # connection counts against the per-address limit (32) until its worker reaps
    # it, which a loaded machine may put off: the burst stays within that limit.
    with Agent(gsensord, ["--threads", "2"]) as a:
        token, _ = a.login("reader", a.passwords["reader"])
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            statuses = list(pool.map(
                lambda _: a.request("GET", "/redfish/v1/SessionService", token=token)[0],
                range(32)))
        check(statuses == [200] * 32, "parallel requests: %s" % sorted(set(statuses)))
    # Connections over the limit are not served while the others stay open.
    with Agent(gsensord, ["--max-connections", "2"]) as a:
        held = [socket.create_connection(("127.0.0.1", a.port)) for _ in range(2)]
        try:
            time.sleep(0.2)
            extra = raw_exchange(a.port, b"GET /redfish/v1/ HTTP/1.1\r\nHost: x\r\n\r\n", timeout=3)
            check(not extra.startswith(b"HTTP/1.1 200"), "a third connection served: %r" % extra[:30])
        finally:
            for s in held:
                s.close()
        time.sleep(0.2)
        check(a.request("GET", "/redfish/v1/")[0] == 200, "served again once they closed")
    # IPv6 loopback is loopback too.
    with Agent(gsensord, listen="[::1]:0") as a:
        conn = http.client.HTTPConnection("::1", a.port, timeout=10)
        conn.request("GET", "/redfish/v1/")
        check(conn.getresponse().status == 200, "served on [::1]")
        conn.close()


def case_tls(gsensord):
    with Agent(gsensord, tls=True) as a:
        key = os.path.join(a.state, "server.key")
        check(stat.S_IMODE(os.stat(key).st_mode) == 0o600, "key file mode")
        check(stat.S_IMODE(os.stat(a.state).st_mode) == 0o700, "state directory mode")
        status, headers, body = a.request("GET", "/redfish/v1/")
        check(status == 200 and body["Id"] == "RootService", "root over TLS")
        check("strict-transport-security" in headers, "HSTS over TLS")
        check(a.request("GET", "/redfish/v1/SessionService", auth=a.admin)[0] == 200, "Basic over TLS")
        # No old protocol, no plain HTTP on the TLS port.
        ctx = ssl.create_default_context(cafile=a.certificate)
        with socket.create_connection(("127.0.0.1", a.port)) as s:
            with ctx.wrap_socket(s, server_hostname="localhost") as t:
                check(t.version() in ("TLSv1.2", "TLSv1.3"), "TLS version %s" % t.version())
        plain = raw_exchange(a.port, b"GET /redfish/v1/ HTTP/1.1\r\nHost: x\r\n\r\n", timeout=5)
        check(not plain.startswith(b"HTTP/1.1 200"), "plain HTTP on the TLS port")
        cert = open(a.certificate).read()
        a.stop()
        # Restarted, it keeps its certificate.
        a.start()
        check(open(a.certificate).read() == cert, "certificate kept across restarts")
        check(a.request("GET", "/redfish/v1/")[0] == 200, "root after restart")
        if shutil.which("curl"):
            r = subprocess.run(["curl", "-sS", "--cacert", a.certificate, "-u",
                                "reader:" + a.passwords["reader"],
                                "https://localhost:%d/redfish/v1/SessionService" % a.port],
                               capture_output=True, text=True, timeout=30)
            check(r.returncode == 0 and '"SessionService"' in r.stdout, "curl: " + r.stderr)


def case_given_certificate(gsensord):
    # The pair one agent made, given to another with --cert/--key.
    with Agent(gsensord, tls=True) as first:
        cert = os.path.join(first.dir, "given.crt")
        key = os.path.join(first.dir, "given.key")
        shutil.copy(first.certificate, cert)
        shutil.copy(os.path.join(first.state, "server.key"), key)
        os.chmod(key, 0o600)
        with Agent(gsensord, ["--cert", cert, "--key", key], tls=True) as second:
            check(not os.path.exists(second.certificate), "no certificate made beside a given one")
            pem = ssl.get_server_certificate(("127.0.0.1", second.port))
            check(ssl.PEM_cert_to_DER_cert(pem) ==
                  ssl.PEM_cert_to_DER_cert(open(cert).read()), "the given certificate is served")
        os.chmod(key, 0o644)
        bad = Agent(gsensord, ["--cert", cert, "--key", key], tls=True)
        try:
            r = subprocess.run(bad.command(), capture_output=True, text=True, timeout=30)
            check(r.returncode != 0 and "private key" in r.stderr,
                  "a key others may read is refused: %d %s" % (r.returncode, r.stderr))
        finally:
            shutil.rmtree(bad.dir, ignore_errors=True)


def case_page(gsensord):
    with Agent(gsensord) as a:
        status, headers, body = a.request("GET", "/")
        check(status == 200 and headers.get("content-type", "").startswith("text/html"),
              "the page at /: %d %s" % (status, headers.get("content-type")))
        csp = headers.get("content-security-policy", "")
        for directive in ("default-src 'none'", "script-src 'self'", "style-src 'self'",
                          "connect-src 'self'", "img-src 'self'", "frame-ancestors 'none'",
                          "base-uri 'none'"):
            check(directive in csp, "CSP has " + directive)
        check(headers.get("x-content-type-options") == "nosniff", "nosniff")
        html = body.decode()
        check(b"<script>" not in body and " style=" not in html and "http://" not in html.lower()
              .replace("http://www.w3.org", ""), "no inline script or style, no outside resource")
        for name, kind in (("app.js", "text/javascript"), ("app.css", "text/css")):
            if ("/" + name) in html or name in html:
                status, headers, _ = a.request("GET", "/" + name)
                check(status == 200 and headers.get("content-type", "").startswith(kind),
                      "%s served as %s" % (name, headers.get("content-type")))
        check(a.request("GET", "/index.html")[2] == body, "/index.html")
        check(a.request("HEAD", "/")[0] == 200, "HEAD /")
        check(a.request("GET", "/no-such-file.js")[0] == 401, "unknown files need a login first")
        check(a.request("GET", "/no-such-file.js", auth=a.reader)[0] == 404, "then 404")


def case_listen_rules(gsensord):
    a = Agent(gsensord, listen="0.0.0.0:0")
    try:
        r = subprocess.run(a.command(), capture_output=True, text=True, timeout=30)
        check(r.returncode == 64 and "loopback" in r.stderr, "--http off loopback: %d %s" %
              (r.returncode, r.stderr))
    finally:
        shutil.rmtree(a.dir, ignore_errors=True)
    for bad in (["--listen", "nowhere"], ["--cert", "/x"], ["--session-timeout", "0"],
                ["--password", "x"], ["--lan-timeout", "99"], ["--lan-timeout", "600001"]):
        r = subprocess.run([gsensord, "--http"] + bad, capture_output=True, text=True, timeout=30)
        check(r.returncode == 64, "%s refused: %d" % (bad, r.returncode))


def case_stop_and_log(gsensord):
    a = Agent(gsensord)
    a.start()
    try:
        token, location = a.login("admin", a.passwords["admin"])
        a.request("GET", "/redfish/v1/SessionService?$top=secret-query-value", token=token)
        a.request("GET", "/redfish/v1/SessionService", auth=("reader", "wrong-password-in-log?"))
        a.request("GET", "/redfish/v1/SessionService", headers={"Authorization": "Bearer " + token})
        a.request("DELETE", location, token=token)
        code = a.stop(signal.SIGTERM)
        check(code == 0, "exit status on SIGTERM: %s" % code)
        log = a.log_text()
        check("stopped" in log, "stop reported")
        for secret in [token, a.passwords["admin"], "wrong-password-in-log", "secret-query-value"]:
            check(secret not in log, "secret in the log: %s" % secret[:6])
        check("127.0.0.1 POST /redfish/v1/SessionService/Sessions 201" in log, "login logged")
        check(" GET /redfish/v1/SessionService?$top 501 " in log and "user=admin" in log,
              "query names only, with the user")
        check(" GET /redfish/v1/SessionService 401 " in log, "refusal logged")
    finally:
        a.stop(signal.SIGKILL)
        shutil.rmtree(a.dir, ignore_errors=True)
    a = Agent(gsensord)
    a.start()
    try:
        check(a.stop(signal.SIGINT) == 0, "exit status on SIGINT")
    finally:
        shutil.rmtree(a.dir, ignore_errors=True)


def case_account_command(gsensord):
    a = Agent(gsensord, accounts={})
    try:
        def account(*args, password=None):
            return subprocess.run([gsensord, "account"] + list(args) + ["--accounts", a.accounts],
                                  input=password, capture_output=True, text=True, timeout=30)
        check(account("add", "ops", "--role", "Operator", password="ops-password\n").returncode == 0,
              "add")
        check(stat.S_IMODE(os.stat(a.accounts).st_mode) == 0o600, "accounts file mode")
        text = open(a.accounts).read()
        check("ops-password" not in text and ":$y$" in text, "yescrypt hash, no password")
        check(account("add", "ops", password="other-password\n").returncode == 64, "duplicate")
        check(account("add", "short", password="short\n").returncode == 64, "short password")
        check(account("add", "bad name", password="long-enough\n").returncode == 64, "bad name")
        check(account("add", "x", "--role", "Root", password="long-enough\n").returncode == 64,
              "bad role")
        check(account("list").stdout == "ops Operator\n", "list")
        a.passwords = {"ops": "ops-password"}
        a.start()
        check(a.request("GET", "/redfish/v1/SessionService", auth=("ops", "ops-password"))[0] == 200,
              "login with the added account")
        check(account("passwd", "ops", password="new-password-2\n").returncode == 0, "passwd")
        time.sleep(0.05)
        check(a.request("GET", "/redfish/v1/SessionService", auth=("ops", "ops-password"))[0] == 401,
              "old password after passwd (file reread)")
        check(a.request("GET", "/redfish/v1/SessionService",
                        auth=("ops", "new-password-2"))[0] == 200, "new password")
        token, _ = a.login("ops", "new-password-2")
        check(account("remove", "ops").returncode == 0, "remove")
        check(account("remove", "ops").returncode == 64, "remove twice")
        check(a.request("GET", "/redfish/v1/SessionService", auth=("ops", "new-password-2"))[0] ==
              401, "removed account")
        check(a.request("GET", "/redfish/v1/SessionService", token=token)[0] == 401,
              "removed account's session")
        os.chmod(a.accounts, 0o644)
        check(account("list").returncode != 0, "readable accounts file refused")
    finally:
        a.stop()
        shutil.rmtree(a.dir, ignore_errors=True)


def tool_missing(name):
    print("%s not installed" % name)
    return 1 if os.environ.get("CI") else SKIP


def case_redfishtool(gsensord):
    if not shutil.which("redfishtool"):
        return tool_missing("redfishtool")
    with Agent(gsensord) as a:
        def rt(*args):
            return subprocess.run(["redfishtool", "-r", "127.0.0.1:%d" % a.port, "-S", "Never",
                                   "-T", "20"] + list(args), capture_output=True, text=True,
                                  timeout=60)
        r = rt("root")
        check(r.returncode == 0 and json.loads(r.stdout).get("Id") == "RootService",
              "redfishtool root: %s %s" % (r.stdout[:200], r.stderr[:200]))
        for auth in ("Basic", "Session"):
            r = rt("-A", auth, "-u", "reader", "-p", a.passwords["reader"], "SessionService")
            check(r.returncode == 0 and json.loads(r.stdout).get("Id") == "SessionService",
                  "redfishtool %s SessionService: %s %s" % (auth, r.stdout[:200], r.stderr[:300]))
        r = rt("-A", "Basic", "-u", "reader", "-p", "wrong", "SessionService")
        check(r.returncode != 0, "redfishtool with a wrong password fails")
        r = rt("-u", "admin", "-p", a.passwords["admin"], "AccountService", "Accounts")
        check(r.returncode == 0 and "admin" in r.stdout, "redfishtool accounts: " + r.stderr[:300])
        check(session_count(a) == 0, "redfishtool's sessions were deleted")
    # The README's redfishtool line as a user types it, against the agent's
    # default HTTPS with its self-signed certificate.
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme) as f:
        lines = [l.strip() for l in f if l.strip().startswith("redfishtool ")]
    if not check(len(lines) == 1, "README: one redfishtool line, found %r" % lines):
        return
    with Agent(gsensord, tls=True) as a:
        argv = shlex.split(lines[0].replace("127.0.0.1:8443", "127.0.0.1:%d" % a.port)
                           .replace("PASSWORD", a.passwords["admin"]))
        r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and json.loads(r.stdout or "{}").get("Members@odata.count") == 1,
              "README's %r: exit %d, %s %s" % (lines[0], r.returncode, r.stdout[:200], r.stderr[:200]))


def case_sushy(gsensord):
    try:
        import sushy  # noqa: F401
        from sushy import auth as sushy_auth
    except ImportError:
        return tool_missing("python3-sushy")
    # requests lets these override a session's own CA file.
    for name in ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        os.environ.pop(name, None)
    with Agent(gsensord, tls=True) as a:
        s = sushy.Sushy(a.base_url + "/redfish/v1/", verify=a.certificate,
                        auth=sushy_auth.SessionAuth("reader", a.passwords["reader"]))
        check(s.redfish_version == "1.17.0", "sushy root: %s" % s.redfish_version)
        service = s.get_session_service()
        check(service.session_timeout == 1800, "sushy SessionService timeout")
        sessions = service.sessions.get_members()
        check(len(sessions) == 1 and sessions[0].username == "reader", "sushy session listed")
        s.close() if hasattr(s, "close") else None
        basic = sushy.Sushy(a.base_url + "/redfish/v1/", verify=a.certificate,
                            auth=sushy_auth.BasicAuth("reader", a.passwords["reader"]))
        check(basic.get_session_service().identity == "SessionService", "sushy Basic")
        try:
            sushy.Sushy(a.base_url + "/redfish/v1/", verify=a.certificate,
                        auth=sushy_auth.SessionAuth("reader", "wrong")).get_session_service()
            check(False, "sushy with a wrong password")
        except sushy.exceptions.SushyError:
            pass


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gsensord", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    rc = CASES[args.case](os.path.abspath(args.gsensord))
    if rc:
        return rc
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

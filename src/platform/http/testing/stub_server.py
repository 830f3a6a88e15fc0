#!/usr/bin/python3
"""Scripted HTTP(S) server on 127.0.0.1 for tests.

Routes come from --config (re-read on every request, so a test may change it between requests):
  {"routes": {"/path": [behaviour, ...], "DELETE /path": [...]}}
A route named "METHOD /path" serves only that method and comes before the plain "/path" route.
The n-th request to a route gets behaviour n (the last one repeats). A behaviour:
  status (200), headers {}, body (text), file (path served whole or by Range when "range" is true),
  drop_after (send only this many body bytes of a full-length answer, then close),
  no_length (no Content-Length; the connection closes after the body), delay_ms,
  template (true: "{query.NAME}" in header values and the body becomes that query value, e.g. to send a
  browser back to an address the request named).
An OAuth stand-in, for browser sign-ins:
  authorize {"code": C}: answers 302 to the query's redirect_uri with ?code=C&state=<the query's state>
    (plus "extra", a text appended as it is) and remembers the query's code_challenge for C;
  pkce_check true: a form with grant_type=authorization_code gets 400 {"error":"invalid_grant"} unless
    base64url(SHA-256(code_verifier)) equals the challenge remembered for its code (S256 only).
Every request is appended to --log as one JSON line {method, path, headers, body, body_b64, parts} (body_b64:
the raw bytes, base64; parts: a multipart/form-data body split into its parts, else null).
Prints "PORT <n>" on stdout once listening (on --port, or on a free port).
"""
import argparse, base64, hashlib, json, os, re, ssl, sys, threading, time, urllib.parse
from urllib.parse import parse_qs, urlsplit
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = None
counts = {}
challenges = {}
lock = threading.Lock()


def form_parts(content_type, body):
    """The parts of a multipart/form-data body, in order: {name, filename, content_type, size, text, head_hex}."""
    if not content_type.startswith("multipart/form-data") or "boundary=" not in content_type:
        return None
    boundary = content_type.split("boundary=", 1)[1].strip().strip('"').encode()
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.lstrip(b"\r\n").partition(b"\r\n\r\n")
        data = data[:-2] if data.endswith(b"\r\n") else data
        part = {"name": None, "filename": None, "content_type": None, "size": len(data),
                "text": data.decode("utf-8", "replace"), "head_hex": data[:64].hex()}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            key, _, value = line.partition(":")
            if key.lower() == "content-type":
                part["content_type"] = value.strip()
            elif key.lower() == "content-disposition":
                for item in value.split(";")[1:]:
                    k, _, v = item.strip().partition("=")
                    if k in ("name", "filename"):
                        part[k] = v.strip('"')
        parts.append(part)
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        with lock:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "header_order": [k.lower() for k in self.headers.keys()],
                                    "body": body.decode("utf-8", "replace"),
                                    "body_b64": base64.b64encode(body).decode("ascii"),
                                    "parts": form_parts(self.headers.get("Content-Type", ""), body)}) + "\n")
            with open(args.config, encoding="utf-8") as f:
                routes = json.load(f).get("routes", {})
            key = self.command + " " + path
            if key not in routes:
                key = path if path in routes else self.path
            seq = routes.get(key)
            count_key = key if key == self.command + " " + path else path
            n = counts.get(count_key, 0)
            counts[count_key] = n + 1
        if not seq:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        b = seq[min(n, len(seq) - 1)]
        if b.get("delay_ms"):
            time.sleep(b["delay_ms"] / 1000.0)
        status = b.get("status", 200)
        headers = dict(b.get("headers", {}))
        if "authorize" in b:
            q = {k: v[-1] for k, v in parse_qs(urlsplit(self.path).query, keep_blank_values=True).items()}
            code = b["authorize"]["code"]
            with lock:
                challenges[code] = (q.get("code_challenge"), q.get("code_challenge_method"))
            status = 302
            headers["Location"] = "%s?code=%s&state=%s%s" % (q.get("redirect_uri", ""), code, q.get("state", ""),
                                                            b["authorize"].get("extra", ""))
        if b.get("pkce_check"):
            form = {k: v[-1] for k, v in parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items()}
            if form.get("grant_type") == "authorization_code":
                with lock:
                    challenge, method = challenges.get(form.get("code"), (None, None))
                digest = hashlib.sha256(form.get("code_verifier", "").encode()).digest()
                made = base64.urlsafe_b64encode(digest).decode().rstrip("=")
                if method != "S256" or challenge != made:
                    b = {"status": 400, "body": json.dumps({"error": "invalid_grant"})}
                    status = 400
        fill = lambda text: text
        if b.get("template"):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
            fill = lambda text: re.sub(r"\{query\.([^}]+)\}", lambda m: (query.get(m.group(1)) or [""])[0], text)
            headers = {k: fill(v) for k, v in headers.items()}
        if "file" in b:
            with open(b["file"], "rb") as f:
                data = f.read()
            rng = self.headers.get("Range")
            if b.get("range") and rng and rng.startswith("bytes="):
                start = int(rng[6:].split("-")[0])
                if start >= len(data):
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % len(data))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, len(data) - 1, len(data))
                data = data[start:]
        else:
            data = fill(b.get("body", "")).encode("utf-8")
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if b.get("no_length"):
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if "drop_after" in b:
            self.wfile.write(data[: b["drop_after"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--config", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--port", type=int, default=0, help="0: a free port")
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

"""moto_server whose DescribeParameters pages honour MaxResults (1 to 50) as Parameter Store's
do. Stock moto answers 10 entries per page whatever is asked, which multiplies the number of
listing requests by five compared with the real service; ssm_read_bench.sh measures with both.

moto's web server (werkzeug's development server) closes the connection after every answer,
so every request of every client pays a new TCP connection, unlike against the real endpoint,
which keeps connections open. With --keep-alive the same moto application is served over
HTTP/1.1 with persistent connections instead, so that a client's connection reuse counts as it
does against Parameter Store.

Usage: moto_paged_server.py [--keep-alive] -H 127.0.0.1 -p PORT   (the arguments of moto_server)
"""
import http.server
import io
import sys
import urllib.parse

from moto.core.responses import ActionResult
from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app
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

# Framing is ours: the answer's own length and connection headers are replaced.
HOP_HEADERS = {"content-length", "connection", "transfer-encoding", "keep-alive"}


def keep_alive_handler(app, host, port):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Head and body are two writes: without this the body waits for a delayed ACK.
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            path, _, query = self.path.partition("?")
            environ = {
                "REQUEST_METHOD": self.command, "SCRIPT_NAME": "",
                "PATH_INFO": urllib.parse.unquote(path, encoding="latin-1"), "QUERY_STRING": query,
                "SERVER_NAME": host, "SERVER_PORT": str(port), "SERVER_PROTOCOL": self.request_version,
                "REMOTE_ADDR": self.client_address[0], "CONTENT_LENGTH": str(length),
                "CONTENT_TYPE": self.headers.get("Content-Type", ""),
                "wsgi.version": (1, 0), "wsgi.url_scheme": "http", "wsgi.input": io.BytesIO(body),
                "wsgi.errors": sys.stderr, "wsgi.multithread": True, "wsgi.multiprocess": False,
                "wsgi.run_once": False,
            }
            for key, value in self.headers.items():
                name = "HTTP_" + key.upper().replace("-", "_")
                if name not in ("HTTP_CONTENT_TYPE", "HTTP_CONTENT_LENGTH"):
                    environ[name] = value
            started = []
            chunks = []

            def start_response(status, headers, exc_info=None):
                started[:] = [status, headers]
                return chunks.append

            result = app(environ, start_response)
            try:
                chunks.extend(result)
            finally:
                if hasattr(result, "close"):
                    result.close()
            payload = b"".join(chunks)
            status, headers = started
            lines = [f"HTTP/1.1 {status}"]
            lines += [f"{k}: {v}" for k, v in headers if k.lower() not in HOP_HEADERS]
            lines.append(f"Content-Length: {len(payload)}")
            # One write per answer: a separate header write would meet Nagle and delayed ACKs.
            head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
            self.wfile.write(head if self.command == "HEAD" else head + payload)

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = serve

    return Handler


def serve_keep_alive(argv):
    host, port = "127.0.0.1", 5000
    rest = list(argv)
    while rest:
        flag = rest.pop(0)
        if flag in ("-H", "--host"):
            host = rest.pop(0)
        elif flag in ("-p", "--port"):
            port = int(rest.pop(0))
        else:
            sys.exit(f"unknown argument with --keep-alive: {flag}")
    app = DomainDispatcherApplication(create_backend_app)
    class Server(http.server.ThreadingHTTPServer):
        # Connections opened together must not wait on a full backlog (five by default).
        request_queue_size = 128
    server = Server((host, port), keep_alive_handler(app, host, port))
    server.daemon_threads = True
    server.serve_forever()


def apply_cloud_patches():
    """The corrections the local Zelko Cloud's installed stacks need (the fixtures' launcher)."""
    import importlib.util
    import os
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "tests", "fixtures", "zelko_cloud", "moto_launch.py")
    spec = importlib.util.spec_from_file_location("zelko_moto_launch", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.apply_patches()


if __name__ == "__main__":
    apply_cloud_patches()
    args = sys.argv[1:]
    if "--keep-alive" in args:
        args.remove("--keep-alive")
        sys.exit(serve_keep_alive(args))
    sys.exit(main(args))

#!/usr/bin/env python3
# A plain static server that honours single byte ranges, as object stores and
# CDNs do, for the one-file map in a real browser: serves FOLDER on a
# loopback port the system picks, prints "PORT PID" once listening, and counts
# the ranged answers it gave in FOLDER/../ranges.txt.
#   range_server.py FOLDER
import http.server
import os
import re
import sys

folder = os.path.abspath(sys.argv[1])
ranges_file = os.path.join(os.path.dirname(folder), "ranges.txt")
ranges = 0


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        global ranges
        wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        path = self.translate_path(self.path)
        if not wanted or not os.path.isfile(path):
            return super().do_GET()
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            first = int(wanted.group(1))
            last = min(int(wanted.group(2) or size - 1), size - 1)
            if first > last:
                self.send_error(416)
                return
            f.seek(first)
            body = f.read(last - first + 1)
        self.send_response(206)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        ranges += 1
        with open(ranges_file, "w") as out:
            out.write(str(ranges))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()

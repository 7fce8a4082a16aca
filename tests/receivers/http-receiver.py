#!/usr/bin/env python3
"""A push service stand-in for the tests: an HTTP server on 127.0.0.1 that
writes each POST it takes to OUT as one line, "Title<TAB>Priority<TAB>body",
and answers 200. The port it got is written to PORTFILE once it listens.

Usage: http-receiver.py OUT PORTFILE
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        line = "\t".join([self.headers.get("Title", ""), self.headers.get("Priority", ""),
                          body.replace("\n", " ")])
        with open(sys.argv[1], "a", encoding="utf-8") as out:
            out.write(line + "\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    tmp = sys.argv[2] + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()

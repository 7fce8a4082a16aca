#!/usr/bin/env python3
"""A mail server stand-in for the tests: takes SMTP on 127.0.0.1 and appends
each message it is given to OUT, followed by a line "." of its own. The port
it got is written to PORTFILE once it listens.

Usage: smtp-sink.py OUT PORTFILE
"""
import os
import socketserver
import sys


class Handler(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write((text + "\r\n").encode())

    def handle(self):
        self.reply("220 sink ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            verb = line.decode("utf-8", "replace").strip().split(" ")[0].upper()
            if verb in ("EHLO", "HELO"):
                self.reply("250 sink")
            elif verb == "DATA":
                self.reply("354 go on")
                lines = []
                while True:
                    data = self.rfile.readline()
                    if not data or data.rstrip(b"\r\n") == b".":
                        break
                    lines.append(data.decode("utf-8", "replace").rstrip("\r\n"))
                with open(sys.argv[1], "a", encoding="utf-8") as out:
                    out.write("\n".join(lines) + "\n.\n")
                self.reply("250 kept")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("250 ok")


def main():
    server = socketserver.TCPServer(("127.0.0.1", 0), Handler)
    tmp = sys.argv[2] + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()

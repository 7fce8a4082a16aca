#!/usr/bin/env python3
"""A small telephone network for tests: two software modems on loopback.

Modem A and modem B are two iaxmodem processes that call each other over
IAX2/UDP on 127.0.0.1. Each one presents a pseudo-terminal that a test (or
Lumido) drives with AT commands. tshark decodes the IAX2 traffic on lo, so a
test can see the number that a call asks for and the DTMF digits it sends.

iaxmodem binds 0.0.0.0 and cannot be told otherwise, so everything runs in a
private network namespace: nothing it sends can leave the machine.

Run as a command, it starts the network and runs a command inside it:

    iaxnet.py COMMAND [ARGS...]

The command finds the network through these environment variables:
IAXNET_DIR (the working folder), IAXNET_A_TTY and IAXNET_B_TTY (the modems'
pseudo-terminals), IAXNET_A_PORT and IAXNET_B_PORT (their UDP ports) and
IAXNET_CAPTURE (tshark's decoded frames, one line each, see Capture). The
exit status is the command's; 77 (skip) when namespaces are not allowed.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

SKIP = 77
_NETNS_MARK = "IAXNET_NETNS"


def log(*parts):
    print("iaxnet:", *parts, file=sys.stderr, flush=True)


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP)


def require_tools():
    missing = [t for t in ("iaxmodem", "tshark", "unshare", "ip", "stdbuf") if not shutil.which(t)]
    if missing:
        # The bootstrap script installs them; a missing one is a broken machine, not a skip.
        print("iaxnet: missing tools: " + " ".join(missing) + " (run scripts/bootstrap)",
              file=sys.stderr)
        sys.exit(2)


def enter_private_network(argv):
    """Re-runs argv in a private network namespace with loopback up.

    Returns at once when this process already runs in one that we made.
    Skips (exit 77) when the machine does not allow network namespaces.
    """
    if os.environ.get(_NETNS_MARK) == "1":
        return
    ways = ([["unshare", "-n"]] if os.geteuid() == 0 else []) + [["unshare", "-r", "-n"]]
    errors = []
    for way in ways:
        probe = subprocess.run(way + ["ip", "link", "set", "lo", "up"], capture_output=True,
                               text=True)
        if probe.returncode == 0:
            env = dict(os.environ, **{_NETNS_MARK: "1"})
            os.execvpe(way[0], way + ["--", sys.executable] + argv, env)
        errors.append(f"{' '.join(way)}: {probe.stderr.strip() or probe.returncode}")
    skip("network namespaces are not allowed here (" + "; ".join(errors) + ")")


def bring_loopback_up():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def _stop_group(proc, grace=5.0):
    """Ends a process started in its own session, and everything it started."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


class Terminal:
    """The host side of a modem's pseudo-terminal: raw bytes, no echo of ours."""

    FINAL = re.compile(rb"\r\n(OK|ERROR|CONNECT[^\r]*|NO CARRIER|NO DIALTONE|NO DIAL TONE|BUSY|"
                       rb"NO ANSWER)\r\n")

    def __init__(self, path, name):
        self.name = name
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.buffer = b""
        self.transcript = []  # (monotonic time, "<" or ">", bytes)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def send(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        self.transcript.append((time.monotonic(), ">", data))
        os.write(self.fd, data)

    def _fill(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except BlockingIOError:
            return False
        if data:
            self.transcript.append((time.monotonic(), "<", data))
            self.buffer += data
        return bool(data)

    def expect(self, pattern, timeout):
        """Waits for pattern (bytes regex) and returns the text up to its end.

        The text up to and including the match is taken from the buffer;
        None when the pattern did not come within timeout seconds.
        """
        rx = re.compile(pattern) if isinstance(pattern, bytes) else pattern
        deadline = time.monotonic() + timeout
        while True:
            m = rx.search(self.buffer)
            if m:
                taken, self.buffer = self.buffer[:m.end()], self.buffer[m.end():]
                return taken
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self._fill(left)

    def drain(self, quiet=0.3):
        """Collects what arrives until the line has been quiet for a while."""
        while self._fill(quiet):
            pass
        taken, self.buffer = self.buffer, b""
        return taken

    def command(self, line, timeout=10.0):
        """Sends an AT command line and returns the reply up to its result code."""
        self.drain(0.05)
        self.send(line + "\r")
        reply = self.expect(self.FINAL, timeout)
        if reply is None:
            raise TimeoutError(f"{self.name}: no result code for {line!r} within {timeout} s; "
                               f"got {self.buffer!r}")
        return reply

    def dump(self):
        t0 = self.transcript[0][0] if self.transcript else 0.0
        return "\n".join(f"  {t - t0:8.3f} {self.name}{d} {data!r}"
                         for t, d, data in self.transcript)


class Tap:
    """A line monitor between a program and a modem.

    It makes a new pseudo-terminal, reachable at `link`, and relays every
    byte between it and the modem's pseudo-terminal unchanged, writing down
    each chunk with its wall-clock time: what the program sent ('>') and what
    the modem answered ('<').
    """

    def __init__(self, modem_tty, link):
        self.modem_tty = modem_tty
        self.link = link
        self.records = []  # (time.time(), ">" or "<", bytes)
        self._hold = None
        self._sent = b""
        self._thread = None
        self._stop = None
        self._fds = []

    def start(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        # Our own slave descriptor stays open, so the program may close and
        # reopen its side without the relay seeing a hang-up.
        self._keep = slave
        os.symlink(os.ttyname(slave), self.link)
        modem = os.open(self.modem_tty, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(modem)
        self._stop = os.pipe()
        self._fds = [master, slave, modem, *self._stop]
        self._master, self._modem = master, modem
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def hold_answer(self, line, release=(b"NMBR=", b"RING"), window=0.3, longest=8.0):
        """Makes the modem answer `line` late, and lets a call's text through
        before that answer: what the modem sends within `window` seconds after
        the program sent `line` (its echo and result) is held back, what comes
        later passes, and the held answer follows once every one of `release`
        has passed, or after `longest` seconds."""
        self._hold = {"line": line.encode() + b"\r", "window": window, "longest": longest,
                      "release": list(release), "passed": b"", "since": None, "held": b""}

    def answer_held_since(self):
        """When the held answer's hold began (the program sent its line), or None."""
        return self._hold["since"] if self._hold else None

    def _relay_from_modem(self, data):
        hold = self._hold
        now = time.time()
        if hold is None or hold["since"] is None or hold.get("done"):
            os.write(self._master, data)
            return
        if now - hold["since"] < hold["window"]:
            hold["held"] += data
            return
        os.write(self._master, data)
        hold["passed"] += data
        if all(p in hold["passed"] for p in hold["release"]):
            self._release()

    def _release(self):
        hold = self._hold
        if hold and hold["since"] is not None and not hold.get("done"):
            hold["done"] = True
            hold["released"] = time.time()
            if hold["held"]:
                self.records.append((time.time(), "<", hold["held"]))
                os.write(self._master, hold["held"])

    def released_at(self):
        """When the held answer went to the program, or None."""
        return self._hold.get("released") if self._hold else None

    def _run(self):
        ways = {self._master: (self._modem, ">"), self._modem: (self._master, "<")}
        while True:
            timeout = None
            hold = self._hold
            if hold and hold["since"] is not None and not hold.get("done"):
                timeout = max(0.0, hold["since"] + hold["longest"] - time.time())
            ready, _, _ = select.select([self._master, self._modem, self._stop[0]], [], [],
                                        timeout)
            if self._stop[0] in ready:
                return
            if not ready:
                self._release()
                continue
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                if not data:
                    continue
                to, direction = ways[fd]
                if direction == "<":
                    held = self._hold and self._hold["since"] is not None and \
                        not self._hold.get("done") and \
                        time.time() - self._hold["since"] < self._hold["window"]
                    if not held:
                        self.records.append((time.time(), direction, data))
                    self._relay_from_modem(data)
                    continue
                self.records.append((time.time(), direction, data))
                os.write(to, data)
                if self._hold and self._hold["since"] is None:
                    self._sent = (self._sent + data)[-256:]
                    if self._sent.endswith(self._hold["line"]):
                        self._hold["since"] = time.time()

    def stop(self):
        if self._thread is None:
            return
        os.write(self._stop[1], b"x")
        self._thread.join()
        self._thread = None
        for fd in self._fds:
            os.close(fd)
        try:
            os.unlink(self.link)
        except FileNotFoundError:
            pass

    def sent_lines(self):
        """The command lines the program sent, each with the time of its CR."""
        lines, current = [], b""
        for t, direction, data in list(self.records):
            if direction != ">":
                continue
            for byte in data:
                if byte == 13:
                    lines.append((t, current.decode("latin-1")))
                    current = b""
                else:
                    current += bytes([byte])
        return lines

    def answered(self, since, until=None):
        """What the modem sent in a span of time."""
        return b"".join(d for t, direction, d in list(self.records)
                        if direction == "<" and t >= since and (until is None or t < until))

    def dump(self):
        return "\n".join(f"  {t:.3f} {d} {data!r}" for t, d, data in list(self.records))


class Modem:
    """One iaxmodem with a generated configuration, in its own process group."""

    def __init__(self, name, folder, port, peer_port, cidname, cidnumber):
        self.name = name
        self.folder = folder
        self.port = port
        self.peer_port = peer_port
        self.config = os.path.join(folder, name)
        self.tty = os.path.join(folder, "tty" + name)
        self.logfile = os.path.join(folder, name + ".log")
        self.cidname = cidname
        self.cidnumber = cidnumber
        self.proc = None

    def write_config(self):
        with open(self.config, "w") as f:
            f.write(f"device {self.tty}\n"
                    "owner root:root\n"
                    "mode 660\n"
                    f"port {self.port}\n"
                    "refresh 0\n"
                    f"server 127.0.0.1:{self.peer_port}\n"
                    f"peername {self.name}\n"
                    f"secret {self.name}\n"
                    f"cidname {self.cidname}\n"
                    f"cidnumber {self.cidnumber}\n"
                    "codec slinear\n")

    def start(self):
        self.write_config()
        # iaxmodem reads its configuration only from /etc/iaxmodem/<name>; a
        # relative name reaches our own file instead.
        name = os.path.relpath(self.config, "/etc/iaxmodem")
        out = open(self.logfile, "w")
        self.proc = subprocess.Popen(["stdbuf", "-oL", "iaxmodem", name], stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        out.close()

    def wait_ready(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"modem {self.name} ended: {self.log_text()}")
            if os.path.exists(self.tty):
                return
            time.sleep(0.05)
        raise RuntimeError(f"modem {self.name} made no pseudo-terminal: {self.log_text()}")

    def stop(self):
        _stop_group(self.proc)

    def log_text(self):
        try:
            with open(self.logfile, errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class Capture:
    """tshark on lo, decoding both modems' ports as IAX2, one line per frame.

    Each line: epoch time | source port | destination port | retransmission
    flag | frame type | IAX subclass | DTMF digit | called number.
    """

    FIELDS = ["frame.time_epoch", "udp.srcport", "udp.dstport", "iax2.retransmission",
              "iax2.type", "iax2.iax.subclass", "iax2.dtmf.subclass", "iax2.iax.called_number"]

    def __init__(self, path, ports):
        self.path = path
        self.ports = ports
        self.proc = None
        self.errfile = path + ".err"

    def start(self, timeout=20.0):
        cmd = ["tshark", "-l", "-n", "-i", "lo", "-f", "udp"]
        for p in self.ports:
            cmd += ["-d", f"udp.port=={p},iax2"]
        # Full frames only, and no voice: what is left is call control and DTMF.
        cmd += ["-Y", "iax2.type && iax2.type != 2", "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"]
        for f in self.FIELDS:
            cmd += ["-e", f]
        out = open(self.path, "w")
        err = open(self.errfile, "w")
        self.proc = subprocess.Popen(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        out.close()
        err.close()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("tshark ended: " + self._err())
            if "Capturing on" in self._err():
                return
            time.sleep(0.05)
        raise RuntimeError("tshark did not start capturing: " + self._err())

    def _err(self):
        with open(self.errfile, errors="replace") as f:
            return f.read()

    def stop(self):
        _stop_group(self.proc)


def read_frames(path):
    """The decoded frames of a capture file as dicts (see Capture)."""
    frames = []
    with open(path, errors="replace") as f:
        for line in f:
            cols = line.rstrip("\n").split("|")
            if len(cols) < 8:
                continue
            t, src, dst, retrans, ftype, sub, digit, called = cols[:8]
            frames.append({"time": float(t), "src": int(src), "dst": int(dst),
                           "retransmission": retrans in ("1", "True"),
                           "type": int(ftype) if ftype else None,
                           "iax": int(sub) if sub else None, "digit": digit, "called": called})
    return frames


# IAX2 frame types and the IAX subclasses that the tests look at.
DTMF = 1
IAX = 6
NEW = 1
HANGUP = 5
REJECT = 6


def calls(frames, src):
    """The calls that the modem on port `src` placed: (time, called number)."""
    return [(f["time"], f["called"]) for f in frames
            if f["src"] == src and f["type"] == IAX and f["iax"] == NEW
            and not f["retransmission"]]


def hangups(frames, src):
    """When the modem on port `src` hung up a call."""
    return [f["time"] for f in frames
            if f["src"] == src and f["type"] == IAX and f["iax"] == HANGUP
            and not f["retransmission"]]


def digits(frames, src):
    """The DTMF digits that the modem on port `src` sent: (time, digit)."""
    return [(f["time"], f["digit"]) for f in frames
            if f["src"] == src and f["type"] == DTMF and not f["retransmission"]]


class Caller:
    """Modem B as the rest of the telephone network: it calls A, it takes
    its line off the hook, and it answers A's calls as the paging service.

    B answers only in fax class 1 (a class 0 answer hangs both modems), and
    shows caller ID so that it can tell which number a call asks for.
    """

    def __init__(self, terminal):
        self.t = terminal

    def prepare(self):
        for line in ("ATZ", "AT+FCLASS=1", "AT+VCID=1"):
            reply = self.t.command(line)
            if not reply.endswith(b"OK\r\n"):
                raise RuntimeError(f"B answered {reply!r} to {line}")

    def call(self, number):
        """Starts a call to A; A rings while it lasts."""
        self.t.drain(0.05)
        self.t.send(f"ATDT{number}\r")

    def end_call(self):
        """Ends B's own call: a key takes B back to command mode, ATH0 hangs up."""
        self.t.send("\r")
        time.sleep(0.5)
        reply = self.t.command("ATH0")
        if not reply.endswith(b"OK\r\n"):
            raise RuntimeError(f"B answered {reply!r} to ATH0")

    def off_hook(self):
        self.t.command("ATH1")

    def on_hook(self):
        self.t.command("ATH0")

    def await_call(self, number, timeout):
        """Waits for a ring from a call that asks for `number`; rings of
        other calls pass by. Returns the caller-ID text, None on time-out."""
        deadline = time.monotonic() + timeout
        wanted = f"NDID={number}\r\n".encode()
        while True:
            text = self.t.expect(rb"RING\r\n", deadline - time.monotonic())
            if text is None:
                return None
            if wanted in text:
                return text

    def answer(self):
        """Answers the ringing call; returns the wall-clock time of the answer."""
        at = time.time()
        self.t.send("ATA\r")
        reply = self.t.expect(self.t.FINAL, 15)
        if reply is None or b"CONNECT" not in reply:
            raise RuntimeError(f"B did not connect: {reply!r} {self.t.buffer!r}")
        return at

    def hang_up_connected(self):
        """Hangs up after a class 1 connection: DLE ETX ends the data, then ATH0."""
        self.t.send(b"\x10\x03")
        self.t.expect(self.t.FINAL, 5)
        self.t.command("ATH0")


def wait_frames(path, predicate, timeout=5.0):
    """The capture's frames once predicate(frames) holds, or when the time is
    up. tshark shows a frame about half a second after it passed."""
    deadline = time.monotonic() + timeout
    while True:
        frames = read_frames(path)
        if predicate(frames) or time.monotonic() >= deadline:
            return frames
        time.sleep(0.1)


class Network:
    """Modems A and B on loopback and the capture; everything stops on close."""

    def __init__(self, folder=None, port_a=4570, port_b=4571):
        self.own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="iaxnet.")
        self.a = Modem("A", self.folder, port_a, port_b, "Lumido", "5550001")
        self.b = Modem("B", self.folder, port_b, port_a, "Caller", "5550002")
        self.capture = Capture(os.path.join(self.folder, "iax2.txt"), [port_a, port_b])

    def start(self):
        try:
            self.capture.start()
            for m in (self.a, self.b):
                m.start()
            for m in (self.a, self.b):
                m.wait_ready()
        except BaseException:
            self.stop()
            raise
        return self

    def env(self):
        return {"IAXNET_DIR": self.folder, "IAXNET_A_TTY": self.a.tty,
                "IAXNET_B_TTY": self.b.tty, "IAXNET_A_PORT": str(self.a.port),
                "IAXNET_B_PORT": str(self.b.port), "IAXNET_CAPTURE": self.capture.path}

    def stop(self):
        for m in (self.a, self.b):
            m.stop()
        # Give tshark a moment to print the last frames before it goes.
        time.sleep(1.0)
        self.capture.stop()

    def remove(self):
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def from_environment():
    """The network that an enclosing iaxnet.py started, for a test run inside it."""
    folder = os.environ["IAXNET_DIR"]
    net = Network(folder, int(os.environ["IAXNET_A_PORT"]), int(os.environ["IAXNET_B_PORT"]))
    return net


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    require_tools()
    enter_private_network(argv)
    bring_loopback_up()
    net = Network()
    child = None

    def on_signal(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        net.start()
        # The command gets a process group of its own, so that whatever it
        # leaves behind ends with it.
        child = subprocess.Popen(argv[1:], env=dict(os.environ, **net.env()),
                                 start_new_session=True)
        return child.wait()
    finally:
        if child is not None:
            if child.poll() is None:
                _stop_group(child)
            else:
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        net.stop()
        if os.environ.get("IAXNET_KEEP"):
            log("kept", net.folder)
        else:
            net.remove()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

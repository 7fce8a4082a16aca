#!/usr/bin/env python3
"""Lumido's headless monitor on a real software modem, end to end.

Runs inside iaxnet.py (two modems on a private loopback) and with-keyring.
Modem A is Lumido's: a line monitor (iaxnet.Tap) between Lumido and A's
pseudo-terminal writes down every byte both ways, and Lumido opens the
monitor's pseudo-terminal as COM1. Modem B is the rest of the telephone
network: it calls A, it takes its line off the hook so that A finds no
dial tone (voice mail waiting), and it answers A's page as the paging
service. tshark tells which number each call asked for and which DTMF
digits went down the line.

Each case is one run of one ring:
    voicemail   no dial tone at the probe: the page, marked, reaches B
    dialtone    a dial tone at the probe: the page, unmarked, reaches B
    callminder  Call Minder Only with a dial tone: no page is sent
    callerid    a dial tone at the probe, with InitString=AT+VCID=1 and
                CallerIdInPage=1: B's number reaches the page
    initcall    as callerid, with InitString=AT+VCID=1|AT+FCLASS=1, and B's
                call comes while Lumido waits for A's answer to AT+FCLASS=1
                (the line monitor holds that answer back until A's RING has
                passed, as a modem that answers late would): the ring starts
                the countdown once the InitString is over, and B's number,
                reported during it, reaches the page
    blocked     as callerid, with B's number named Office in [Names] and
                NeverPage=Office: the cycle runs, no page is dialled
    retry       Retries=1; a dial tone at the probe, then B off the hook
                from the register queries on: the software modem answers the
                page's dial with BUSY 10 to 30 seconds after it, or with
                NO ANSWER 45 seconds after it (seen in one run of five;
                once neither came within 35 seconds) (had B been
                off the hook for longer, before A took its line, A would
                find no dial tone and answer NO DIALTONE at once, as at the
                probe of the voicemail case; either is "not delivered");
                B back on the hook, and the retry at the end of the wait
                reaches B with the same page (its result: CONNECT, B's
                answer, which comes before the hang-up)

After AT+VCID=1 the software modem sends its caller-ID report before the
first RING, without blanks around "=" and with the name first:
DATE=MMDD, TIME=HHMM, NAME=<cidname>, NMBR=<cidnumber>, then lines of its
own (ANID, USER, PASS, CDID, NDID=<the number called>), each line between
CR LF pairs.

Lumido's clock runs ten times faster while it only counts down to the dial
step, and at its real speed from the last seconds of that countdown to the
hang-up, where the modems' own timing (pauses, answering, the dial tone
coming back) has to meet Lumido's estimate. --speed 1 keeps it real
throughout.
"""

import argparse
import glob
import math
import os
import pty
import re
import signal
import subprocess
import sys
import threading
import time
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iaxnet  # noqa: E402

PAGER = "5550100"
CALLER = "5550002"  # modem B's cidnumber (iaxnet.Network)
PREFIX = "ATM1DT"  # the default dial prefix
WAIT3 = ",,,,,"  # the default pause before the page

# The modem's registers as it reports them: S8 (seconds a comma), S11 (no
# value: the reply holds no number) and S6 (seconds of dial-tone wait).
S8, S11, S6 = 5, 0, 1

# The countdown runs at real speed from this many seconds before the dial.
REAL_FROM = 20
# B takes its line off the hook this many seconds before the dial.
OFF_HOOK_AT = 10

KEYS = {" ": "*2", "-": "*3", "U": "*1", "[": "*4", "]": "*5"}


def encode(message):
    """The pager keypad code of a page."""
    out = ""
    for c in message:
        if c.isdigit():
            out += c
        else:
            out += KEYS.get(c, "")
    return (out + "#")[:32]


def estimate(dial):
    """Seconds that Lumido keeps the line for a dial string, from the real registers."""
    tones = sum(1 for c in dial if c.isdigit() or c in "#*ABCDabcd")
    commas = dial.count(",")
    return (commas * S8 * 1000 + tones * S11 + S6 * 1000) // 1000 + 4


class FakeClock:
    """Lumido's clock through libfaketime, its speed changed while it runs.

    libfaketime counts a speed from the start of the process: the faked
    time is start + offset + rate x (now - start). Each change of speed
    comes with the offset that keeps the clock going on from where it is,
    rounded so that it may step ahead by up to a second but never back.
    """

    def __init__(self, folder, rate):
        self.file = os.path.join(folder, "faketime.rc")
        self.start = None
        self.offset = 0
        self.rate = rate
        self._write()

    def started(self):
        """Call right before the process starts."""
        self.start = time.time()

    def set(self, rate):
        if rate == self.rate:
            return
        elapsed = time.time() - self.start
        faked = self.offset + self.rate * elapsed
        self.offset = math.ceil(faked - rate * elapsed)
        self.rate = rate
        self._write()

    def _write(self):
        with open(self.file + ".new", "w") as f:
            f.write(f"{self.offset:+d} x{self.rate}\n")
        os.replace(self.file + ".new", self.file)

    def env(self):
        # The thread-safe build: Lumido reads the clock on several threads.
        libs = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
        if not libs:
            raise RuntimeError("libfaketime is missing (run scripts/bootstrap)")
        return {"LD_PRELOAD": libs[0], "FAKETIME_TIMESTAMP_FILE": self.file,
                "FAKETIME_NO_CACHE": "1"}


class Monitor:
    """lumido --headless with its standard output on a pseudo-terminal, so
    that it also draws the countdown line on every tick.

    events: (wall time, "status", text, stamp) for each status line and
    (wall time, "tick", till dialling, waiting) for each countdown line, in
    the order Lumido wrote them. A status line's time is when its end came
    in, so it is never earlier than what the tap passed on before Lumido
    wrote it (both are read on this process's clock); a countdown line's is
    when its first character came.
    """

    LIVE = re.compile(r"^Till Dialing +(\d*) +Waiting *(\d*)$")
    STATUS = re.compile(r"^(\d\d:\d\d:\d\d) (.*)$")
    LIVE_WIDTH = len("Till Dialing %3s   Waiting %3s" % ("", ""))

    def __init__(self, binary, env, errfile):
        master, slave = pty.openpty()
        self.errfile = errfile
        err = open(errfile, "w")
        self.proc = subprocess.Popen([binary, "--headless"], stdin=subprocess.DEVNULL,
                                     stdout=slave, stderr=err, env=env)
        err.close()
        os.close(slave)
        self.master = master
        self.events = []
        self.raw = b""
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        pending, started = "", None
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                data = b""
            now = time.time()
            if not data:
                break
            self.raw += data
            for ch in data.decode("latin-1"):
                if ch in "\r\n":
                    self._segment(pending, started, now)
                    pending, started = "", None
                    continue
                if started is None:
                    started = now
                pending += ch
                text = pending.replace("\x1b[K", "")
                if text.startswith("Till Dialing") and len(text) == self.LIVE_WIDTH:
                    # A countdown line is complete when it has its full width;
                    # its end comes only with the next redraw.
                    self._segment(pending, started, now)
                    pending, started = "", None
        self._segment(pending, started, time.time())
        with self._changed:
            self._changed.notify_all()

    def _segment(self, text, at, end):
        text = text.replace("\x1b[K", "").strip()
        if not text:
            return
        live = self.LIVE.match(text)
        status = self.STATUS.match(text)
        with self._changed:
            if live:
                self.events.append((at, "tick", live.group(1), live.group(2)))
            elif status:
                self.events.append((end, "status", status.group(2), status.group(1)))
            else:
                self.events.append((at, "other", text, None))
            self._changed.notify_all()

    def wait_for(self, predicate, timeout, later_than=None):
        """The first event for which predicate holds, None on time-out; with
        later_than, the first that Lumido wrote after that event."""
        deadline = time.monotonic() + timeout
        seen = 0
        if later_than is not None:
            with self._changed:
                seen = self.events.index(later_than) + 1
        with self._changed:
            while True:
                for event in self.events[seen:]:
                    if predicate(event):
                        return event
                seen = len(self.events)
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return None
                self._changed.wait(min(left, 0.5))

    def status(self, text, timeout, after=0.0):
        return self.wait_for(lambda e: e[1] == "status" and e[2] == text and e[0] >= after,
                             timeout)

    def stop(self, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self._reader.join(5)

    def stderr(self):
        with open(self.errfile, errors="replace") as f:
            return f.read()


class Run:
    def __init__(self, case, binary, speed):
        self.case = case
        self.speed = speed
        self.net = iaxnet.from_environment()
        self.folder = self.net.folder
        self.failures = []
        self.binary = binary

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def write_settings(self, port_link):
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "lumido")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "lumido.ini"), "w") as f:
            f.write("[Ports]\n"
                    f"COM1={port_link}\n"
                    "\n"
                    "[Tarvox]\n"
                    "CommPort=1\n"
                    f"Number={PAGER}\n"
                    f"CallMinderOnly={1 if self.case == 'callminder' else 0}\n")
            if self.case == "callerid":
                f.write("\n[Lumido]\nInitString=AT+VCID=1\nCallerIdInPage=1\n")
            if self.case == "blocked":
                # B's number by its name, and that name never pages.
                f.write("\n[Lumido]\nInitString=AT+VCID=1\nNeverPage=Office\n"
                        f"\n[Names]\n{CALLER}=Office\n")
            if self.case == "initcall":
                f.write("\n[Lumido]\nInitString=AT+VCID=1|AT+FCLASS=1\nCallerIdInPage=1\n")
            if self.case == "retry":
                f.write(f"Wait3={WAIT3}\n\n[Lumido]\nRetries=1\n")

    def frames_since(self, since, predicate, timeout):
        def recent(frames):
            return [f for f in frames if f["time"] >= since]

        return recent(iaxnet.wait_frames(self.net.capture.path,
                                         lambda frames: predicate(recent(frames)), timeout))

    def sent_since(self, since):
        return [(t, line) for t, line in self.tap.sent_lines() if t >= since]

    def wait_sent(self, predicate, since, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t, line in self.sent_since(since):
                if predicate(line):
                    return t, line
            if self.monitor.proc.poll() is not None:
                return None
            time.sleep(0.1)
        return None

    def run(self):
        # A answers only when a call is in fax class 1 at both ends (see
        # Caller); it keeps the class across Lumido's ATZ.
        a = iaxnet.Terminal(self.net.a.tty, "A")
        a.command("ATZ")
        a.command("AT+FCLASS=1")
        a.close()
        bt = iaxnet.Terminal(self.net.b.tty, "B")
        self.b = iaxnet.Caller(bt)
        self.b.prepare()
        reset_at = time.monotonic()

        self.tap = iaxnet.Tap(self.net.a.tty, os.path.join(self.folder, "COM1")).start()
        self.write_settings(self.tap.link)
        if self.case == "initcall":
            self.tap.hold_answer("AT+FCLASS=1")
            # B's call comes as soon as Lumido's InitString runs: A must take calls by then.
            time.sleep(max(0.0, reset_at + 7 - time.monotonic()))
        # The InitString's bound is counted on Lumido's clock: real until the ring.
        clock = FakeClock(self.folder, 1 if self.case == "initcall" else self.speed)
        env = dict(os.environ, **clock.env())
        clock.started()
        self.monitor = Monitor(self.binary, env, os.path.join(self.folder, "lumido.err"))
        try:
            self.cycle(clock, reset_at)
        except Exception:
            traceback.print_exc()
            self.check(False, "the run went through without an error of its own")
        finally:
            clock.set(1)
            started = time.time()
            code = self.monitor.stop()
            self.check(code == 0, f"lumido ends with status 0 on SIGTERM (got {code})")
            self.check(any(line == "ATZ" for _, line in self.sent_since(started)),
                       "closing resets the modem with ATZ")
            self.tap.stop()
            bt.close()
        return self.report()

    def cycle(self, clock, reset_at):
        m = self.monitor
        opened = m.wait_for(lambda e: e[1] == "status", 20)
        if not self.check(opened is not None, "lumido starts and reports its port"):
            return
        if self.case == "initcall":
            ringing = self.ring_during_init(clock)
            if ringing is None:
                return
        else:
            ringing = self.ring(reset_at)
            if ringing is None:
                return
        self.countdown_and_page(clock, ringing)

    def ring_during_init(self, clock):
        """1. B calls A while Lumido waits for A's answer to its InitString's
        last command; the ring starts the countdown once the InitString is over."""
        m = self.monitor
        deadline = time.monotonic() + 20
        while self.tap.answer_held_since() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        held = self.tap.answer_held_since()
        if not self.check(held is not None, "Lumido sends its InitString's AT+FCLASS=1"):
            return None
        self.b.call("1234")
        ringing = m.status("Ringing Detected, Waiting to Dial", 20, after=held)
        released = self.tap.released_at()
        caller = m.status(f"Call from {CALLER} (Caller)", 10, after=held)
        self.b.end_call()
        clock.set(self.speed)
        self.check(released is not None and b"RING" in self.tap.answered(held, released),
                   "B's RING reaches Lumido while it waits for the answer to AT+FCLASS=1 "
                   f"(held {released and round(released - held, 1)} s)")
        # A sends its report after the first RING, before or with the held answer.
        self.check(released is not None and
                   b"NMBR=" + CALLER.encode() in self.tap.answered(held, released + 0.5) and
                   caller is not None and ringing is not None and caller[0] <= ringing[0],
                   "B's report is read before the countdown starts, with the InitString's answer "
                   "or before it")
        sent = [line for t, line in self.sent_since(held + 0.001)]
        self.check(ringing is not None and released is not None and ringing[0] >= released,
                   "the ring starts the countdown once the InitString is over")
        self.check(caller is not None, "Lumido shows B's number and name")
        self.check(sent == [], f"nothing more is sent before the countdown (sent {sent})")
        return ringing

    def ring(self, reset_at):
        m = self.monitor
        # Calls are refused for a few seconds after a modem was reset.
        time.sleep(max(0.0, reset_at + 7 - time.monotonic()))

        # 1. B calls A; the ring starts Lumido's countdown.
        rang = time.time()
        self.b.call("1234")
        ringing = m.status("Ringing Detected, Waiting to Dial", 15, after=rang)
        # With caller ID the report comes first, and it starts the countdown.
        heard = b"NMBR=" if self.case in ("callerid", "blocked") else b"RING"
        # The tap is Lumido's only way to the modem: what it passed on after
        # the call, and the countdown's start, are all there is to see. No
        # time of one thread is held against the other's.
        # Twice under load the tap's record of it was not yet to be seen when
        # the status line was: give it patience too.
        deadline = time.monotonic() + 10
        while heard not in self.tap.answered(rang) and time.monotonic() < deadline:
            time.sleep(0.05)
        first_heard = next((t for t, d, data in list(self.tap.records)
                            if d == "<" and t >= rang and heard in data), None)
        self.check(ringing is not None and heard in self.tap.answered(rang),
                   "B's call rings A and Lumido starts its countdown (call at "
                   f"{rang:.3f}, {heard!r} at {first_heard}, status at "
                   f"{ringing and ringing[0]})")
        if self.case in ("callerid", "blocked"):
            shown = f"Office ({CALLER}, Caller)" if self.case == "blocked" else f"{CALLER} (Caller)"
            caller = m.status(f"Call from {shown}", 30, after=rang)
            # At once: before the countdown has gone ten ticks on, counted in
            # Lumido's own lines rather than in seconds of a loaded machine.
            early = None
            if caller is not None:
                before = m.events[:m.events.index(caller)]
                early = [e for e in before if e[1] == "tick" and e[2].isdigit() and int(e[2]) < 288]
            self.check(caller is not None and ringing is not None and not early,
                       "Lumido shows B's number and name at once")
        self.b.end_call()
        return ringing

    def countdown_and_page(self, clock, ringing):
        m = self.monitor
        first = m.wait_for(lambda e: e[1] == "tick", 30, later_than=ringing)
        self.check(first is not None and first[2] == "298",
                   f"the countdown starts at 298 (got {first and first[2]})")

        # 2. The countdown, fast until its last seconds.
        late = m.wait_for(lambda e: e[1] == "tick" and e[2].isdigit() and 0 < int(e[2]) <= REAL_FROM,
                          400 / self.speed + 30)
        if not self.check(late is not None, "the countdown reaches its last seconds"):
            return
        clock.set(1)
        if self.case == "voicemail":
            m.wait_for(lambda e: e[1] == "tick" and e[2].isdigit() and 0 < int(e[2]) <= OFF_HOOK_AT,
                       REAL_FROM + 5)
            self.b.off_hook()
        last = m.wait_for(lambda e: e[1] == "tick" and e[2] == "1", REAL_FROM + 5)

        # 3. The dial step: the probe.
        probe = self.wait_sent(lambda line: line == "ATX4DT", last[0] if last else 0, 30)
        if not self.check(probe is not None, "the dial step probes the line with ATX4DT"):
            return
        if self.case == "voicemail":
            # A answers at once; B puts its line back so that A can dial the page.
            deadline = time.monotonic() + 10
            while b"NO DIALTONE" not in self.tap.answered(probe[0]) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.check(b"NO DIALTONE" in self.tap.answered(probe[0]),
                       "with B off the hook A answers the probe with NO DIALTONE")
            self.b.on_hook()

        if self.case == "retry":
            # B takes its line off the hook once the probe is over, before the dial.
            if self.wait_sent(lambda line: line == "ATS8?", probe[0], 30):
                self.b.off_hook()

        # 4. The register queries and the dial.
        dialed = m.status("Number Dialed !", 120, after=probe[0])
        if not self.check(dialed is not None, "the dial step ends with \"Number Dialed !\""):
            return
        self.check_queries(probe[0], dialed[0])
        self.check_probe_released(probe[0], dialed[0])
        dial = [(t, line) for t, line in self.sent_since(probe[0]) if line.startswith(PREFIX)]
        fake_offset = self.fake_offset(dialed)
        headers = self.possible_headers(probe[0] + fake_offset[0], dialed[0] + fake_offset[1],
                                        "[-] " if self.case == "voicemail" else "")
        if self.case in ("callerid", "initcall"):
            headers = {h + " " + CALLER for h in headers}
        pages = {encode(h) for h in headers}
        expected_dials = {PREFIX + PAGER + WAIT3 + p for p in pages}

        if self.case == "retry":
            self.retry(clock, probe, dialed, dial, expected_dials)
            return
        if self.case == "blocked":
            said = m.status(f"Not paged: {CALLER} (Office) is in NeverPage", 5, after=probe[0])
            self.check(said is not None, "Lumido says why B's call pages no one")
        if self.case in ("callminder", "blocked"):
            self.check(dial == [], f"a page held back sends no dial (sent {dial})")
            frames = self.frames_since(probe[0], lambda f: False, 3)
            placed = [n for _, n in iaxnet.calls(frames, self.net.a.port)]
            self.check(PAGER not in placed, f"no call reaches the pager (calls: {placed})")
            dial_string = PREFIX + PAGER + WAIT3 + sorted(pages)[0]
        else:
            if not self.check(len(dial) == 1 and dial[0][1] in expected_dials,
                              f"one dial of the page for the probe's result: {dial}, "
                              f"expected one of {sorted(expected_dials)}"):
                return
            dial_string = dial[0][1]
            print(f"page dialled: {dial_string[len(PREFIX + PAGER + WAIT3):]} "
                  f"(dial string {dial_string})", flush=True)
            self.check_page(dial[0], dial_string)

        # 5. The wait: the hang-up on the right tick.
        e = estimate(dial_string)
        self.check(e == 30, f"the estimate from A's registers is 30 seconds (got {e})")
        hang = self.wait_sent(lambda line: line == "ATH0", dialed[0], e + 20)
        if self.check(hang is not None, "ATH0 goes out in the wait"):
            self.check_hang_up_tick(hang[0], e)
        if self.case == "voicemail":
            # The rest of the wait, fast, back to watching.
            clock.set(self.speed)
            done = m.status("Waiting for calls", 300 / self.speed + 30, after=dialed[0])
            self.check(done is not None, "the wait ends with \"Waiting for calls\"")
            clock.set(1)

    def retry(self, clock, probe, dialed, dial, expected_dials):
        m = self.monitor
        if not self.check(len(dial) == 1 and dial[0][1] in expected_dials,
                          f"one dial of the page: {dial}, expected one of {sorted(expected_dials)}"):
            self.b.on_hook()
            return
        dial_string = dial[0][1]
        # BUSY comes before the hang-up (see main).
        e = estimate(dial_string)
        hang = self.wait_sent(lambda line: line == "ATH0", dialed[0], e + 20)
        self.check(hang is not None, "ATH0 goes out in the first attempt's wait")
        self.b.on_hook()
        answered = self.tap.answered(dial[0][0], hang[0] if hang else None)
        refusals = ("BUSY", "NO ANSWER", "NO DIALTONE")
        refusal = next((r for r in refusals if r.encode() in answered), "nothing")
        self.check(refusal in ("BUSY", "NO ANSWER"), "with B off the hook A answers the page's "
                   f"dial with BUSY or NO ANSWER (got {refusal})")
        # The rest of the wait fast, its last seconds at real speed again.
        clock.set(self.speed)
        late = m.wait_for(lambda e: e[1] == "tick" and e[3].isdigit() and 0 < int(e[3]) <= REAL_FROM,
                          300 / self.speed + 30, later_than=dialed)
        clock.set(1)
        if not self.check(late is not None, "the first wait reaches its last seconds"):
            return
        result = m.status(f"Page result: {refusal} (not delivered)", REAL_FROM + 10,
                          after=dialed[0])
        self.check(result is not None, f"the first attempt's result is {refusal}, not delivered")
        # Said with the result, when the modem answered; the dial itself
        # waits for the end of the wait.
        again = m.status("The page is dialled again at the end of the wait: attempt 2 of 2",
                         REAL_FROM + 10, after=dialed[0])
        if not self.check(again is not None, "the page is dialled again at the end of the wait"):
            return
        # The retry: its own estimate and the same dial string, no probe.
        redial = self.wait_sent(lambda line: line.startswith(PREFIX), late[0], 60)
        if not self.check(redial is not None, "the retry sends a dial"):
            return
        sent = [line for t, line in self.sent_since(late[0]) if t <= redial[0]]
        self.check(sent == ["ATS8?", "ATS11?", "ATS6?", dial_string],
                   f"the retry queries S8, S11, S6 and dials the same string, no probe ({sent})")
        self.check_page(redial, dial_string)
        hang = self.wait_sent(lambda line: line == "ATH0", redial[0], e + 20)
        self.check(hang is not None, "ATH0 goes out in the retry's wait")
        clock.set(self.speed)
        delivered = m.wait_for(lambda ev: ev[1] == "status" and ev[0] > redial[0]
                               and ev[2].startswith("Page result: ")
                               and ev[2].endswith(" (delivered)"), 300 / self.speed + 30)
        self.check(delivered is not None, "the retry's result says delivered "
                   f"({delivered and delivered[2]})")
        done = m.status("Waiting for calls", 300 / self.speed + 30, after=redial[0])
        self.check(done is not None, "after the last attempt the monitor waits for calls")
        clock.set(1)

    def check_queries(self, since, until):
        sent = [line for t, line in self.sent_since(since) if t < until and line.startswith("ATS")]
        self.check(sent == ["ATS8?", "ATS11?", "ATS6?"],
                   f"the estimate queries S8, S11 and S6 in that order (sent {sent})")
        replies = self.tap.answered(since, until)
        for query, value in (("ATS8?", b"005"), ("ATS11?", None), ("ATS6?", b"001")):
            echoed = query.encode() + b"\r\r\n"
            at = replies.find(echoed)
            got = replies[at + len(echoed):at + len(echoed) + 3] if at >= 0 else None
            if value is None:
                self.check(got is not None and not got[:1].isdigit(),
                           f"A answers {query} with no value (got {got!r})")
            else:
                self.check(got == value, f"A answers {query} with {value.decode()} (got {got!r})")

    def check_probe_released(self, since, until):
        """The probe's dial puts the line back with ATH0 before anything
        else; with a dial tone A has called out for no number, and that call
        ends on the network before the next command."""
        sent = [(t, line) for t, line in self.sent_since(since) if t < until]
        lines = [line for _, line in sent]
        if not self.check(lines[:2] == ["ATX4DT", "ATH0"],
                          f"the probe is followed by ATH0 at once (sent {lines[:2]})"):
            return
        if self.case == "voicemail":
            return
        released = sent[1][0]
        # Before the next command: the estimate's first query.
        next_command = sent[2][0] if len(sent) > 2 else until
        frames = self.frames_since(since, lambda f: iaxnet.hangups(f, self.net.a.port), 10)
        placed = [n for _, n in iaxnet.calls(frames, self.net.a.port)]
        ended = [t for t in iaxnet.hangups(frames, self.net.a.port) if t >= released - 0.5]
        self.check(placed[:1] == [""] and ended and ended[0] < next_command,
                   f"the probe's call for no number ends with its ATH0 (calls {placed}, "
                   f"hang-ups {[round(t - released, 1) for t in ended]} s after the ATH0)")

    def check_page(self, dial, dial_string):
        t_dial, _ = dial
        marked = self.case == "voicemail"
        page = dial_string[len(PREFIX + PAGER + WAIT3):]
        self.check(page.startswith("*4*3*5*2") == marked,
                   f"the page {'carries' if marked else 'lacks'} the \"[-] \" marker: {page}")
        # The service picks up the call for the pager and waits for the page.
        rang = self.b.await_call(PAGER, 30)
        if not self.check(rang is not None, "B hears a call for the pager number"):
            return
        answered = self.b.answer()
        frames = self.frames_since(t_dial, lambda f: "#" in [d for _, d in
                                                           iaxnet.digits(f, self.net.a.port)],
                                   S8 * len(WAIT3) + 15)
        self.b.hang_up_connected()
        placed = [n for _, n in iaxnet.calls(frames, self.net.a.port)]
        self.check(placed == [PAGER], f"the one call asks for the pager number (calls: {placed})")
        sent = iaxnet.digits(frames, self.net.a.port)
        digits = "".join(d for _, d in sent)
        self.check(digits == page, f"the DTMF digits are exactly the page: {digits} == {page}")
        if sent:
            pause = sent[0][0] - answered
            # The pauses are the least it waits; a loaded machine may add to them.
            self.check(S8 * len(WAIT3) - 2 < pause < S8 * len(WAIT3) + 15,
                       f"the digits follow the {len(WAIT3)} pauses of {S8} s (after {pause:.1f} s)")
        self.page_done = sent[-1][0] if sent else None

    def check_hang_up_tick(self, t_hang, e):
        """ATH0 belongs to wait tick e + 1: it goes out after the countdown
        line of tick e and before that of tick e + 1, which is drawn only
        once the hang-up exchange is over."""
        # The next tick's line, past any redraw of the one before it.
        self.monitor.wait_for(lambda ev: ev[1] == "tick" and ev[0] > t_hang
                              and ev[3] != str(299 - e), 15)
        ticks = []
        for t, kind, _, w in self.monitor.events:
            # A notice (such as "Hanging up") redraws the live line with the
            # counts it had: only a new count is a tick.
            if kind == "tick" and w.isdigit() and (not ticks or ticks[-1][1] != int(w)):
                ticks.append((t, int(w)))
        before = [w for t, w in ticks if t < t_hang]
        after = [w for t, w in ticks if t > t_hang]
        # Tick n of the wait shows 299 - n.
        shown_before = before[-1] if before else None
        shown_after = after[0] if after else None
        self.check(shown_before == 299 - e and shown_after == 299 - (e + 1),
                   f"the hang-up comes on wait tick {e + 1}: between the lines "
                   f"{299 - e} and {299 - e - 1} (got {shown_before} and {shown_after})")
        done = getattr(self, "page_done", None)
        if done is not None:
            self.check(done < t_hang, "the whole page is dialled before the hang-up "
                       f"({t_hang - done:.1f} s to spare)")

    def fake_offset(self, status_event):
        """Bounds of Lumido's clock minus ours, from a stamped status line."""
        t, _, _, stamp = status_event
        lt = time.localtime(t)
        h, mi, s = (int(x) for x in stamp.split(":"))
        ours = lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec + (t % 1)
        diff = (h * 3600 + mi * 60 + s) - ours
        diff = (diff + 43200) % 86400 - 43200
        # Lumido's stamp is whole seconds, and its line may reach us late on
        # a loaded machine.
        return diff - 0.5, diff + 6

    @staticmethod
    def possible_headers(earliest, latest, marker):
        """The headers of any minute between two times of Lumido's clock."""
        headers = set()
        t = earliest
        while True:
            lt = time.localtime(min(t, latest))
            headers.add(f"{marker}[{lt.tm_hour:02d} {lt.tm_min:02d}]")
            if t >= latest:
                return headers
            t += 30

    def report(self):
        if self.failures:
            print("\nTranscript of Lumido's line (> sent, < answered):\n" + self.tap.dump())
            print("\nLumido's output (countdown lines near the dial and the hang-up):")
            for t, kind, a, b in self.monitor.events:
                near = kind != "tick" or (a.isdigit() and int(a) <= 25) or \
                    (b.isdigit() and int(b) >= 260)
                if near:
                    print(f"  {t:.3f} {kind} {a!r} {b!r}")
            print("\nLumido's errors:\n" + self.monitor.stderr())
            print("\nModem A:\n" + self.net.a.log_text())
            print("\nModem B:\n" + self.net.b.log_text())
            print(f"\n{len(self.failures)} checks failed in case {self.case}")
            return 1
        print(f"\ncase {self.case}: every check passed")
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case",
                        choices=["voicemail", "dialtone", "callminder", "callerid", "initcall",
                                 "retry", "blocked"])
    parser.add_argument("--lumido", required=True)
    parser.add_argument("--speed", type=int, default=10)
    args = parser.parse_args()
    if args.case == "retry":
        # BUSY or NO ANSWER has come from 10 to 45 seconds after the dial: a
        # longer pause before the page keeps the line until it comes.
        global WAIT3
        WAIT3 = ",,,,,,,,,,,,"
    return Run(args.case, args.lumido, args.speed).run()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the end-to-end test relies on in the software modem and its network.

Runs inside iaxnet.py. When one of these fails, the modem or the network
behaves otherwise than Lumido's end-to-end test expects, and that test's
failure says nothing about Lumido.
"""

import os
import sys
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iaxnet  # noqa: E402

PAGER = "5550100"

# A modem refuses calls, and finds no dial tone, for a few seconds after
# either modem hung up or was reset.
SETTLE = 7.0


class ModemFacts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = iaxnet.from_environment()
        cls.a = iaxnet.Terminal(cls.net.a.tty, "A")
        cls.bt = iaxnet.Terminal(cls.net.b.tty, "B")
        cls.b = iaxnet.Caller(cls.bt)
        cls.a.command("ATZ")
        cls.b.prepare()

    @classmethod
    def tearDownClass(cls):
        cls.a.close()
        cls.bt.close()

    def frames_after(self, started, predicate):
        """The frames since `started`, once predicate(those frames) holds."""
        def recent(frames):
            return [f for f in frames if f["time"] >= started]

        return recent(iaxnet.wait_frames(self.net.capture.path,
                                         lambda frames: predicate(recent(frames))))

    def test_1_echo_and_registers(self):
        table = [
            ("ATZ", b"ATZ\r\r\nOK\r\n"),
            ("ATS8?", b"ATS8?\r\r\n005\r\n\r\nOK\r\n"),
            ("ATS6?", b"ATS6?\r\r\n001\r\n\r\nOK\r\n"),
            # No value at all for the tone duration, only the result code.
            ("ATS11?", b"ATS11?\r\r\nOK\r\n"),
        ]
        for line, reply in table:
            with self.subTest(line=line):
                self.assertEqual(self.a.command(line), reply)

    def test_2_a_call_from_b_rings_a_every_five_seconds(self):
        time.sleep(SETTLE)
        self.b.call("1234")
        first = self.a.expect(rb"\r\nRING\r\n", 10)
        t1 = time.monotonic()
        self.assertEqual(first, b"\r\nRING\r\n", "A shows caller ID only after AT+VCID=1")
        self.assertIsNotNone(self.a.expect(rb"\r\nRING\r\n", 8))
        self.assertAlmostEqual(time.monotonic() - t1, 5.0, delta=1.0)
        self.b.end_call()
        self.assertIsNone(self.a.expect(rb"RING", 7), "A still rings after B hung up")

    def test_3_no_dial_tone_while_b_is_off_hook(self):
        time.sleep(SETTLE)
        self.b.off_hook()
        try:
            started = time.time()
            reply = self.a.command("ATX4DT", timeout=3)
        finally:
            self.b.on_hook()
        self.assertEqual(reply, b"ATX4DT\r\r\nNO DIALTONE\r\n")
        frames = self.frames_after(started, lambda f: iaxnet.calls(f, self.net.a.port))
        placed = iaxnet.calls(frames, self.net.a.port)
        self.assertEqual([number for _, number in placed], [""],
                         "the probe is a call that asks for no number")

    def test_4_a_dial_reaches_b_and_sends_the_rest_as_dtmf_after_the_pauses(self):
        time.sleep(SETTLE)
        self.a.command("AT+FCLASS=1")
        started = time.time()
        self.a.send(f"ATDT{PAGER},,*41*2#\r")
        self.assertIsNotNone(self.b.await_call(PAGER, 10), "B heard no call for the pager")
        answered = self.b.answer()
        self.assertIsNotNone(self.a.expect(rb"\r\nCONNECT\r\n", 20))
        self.b.hang_up_connected()
        self.assertIsNotNone(self.a.expect(rb"\r\nNO CARRIER\r\n", 10))

        frames = self.frames_after(
            started, lambda f: "#" in [d for _, d in iaxnet.digits(f, self.net.a.port)])
        placed = iaxnet.calls(frames, self.net.a.port)
        self.assertEqual([number for _, number in placed], [PAGER])
        sent = iaxnet.digits(frames, self.net.a.port)
        self.assertEqual("".join(d for _, d in sent), "*41*2#")
        # Two commas of S8 = 5 seconds each, counted from B's answer; the
        # digits follow one another with no tone time between them.
        # (times of the capture against this process's: the pauses are the
        # least, a loaded machine may add to them).
        self.assertGreater(sent[0][0] - answered, 8.5)
        self.assertLess(sent[0][0] - answered, 25.0)
        self.assertLess(sent[-1][0] - sent[0][0], 2.0)

    def test_5_a_probe_on_a_line_with_dial_tone_leaves_its_call_up(self):
        # A dial with no number calls the far end for no number and waits
        # there; the next command takes the modem back to command mode while
        # the call stays up, and a dial is refused until ATH0.
        time.sleep(SETTLE)
        started = time.time()
        self.a.send("ATX4DT\r")
        self.assertIsNotNone(self.b.await_call("<NONE>", 5), "B heard no call for no number")
        self.assertIsNone(self.a.expect(self.a.FINAL, 3), "the probe ended by itself")
        self.assertEqual(self.a.command("ATS8?"), b"ATS8?\r\r\n005\r\n\r\nOK\r\n")
        self.assertEqual(self.a.command(f"ATDT{PAGER}"), f"ATDT{PAGER}\r\r\nERROR\r\n".encode())
        self.assertEqual(self.a.command("ATH0"), b"ATH0\r\r\nOK\r\n")
        frames = self.frames_after(started, lambda f: iaxnet.hangups(f, self.net.a.port))
        self.assertEqual(len(iaxnet.hangups(frames, self.net.a.port)), 1, "ATH0 ends the call")
        self.assertEqual([n for _, n in iaxnet.calls(frames, self.net.a.port)], [""])


if __name__ == "__main__":
    unittest.main(verbosity=2)

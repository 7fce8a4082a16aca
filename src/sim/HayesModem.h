#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

// The command interpreter of a classic external Hayes modem, on a telephone
// line that it simulates. Bytes from the computer go in through Receive(),
// the modem's answer comes out of TakeOutput(); time only moves when the
// caller says so, so everything here can be tested without waiting.
class CHayesModem {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The caller-ID families: the command that turns caller ID on (mode 1
    // formatted, 2 the message in hex where the family has it) and the
    // report's shape.
    enum class CallerIdFormat {
        // AT+VCID=1: "DATE = MMDD", "TIME = HHMM", "NMBR = ...", "NAME = ..."
        // after the first ring; AT+VCID=2 the message in hex.
        kVcid,
        // AT#CID=1: the same lines without blanks; AT#CID=2 in hex.
        kHashCid,
        // AT%CCID=1: before the first ring, the name before the number,
        // blank lines between.
        kPercentCcid,
        // AT*ID1: "TIME: MM-DD HH:MM", "CALLER NUMBER: ...", "CALLER NAME: ...".
        kStarId,
        // No caller ID: every caller-ID command is refused.
        kNone,
    };
    // "vcid", "cid", "ccid", "id", "none"; false for another name.
    static bool CallerIdFormatNamed(const std::string& name, CallerIdFormat& format);

    // Where firmware differs from one modem to the next. The defaults are
    // the classic answers; Firmware::Strict() is a modem met on real lines
    // (see the option list of lumido-modem-sim).
    struct Firmware {
        // Registers that differ from the factory values, restored by ATZ and AT&F.
        std::map<int, int> registers;
        // Registers whose query gives no value, only the result code. They
        // hold none after a reset either, so they count as 0 where the modem
        // uses them (S11: the tones take no time) until one is set.
        std::vector<int> unreported;
        std::chrono::milliseconds ringInterval{6000};
        // A dial with no number on a line with a dial tone places a call and
        // stays off-hook with no result; commands still run, a dial is
        // refused with ERROR, and only ATH0 or ATZ puts the line back.
        bool numberlessDialCalls = false;
        // How long a dial with no number listens before it answers.
        std::chrono::milliseconds listenTime{300};
        // The answer to ATI (any ATIn).
        std::string identity = "Lumido simulated modem";
        // How caller ID is turned on and in which shape the caller is
        // reported (see CallerIdFormat); the modem refuses the others'
        // commands.
        CallerIdFormat callerIdFormat = CallerIdFormat::kVcid;
        // A distinctive ring's letter or number: "RING A" rather than "RING".
        std::string distinctiveRing;

        static Firmware Classic() { return {}; }
        static Firmware Strict();
    };

    CHayesModem();

    // Takes on a firmware's answers; a reset follows, as after power-up.
    void SetFirmware(const Firmware& firmware);

    // Bytes from the computer, received at `now`.
    void Receive(const std::string& bytes, TimePoint now);
    // Lets time pass up to `now`: rings, the end of a dial, chatter.
    void Advance(TimePoint now);
    // The bytes the modem has sent since the last call.
    std::string TakeOutput();
    // When Advance() next has something to do; TimePoint::max() when nothing.
    TimePoint NextDeadline() const;

    // The simulated line. Without a dial tone (voice mail waiting) a dial
    // with no number answers "NO DIALTONE".
    void SetDialTone(bool present) { m_dialTone = present; }
    bool DialTone() const { return m_dialTone; }
    // How long the modem listens for a dial tone before it answers a dial
    // with no number.
    void SetListenTime(std::chrono::milliseconds time) { m_firmware.listenTime = time; }
    // Rings `count` times, the firmware's ring interval apart (6 seconds
    // unless it says otherwise), the first at `first`.
    void Ring(int count, TimePoint first);
    // The caller's number and name that the modem reports after AT+VCID=1,
    // between the first and the second ring; no report without a number.
    // "P" and "O" stand for a withheld and an out-of-area number.
    void SetCallerId(const std::string& number, const std::string& name);
    // Reports the caller whether or not AT+VCID=1 came, as a modem whose
    // stored profile keeps caller ID on.
    void SetCallerIdAlways(bool on) { m_callerIdAlways = on; }

    // How the far end answers a dial with a number: "" as a pager does (the
    // tones go out and the modem waits for a carrier that never comes, S7
    // seconds), or with one result, `after` the dial began: "BUSY",
    // "NO ANSWER", "NO DIALTONE", "ERROR" (the tones never reach the pager)
    // or "NO CARRIER", "OK", "CONNECT" (after the tones; the modem is back at
    // commands). False for another word.
    bool SetDialResult(const std::string& result,
                       std::chrono::milliseconds after = std::chrono::milliseconds(2000));

    // Fault switches.
    void SetSilent(bool on) { m_silent = on; }    // says nothing at all
    void SetNoEcho(bool on) { m_noEcho = on; }    // never echoes, whatever E says
    void SetGarbage(bool on) { m_garbage = on; }  // every byte it sends is noise
    void SetChatter(bool on, TimePoint now);      // never falls silent
    // Answers late: everything but the echo (results, information, rings,
    // caller ID) goes out `delay` after the modem made it, in order.
    void SetAnswerDelay(std::chrono::milliseconds delay) { m_answerDelay = delay; }

    // Called with each command line (without its CR), each dial string and
    // each page that reached the pager, decoded to text.
    std::function<void(const std::string&)> onCommandLine;
    std::function<void(const std::string&)> onDial;
    std::function<void(const std::string&)> onPage;

    int Register(int number) const;
    bool OffHook() const { return m_state != State::Command || m_offHook || m_callUp; }

    // The page of a dial string: the keys after its last comma, decoded from
    // the pager keypad code ("*4" is "[", "*2" a space, "#" ends the page).
    static std::string DecodePage(const std::string& dialString);

  private:
    enum class State { Command, Listening, Dialling, AwaitingCarrier, Refused };
    enum Result {
        kNone = -1,
        kOk = 0,
        kConnect = 1,
        kRing = 2,
        kNoCarrier = 3,
        kError = 4,
        kNoDialTone = 6,
        kBusy = 7,
        kNoAnswer = 8
    };

    void Reset();
    void ExecuteLine(const std::string& line, TimePoint now);
    bool Dial(const std::string& dialString, TimePoint now);
    void SendResult(Result code);
    void SendInfo(const std::string& text);
    void Send(const std::string& bytes);
    void Echo(char c);
    void ReleaseDelayed(TimePoint now);
    void AbortCall();
    bool CallerIdCommand(char prefix, const std::string& body, std::size_t& pos);
    void SendCallerId();

    // Settings that ATZ and AT&F restore.
    bool m_echo = true;
    bool m_verbose = true;
    bool m_quiet = false;
    int m_resultLevel = 4;
    std::map<int, int> m_registers;
    bool m_offHook = false;
    int m_callerIdMode = 0;  // 0 off, 1 formatted, 2 the message in hex
    // Reports the caller whatever the commands asked for (formatted when
    // they asked for nothing), as the built-in simulated line does.
    bool m_callerIdAlways = false;

    // The line and the call.
    Firmware m_firmware;
    bool m_dialTone = true;
    // A call that a dial with no number left up (Firmware::numberlessDialCalls).
    bool m_callUp = false;
    State m_state = State::Command;
    TimePoint m_stateEnds = TimePoint::max();
    std::string m_dialString;
    Result m_dialResult = kNone;
    std::chrono::milliseconds m_dialResultAfter{2000};

    std::string m_callerNumber;
    std::string m_callerName;
    // When the caller-ID report of the ringing call goes out; max when none.
    TimePoint m_callerIdAt = TimePoint::max();

    int m_ringsLeft = 0;
    int m_ringsOfCall = 0;
    TimePoint m_nextRing = TimePoint::max();

    bool m_silent = false;
    bool m_noEcho = false;
    bool m_garbage = false;
    bool m_chatter = false;
    TimePoint m_lastChatter{};

    std::chrono::milliseconds m_answerDelay{0};
    // Answers made but not out yet (SetAnswerDelay): when each goes out.
    std::vector<std::pair<TimePoint, std::string>> m_delayed;
    TimePoint m_now{};  // the time of the call that is making answers

    std::string m_line;
    std::string m_output;
    std::minstd_rand m_random{12345};
};

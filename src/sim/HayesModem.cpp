/*
 * Simulates a dial-up modem that has no thread or timer of its own: the caller passes in bytes and
 * the current time, and collects the answers. Receive first lets Advance fire whatever is due,
 * then builds a line character by character and hands it to ExecuteLine at the carriage return. A
 * dial only sets m_state and the deadline m_stateEnds; Advance later sends the result, along with
 * rings, caller-ID reports and noise. Answers go through Send into m_output or, when a delay is
 * set, into m_delayed, and TakeOutput empties m_output. NextDeadline tells the caller when Advance
 * next has work to do.
 */
#include "sim/HayesModem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 9600 baud, 10 bits a character.
constexpr int kCharactersPerSecond = 960;
// How often NextDeadline asks for a wake-up while noise is on. At 960 characters a second, one
// step yields 48 of them.
constexpr auto kChatterStep = milliseconds(50);
// The caller-ID report follows the first ring after this pause.
constexpr auto kCallerIdAfterRing = milliseconds(500);
// Further characters are still echoed but not stored, so an overlong line runs with its first 255.
constexpr std::size_t kLongestLine = 255;

// The base that Reset copies before it applies the firmware's own values. A register missing here
// reads as 0 through Register.
const std::map<int, int>& FactoryRegisters() {
    static const std::map<int, int> registers{
        {0, 0},  {1, 0}, {2, 43}, {3, 13},  {4, 10},  {5, 8},   {6, 2},
        {7, 50}, {8, 2}, {9, 6},  {10, 14}, {11, 95}, {12, 50},
    };
    return registers;
}

// The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Dial uses this twice: to decide whether there is a number at all, and to charge sending time for
// each key.
bool IsToneKey(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (Upper(c) >= 'A' && Upper(c) <= 'D');
}

// Reads a decimal number at `pos`; no digit gives 0.
int Number(const std::string& text, std::size_t& pos, bool* any = nullptr) {
    int value = 0;
    bool found = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // The cap keeps a long run of digits from overflowing int, yet stays above the limits the
        // callers test. "S99999999" gives 100000, which is still over 255 and so is refused.
        value = std::min(value * 10 + (text[pos] - '0'), 100000);
        found = true;
        ++pos;
    }
    if (any)
        *any = found;
    return value;
}

}  // namespace

// A profile in which a dial without keys can leave a call up and a modem that listens answers at
// once. Because Reset erases register 11, Dial charges 0 ms a key until a command sets it, while a
// comma costs 5 seconds.
CHayesModem::Firmware CHayesModem::Firmware::Strict() {
    Firmware f;
    f.registers = {{6, 1}, {7, 60}, {8, 5}};
    f.unreported = {11};
    f.ringInterval = seconds(5);
    f.numberlessDialCalls = true;
    f.listenTime = milliseconds(0);
    return f;
}

CHayesModem::CHayesModem() {
    Reset();
}

// The registers are derived from the firmware, so they must be rebuilt; values set by earlier
// commands are lost.
void CHayesModem::SetFirmware(const Firmware& firmware) {
    m_firmware = firmware;
    Reset();
}

// Restores what commands can change. A dial in progress, pending rings, delayed answers and the
// chosen dial result stay as they are.
void CHayesModem::Reset() {
    m_echo = true;
    m_verbose = true;
    m_quiet = false;
    m_resultLevel = 4;
    m_registers = FactoryRegisters();
    // The order counts: firmware values replace the factory ones, and the unreported registers are
    // erased last, so a register named in both lists ends up absent.
    for (const auto& [number, value] : m_firmware.registers)
        m_registers[number] = value;
    for (int number : m_firmware.unreported)
        m_registers.erase(number);
    m_offHook = false;
    m_callUp = false;
    m_callerIdMode = 0;
}

int CHayesModem::Register(int number) const {
    auto it = m_registers.find(number);
    return it == m_registers.end() ? 0 : it->second;
}

// A count of zero or less cancels the rings. m_ringsOfCall keeps the starting count so that
// Advance can recognise the first ring, when both counts are still equal.
void CHayesModem::Ring(int count, TimePoint first) {
    m_ringsLeft = std::max(0, count);
    m_ringsOfCall = m_ringsLeft;
    m_nextRing = m_ringsLeft > 0 ? first : TimePoint::max();
}

// With an empty number Advance makes no report. "P" or "O" in place of the number marks it as
// absent, which changes the parameter type in the hex report.
void CHayesModem::SetCallerId(const std::string& number, const std::string& name) {
    m_callerNumber = number;
    m_callerName = name;
}

// Starting the clock here keeps the next Advance from producing noise for the time before the
// switch.
void CHayesModem::SetChatter(bool on, TimePoint now) {
    m_chatter = on;
    m_lastChatter = now;
}

// Stops at the first entry that is not yet due. If the delay was shortened in between, a later
// answer still waits behind an earlier one, so their order holds.
void CHayesModem::ReleaseDelayed(TimePoint now) {
    std::size_t due = 0;
    while (due < m_delayed.size() && m_delayed[due].first <= now)
        m_output += m_delayed[due++].second;
    m_delayed.erase(m_delayed.begin(), m_delayed.begin() + static_cast<std::ptrdiff_t>(due));
}

std::string CHayesModem::TakeOutput() {
    std::string out;
    out.swap(m_output);
    return out;
}

// The earliest moment at which Advance has something to do, or TimePoint::max() when nothing is
// pending. m_callerIdAt needs no condition because max() stands for "no report planned".
CHayesModem::TimePoint CHayesModem::NextDeadline() const {
    TimePoint next = TimePoint::max();
    if (m_state != State::Command)
        next = std::min(next, m_stateEnds);
    if (m_ringsLeft > 0)
        next = std::min(next, m_nextRing);
    next = std::min(next, m_callerIdAt);
    if (m_chatter)
        next = std::min(next, m_lastChatter + kChatterStep);
    if (!m_delayed.empty())
        next = std::min(next, m_delayed.front().first);
    return next;
}

void CHayesModem::Echo(char c) {
    // The echo comes at once, also from a modem that answers late.
    const std::chrono::milliseconds delay = m_answerDelay;
    // Send queues bytes whenever the delay is positive, so it is zeroed for this one call and then
    // put back. Silence and garbage still apply to the echo.
    m_answerDelay = milliseconds(0);
    Send(std::string(1, c));
    m_answerDelay = delay;
}

// The order of the tests decides: a silent modem drops the bytes, a delayed one queues them, and
// only then is noise considered.
void CHayesModem::Send(const std::string& bytes) {
    if (m_silent)
        return;
    if (m_answerDelay > milliseconds(0)) {
        m_delayed.emplace_back(m_now + m_answerDelay, bytes);
        return;
    }
    if (!m_garbage) {
        m_output += bytes;
        return;
    }
    // Noise on the line: bytes with the high bit set, never a letter.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_output += static_cast<char>(0x80 | (m_random() & 0x7f));
}

// Quiet mode does not hold this text back; it only silences SendResult.
void CHayesModem::SendInfo(const std::string& text) {
    if (m_verbose)
        Send("\r\n" + text + "\r\n");
    else
        Send(text + "\r\n");
}

// The level 0 rule relies on the numeric order of Result. kNone must not get here: it has no entry
// in the table, so at() would throw in verbose mode.
void CHayesModem::SendResult(Result code) {
    if (m_quiet)
        return;
    // The basic result set has no word for a missing dial tone.
    if (m_resultLevel == 0 && code > kError)
        code = kNoCarrier;
    static const std::map<int, const char*> words{
        {kOk, "OK"},
        {kRing, "RING"},
        {kNoCarrier, "NO CARRIER"},
        {kError, "ERROR"},
        {kNoDialTone, "NO DIALTONE"},
        {kConnect, "CONNECT"},
        {kBusy, "BUSY"},
        {kNoAnswer, "NO ANSWER"},
    };
    if (m_verbose)
        Send(std::string("\r\n") + words.at(code) + "\r\n");
    else
        Send(std::to_string(static_cast<int>(code)) + "\r");
}

// The common end of a dial broken off by a key and of a wait for a carrier that ran out.
void CHayesModem::AbortCall() {
    m_state = State::Command;
    m_stateEnds = TimePoint::max();
    m_offHook = false;
    SendResult(kNoCarrier);
}

void CHayesModem::Receive(const std::string& bytes, TimePoint now) {
    // Deadlines come first: a byte that arrives after a dial has run out must be read as command
    // text, not as a key that aborts the dial.
    Advance(now);
    m_now = now;
    for (char c : bytes) {
        if (m_state != State::Command) {
            // Any key aborts a dial; the key itself is used up.
            AbortCall();
            // The state is Command again, so the rest of the same batch is read as commands. A
            // line feed sent right after the carriage return of a dial line counts as such a key
            // and ends that dial.
            continue;
        }
        // Echoing before the line runs puts the echo ahead of the result. "ATE0" is therefore
        // still echoed in full, including its carriage return.
        if (m_echo && !m_noEcho)
            Echo(c);
        // Read anew for each byte, since a command earlier in the same batch may have changed
        // these registers.
        const int cr = Register(3);
        const int bs = Register(5);
        const auto u = static_cast<unsigned char>(c);
        if (u == cr) {
            // The line is copied and cleared before anything runs, so the next command starts
            // empty however this one ends.
            const std::string line = m_line;
            m_line.clear();
            // A bare carriage return gets no answer and no callback.
            if (line.empty())
                continue;
            if (onCommandLine)
                onCommandLine(line);
            ExecuteLine(line, now);
        } else if (u == bs || u == 127) {
            // pop_back on an empty string is undefined, so surplus backspaces are ignored.
            if (!m_line.empty())
                m_line.pop_back();
        } else if (u == static_cast<unsigned char>(Register(4))) {
            // Line feeds after the carriage return are not part of a command.
        } else if (m_line.size() < kLongestLine) {
            m_line += c;
        }
    }
}

// Runs the commands from left to right and sends one result for the whole line. The first bad
// command stops it, but the earlier ones stay in force: "ATE0V0X9" turns off echo and words, then
// reports the error in numeric form.
void CHayesModem::ExecuteLine(const std::string& line, TimePoint now) {
    // The modem looks for the attention prefix; a line without it is ignored.
    std::size_t at = std::string::npos;
    // The first "AT" anywhere counts, so stray characters before it are skipped.
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (Upper(line[i]) == 'A' && Upper(line[i + 1]) == 'T') {
            at = i;
            break;
        }
    }
    if (at == std::string::npos)
        return;
    const std::string body = line.substr(at + 2);
    std::size_t pos = 0;
    while (pos < body.size()) {
        const char c = Upper(body[pos++]);
        bool any = false;
        switch (c) {
            case ' ':
                break;
            case 'E':
            case 'V':
            case 'Q':
            case 'H': {
                // A missing number counts as 0: "ATH" hangs up just as "ATH0" does.
                const int n = Number(body, pos);
                if (n > 1)
                    return SendResult(kError);
                if (c == 'E')
                    m_echo = n == 1;
                else if (c == 'V')
                    m_verbose = n == 1;
                else if (c == 'Q')
                    m_quiet = n == 1;
                else {
                    // While off-hook, Advance sends no rings. Besides a reset, hanging up is what
                    // clears m_callUp and so lets the next dial through.
                    m_offHook = n == 1;
                    if (n == 0)
                        m_callUp = false;
                }
                break;
            }
            case 'X': {
                const int n = Number(body, pos);
                if (n > 4)
                    return SendResult(kError);
                // Two places use the level: SendResult treats 0 specially, and the end of
                // listening reports a missing dial tone only at 2 or 4.
                m_resultLevel = n;
                break;
            }
            case 'L':
            case 'M':
                // Checked for range only; the value has no effect.
                if (Number(body, pos) > 3)
                    return SendResult(kError);
                break;
            case 'I':
                Number(body, pos);
                SendInfo(m_firmware.identity);
                break;
            case 'Z':
                // A reset ends the command line.
                Reset();
                // In "ATZE0" the "E0" never runs. The OK appears in words even after "Q1" or "V0",
                // because the reset has already restored both.
                return SendResult(kOk);
            case '&': {
                // A lone "&" at the end of the line gives '\0' and so an error. Unlike "Z", "&F"
                // lets the line go on: "AT&FE0" ends with echo off.
                const char what = pos < body.size() ? Upper(body[pos++]) : '\0';
                Number(body, pos);
                if (what == 'F')
                    Reset();
                else if (what != 'C' && what != 'D' && what != 'K' && what != 'W')
                    return SendResult(kError);
                break;
            }
            case 'S': {
                // Number gives 0 both for "S0" and for no digit at all; only the flag tells them
                // apart.
                const int n = Number(body, pos, &any);
                if (!any || n > 255)
                    return SendResult(kError);
                if (pos < body.size() && body[pos] == '=') {
                    ++pos;
                    // No digits after "=" store 0.
                    const int v = Number(body, pos);
                    if (v > 255)
                        return SendResult(kError);
                    m_registers[n] = v;
                } else if (pos < body.size() && body[pos] == '?') {
                    ++pos;
                    const auto& hidden = m_firmware.unreported;
                    // An unreported register is not an error: no value is shown and the line
                    // carries on to its OK.
                    if (std::find(hidden.begin(), hidden.end(), n) != hidden.end())
                        break;
                    char digits[8];
                    std::snprintf(digits, sizeof digits, "%03d", Register(n));
                    SendInfo(digits);
                }
                break;
            }
            // Dial takes everything up to the end of the line, so nothing after the number runs as
            // a command. No OK is sent for a dial under way; its result comes from Advance.
            case 'D':
                // A call left up by a dial with no number refuses another.
                if (m_callUp)
                    return SendResult(kError);
                // The rest of the line is the number to dial.
                if (Dial(body.substr(pos), now))
                    return;
                return SendResult(kOk);
            // Answering never makes a connection here, and the rest of the line is dropped.
            case 'A':
                return SendResult(kNoCarrier);
            case '+':
            case '#':
            case '%':
            case '*':
                if (!CallerIdCommand(c, body, pos))
                    return SendResult(kError);
                break;
            default:
                return SendResult(kError);
        }
    }
    SendResult(kOk);
}

// Picks one of four courses: a call nobody answers, listening, refusal or dialling. onDial hears
// the string in each case, even one without keys such as "T".
bool CHayesModem::Dial(const std::string& dialString, TimePoint now) {
    std::string number;
    for (char c : dialString) {
        if (c == ';')
            break;
        number += c;
    }
    m_dialString = number;
    if (onDial)
        onDial(number);
    // "T" and "P" choose tone or pulse dialling; the keys are digits, "*",
    // "#" and A to D.
    const bool keys = std::any_of(number.begin(), number.end(), IsToneKey);
    if (!keys) {
        if (m_firmware.numberlessDialCalls && m_dialTone) {
            // The call goes out for no number and nothing answers it.
            m_callUp = true;
            return true;
        }
        // Off-hook with nothing to dial: the modem listens to the line.
        m_state = State::Listening;
        m_stateEnds = now + m_firmware.listenTime;
        // A modem that does not listen answers before the next byte arrives.
        if (m_firmware.listenTime <= milliseconds(0))
            Advance(now);
        return true;
    }
    // Only commas and keys take time. With the factory registers "T555,,1" costs 4 keys at 95 ms
    // plus 2 commas at 2 s, so 4380 ms.
    milliseconds cost{0};
    for (char c : number) {
        if (c == ',')
            cost += seconds(Register(8));
        else if (IsToneKey(c))
            cost += milliseconds(Register(11));
    }
    // Results such as BUSY come after the set time alone, whatever the number's length, and onPage
    // is not called for them.
    if (m_dialResult != kNone && m_dialResult != kOk && m_dialResult != kNoCarrier &&
        m_dialResult != kConnect) {
        m_state = State::Refused;
        m_stateEnds = now + m_dialResultAfter;
        return true;
    }
    m_state = State::Dialling;
    // A set result cannot arrive before the keys are out: with 4380 ms of keys and a result set
    // for 1000 ms, it comes at 4380 ms.
    m_stateEnds = now + std::max(cost, m_dialResult == kNone ? cost : m_dialResultAfter);
    return true;
}

// The result stays in force for later dials, also across a reset. An unknown word returns false
// and leaves the old choice.
bool CHayesModem::SetDialResult(const std::string& result, milliseconds after) {
    static const std::map<std::string, Result> results{
        {"", kNone},       {"BUSY", kBusy}, {"NO ANSWER", kNoAnswer}, {"NO DIALTONE", kNoDialTone},
        {"ERROR", kError}, {"OK", kOk},     {"CONNECT", kConnect},    {"NO CARRIER", kNoCarrier},
    };
    const auto found = results.find(result);
    if (found == results.end())
        return false;
    m_dialResult = found->second;
    m_dialResultAfter = after;
    return true;
}

void CHayesModem::Advance(TimePoint now) {
    // Must be set before anything is sent, because Send dates delayed answers from m_now.
    m_now = now;
    ReleaseDelayed(now);
    // A loop, so that one late call can pass through several states, such as the end of dialling
    // and the end of the wait for a carrier.
    while (m_state != State::Command && now >= m_stateEnds) {
        const TimePoint at = m_stateEnds;
        switch (m_state) {
            case State::Listening: {
                m_state = State::Command;
                m_stateEnds = TimePoint::max();
                const bool detects = m_resultLevel == 2 || m_resultLevel == 4;
                SendResult(detects && !m_dialTone ? kNoDialTone : kNoCarrier);
                break;
            }
            case State::Refused:
                m_state = State::Command;
                m_stateEnds = TimePoint::max();
                SendResult(m_dialResult);
                break;
            case State::Dialling:
                // The page counts as delivered once the keys are out, before any result is sent.
                if (onPage)
                    onPage(DecodePage(m_dialString));
                if (m_dialResult != kNone) {
                    m_state = State::Command;
                    m_stateEnds = TimePoint::max();
                    SendResult(m_dialResult);
                    break;
                }
                m_state = State::AwaitingCarrier;
                // Counted from when dialling was due to end, not from this call. If it ended at
                // 4.38 s and register 7 holds 50, the wait ends at 54.38 s however late Advance
                // runs.
                m_stateEnds = at + seconds(Register(7));
                break;
            case State::AwaitingCarrier:
                AbortCall();
                break;
            case State::Command:
                break;
        }
    }
    // Cleared first so that the report goes out once. If the line has been taken in the meantime,
    // the report is dropped, not postponed.
    if (now >= m_callerIdAt) {
        m_callerIdAt = TimePoint::max();
        if (m_state == State::Command && !m_offHook && !m_callUp)
            SendCallerId();
    }
    // Makes up for missed rings one by one. A ring that falls while the modem is busy is not sent
    // but still counts, so a call whose first ring was missed gets no report.
    while (m_ringsLeft > 0 && now >= m_nextRing) {
        if (m_state == State::Command && !m_offHook && !m_callUp) {
            const bool first = m_ringsLeft == m_ringsOfCall;
            const bool report =
                first && (m_callerIdMode != 0 || m_callerIdAlways) && !m_callerNumber.empty();
            // Some modems send the report before the first ring of a call;
            // most in the silence after it.
            if (report && m_firmware.callerIdFormat == CallerIdFormat::kPercentCcid)
                SendCallerId();
            // The distinctive text exists only in words; SendResult covers the numeric and quiet
            // cases.
            if (!m_verbose || m_firmware.distinctiveRing.empty() || m_quiet)
                SendResult(kRing);
            else
                Send("\r\nRING " + m_firmware.distinctiveRing + "\r\n");
            if (report && m_firmware.callerIdFormat != CallerIdFormat::kPercentCcid)
                m_callerIdAt = m_nextRing + kCallerIdAfterRing;
        }
        --m_ringsLeft;
        m_nextRing = m_ringsLeft > 0 ? m_nextRing + m_firmware.ringInterval : TimePoint::max();
    }
    if (m_chatter && now > m_lastChatter) {
        const auto ms = std::chrono::duration_cast<milliseconds>(now - m_lastChatter).count();
        // Limits the burst after a long gap: about 4.3 seconds of noise already reach 4096
        // characters, and the rest is dropped.
        const auto count =
            static_cast<std::size_t>(std::min<int64_t>(ms * kCharactersPerSecond / 1000, 4096));
        // At 1 ms the division gives 0 characters. m_lastChatter then stays put, so short steps
        // add up instead of being lost.
        if (count > 0) {
            // Line noise: digits and punctuation, never a letter.
            static const char noise[] = "0123456789.:;,+=%&";
            std::string bytes;
            for (std::size_t i = 0; i < count; ++i)
                bytes += noise[m_random() % (sizeof noise - 1)];
            Send(bytes);
            m_lastChatter = now;
        }
    }
}

// An unknown name returns false and leaves `format` untouched.
bool CHayesModem::CallerIdFormatNamed(const std::string& name, CallerIdFormat& format) {
    static const std::map<std::string, CallerIdFormat> formats{
        {"vcid", CallerIdFormat::kVcid},        {"cid", CallerIdFormat::kHashCid},
        {"ccid", CallerIdFormat::kPercentCcid}, {"id", CallerIdFormat::kStarId},
        {"none", CallerIdFormat::kNone},
    };
    const auto found = formats.find(name);
    if (found == formats.end())
        return false;
    format = found->second;
    return true;
}

// The family's own command turns caller ID on: "+VCID=n", "#CID=n",
// "%CCID=n" (n: 0 off, 1 formatted, 2 in hex where the family has it) or
// "*IDn" (0 or 1); "?" after the name reports the mode, "=?" lists the modes.
bool CHayesModem::CallerIdCommand(char prefix, const std::string& body, std::size_t& pos) {
    struct Family {
        CallerIdFormat format;
        char prefix;
        const char* name;
        int highest;
        const char* modes;
    };
    static const Family families[] = {
        {CallerIdFormat::kVcid, '+', "VCID", 2, "(0-2)"},
        {CallerIdFormat::kHashCid, '#', "CID", 2, "0,1,2"},
        {CallerIdFormat::kPercentCcid, '%', "CCID", 1, "(0,1)"},
        {CallerIdFormat::kStarId, '*', "ID", 1, "(0,1)"},
    };
    std::string name;
    // Stops at the first character that is not a letter, so "*ID1" gives the name "ID" and leaves
    // the "1" to be read as the mode.
    while (pos < body.size() && std::isalpha(static_cast<unsigned char>(body[pos])))
        name += Upper(body[pos++]);
    const Family* family = nullptr;
    for (const Family& f : families) {
        // The command must belong to the firmware's own family; another family's command is an
        // error. kNone has no row, so it accepts none of them.
        if (f.format == m_firmware.callerIdFormat && f.prefix == prefix && name == f.name)
            family = &f;
    }
    if (!family)
        return false;
    const bool star = prefix == '*';
    // The star family has no "=" form, so "*ID=?" falls through and fails for want of a digit.
    if (!star && body.compare(pos, 2, "=?") == 0) {
        pos += 2;
        SendInfo(family->modes);
        return true;
    }
    if (pos < body.size() && body[pos] == '?') {
        ++pos;
        SendInfo(std::to_string(m_callerIdMode));
        return true;
    }
    if (!star) {
        if (pos >= body.size() || body[pos] != '=')
            return false;
        ++pos;
    }
    bool any = false;
    const int mode = Number(body, pos, &any);
    // The old mode survives a refusal: "%CCID=2" exceeds that family's highest mode, 1, and
    // changes nothing.
    if (!any || mode > family->highest)
        return false;
    m_callerIdMode = mode;
    return true;
}

namespace {

// Without the cast a byte such as 0x80 could be sign-extended and print as more than two digits.
std::string Hex(const std::string& bytes) {
    std::string hex;
    char pair[4];
    for (const char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

// A parameter of a multiple data message: its type, length and value.
std::string Parameter(int type, const std::string& value) {
    return std::string(1, static_cast<char>(type)) +
           std::string(1, static_cast<char>(value.size())) + value;
}

}  // namespace

// The date and time come from the system clock, not from the TimePoint that drives the rest.
// Advance has already checked that there is a number and that reports are wanted.
void CHayesModem::SendCallerId() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%02d%02d", local.tm_mon + 1, local.tm_mday);
    std::snprintf(time, sizeof time, "%02d%02d", local.tm_hour, local.tm_min);
    const std::string& number = m_callerNumber;
    const std::string& name = m_callerName;
    const bool absent = number == "P" || number == "O";
    std::string report;
    if (m_callerIdMode == 2) {
        // The message as the exchange sent it: date and time, the number or
        // why it is absent, the name; the checksum makes the sum 0.
        std::string body = Parameter(1, std::string(date) + time) +
                           Parameter(absent ? 4 : 2, number.substr(0, 20));
        if (!name.empty())
            body += Parameter(name == "P" || name == "O" ? 8 : 7, name.substr(0, 15));
        // The length has to fit in one byte. With the number cut to 20 and the name to 15
        // characters, the body is at most 10 + 22 + 17 = 49 bytes.
        std::string message =
            std::string(1, '\x80') + std::string(1, static_cast<char>(body.size())) + body;
        unsigned sum = 0;
        for (const char c : message)
            sum += static_cast<unsigned char>(c);
        // If the bytes add up to 560, the remainder is 48 and the checksum 208, which brings the
        // sum to 768, a multiple of 256. The outer remainder turns 256 into 0 when the sum is
        // already a multiple.
        message += static_cast<char>((256 - sum % 256) % 256);
        report = "\r\n" + Hex(message) + "\r\n";
    } else {
        switch (m_firmware.callerIdFormat) {
            case CallerIdFormat::kHashCid:
                report = std::string("\r\nDATE=") + date + "\r\nTIME=" + time +
                         "\r\nNMBR=" + number + "\r\n";
                if (!name.empty())
                    report += "NAME=" + name + "\r\n";
                break;
            case CallerIdFormat::kPercentCcid:
                report = std::string("\r\nDATE=") + date + "\r\n\r\nTIME=" + time + "\r\n\r\n";
                if (!name.empty())
                    report += "NAME=" + name + "\r\n\r\n";
                report += "NMBR=" + number + "\r\n";
                break;
            case CallerIdFormat::kStarId: {
                // Split to insert the separators: "0314" becomes "03-14" and "0907" becomes
                // "09:07".
                const std::string d(date), t(time);
                report = "\r\nTIME: " + d.substr(0, 2) + "-" + d.substr(2) + " " + t.substr(0, 2) +
                         ":" + t.substr(2) + "\r\nCALLER NUMBER: " + number + "\r\n";
                if (!name.empty())
                    report += "CALLER NAME: " + name + "\r\n";
                break;
            }
            case CallerIdFormat::kVcid:
            case CallerIdFormat::kNone:
                report = std::string("\r\nDATE = ") + date + "\r\nTIME = " + time +
                         "\r\nNMBR = " + number + "\r\n";
                if (!name.empty())
                    report += "NAME = " + name + "\r\n";
                break;
        }
    }
    Send(report + "\r\n");
}

// Takes the keys after the last comma, or the whole string if there is none, and turns them into
// the pager's text. "T555,,12*34#9" gives "12*34#9" and then "12-4": "*3" stands for "-", and "#"
// ends the message.
std::string CHayesModem::DecodePage(const std::string& dialString) {
    const std::size_t comma = dialString.rfind(',');
    const std::string keys = comma == std::string::npos ? dialString : dialString.substr(comma + 1);
    static const std::map<char, char> starCodes{
        {'1', 'U'}, {'2', ' '}, {'3', '-'}, {'4', '['}, {'5', ']'},
    };
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const char c = keys[i];
        if (c == '#')
            break;
        // A star that is last, or whose next key has no code, stays a plain "*": "*9" remains
        // "*9".
        if (c == '*' && i + 1 < keys.size()) {
            auto code = starCodes.find(keys[i + 1]);
            if (code != starCodes.end()) {
                text += code->second;
                // Skips the code's digit, which would otherwise appear in the text as well.
                ++i;
                continue;
            }
        }
        if ((c >= '0' && c <= '9') || c == '*')
            text += c;
    }
    return text;
}

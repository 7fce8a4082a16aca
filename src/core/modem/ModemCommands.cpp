#include "modem/ModemCommands.h"

#include <algorithm>

#include "modem/CommControl.h"
#include "modem/Replies.h"

namespace {

// A reply longer than this is no answer to a command: the port talks without
// end, and the reading stops.
constexpr std::size_t kMaxReply = 64 * 1024;
// A result line that ends in a CR may still get its LF (which must not be
// left for the line to take as a ring), and after ATV0 a result is its
// digits and a CR while information ends with CR LF: a LF comes within a
// character's time, so this long without one settles the line.
constexpr int kLineEndMs = 200;

}  // namespace

bool CommandAnswer::Ok() const {
    return replies::VerboseResult(result) == "OK";
}

bool CommandAnswer::Error() const {
    return replies::VerboseResult(result) == "ERROR";
}

// One read takes every character that waits (InputLen 0); a port that
// keeps talking is read again on the next turn of the caller's loop.
std::string CModemCommands::TakeWaiting() {
    return m_comm->InBufferCount() != 0 ? m_comm->Input() : std::string();
}

int64_t CModemCommands::Tick() {
    const int reading = m_clock.Seconds();
    // Readings are taken at least once a second while a command runs, and
    // the commands follow each other, so a step back is the minute's turn.
    if (m_lastReading >= 0)
        m_seconds += (reading - m_lastReading + 60) % 60;
    m_lastReading = reading;
    return m_seconds;
}

std::vector<std::string> CModemCommands::Unanswered() const {
    std::vector<std::string> commands;
    for (const Owed& owed : m_owed)
        commands.push_back(owed.command);
    return commands;
}

void CModemCommands::PayOwed(const std::vector<std::string>& results, std::size_t count) {
    for (std::size_t i = 0; i < count && i < results.size(); ++i) {
        const auto owed =
            std::find_if(m_owed.begin(), m_owed.end(), [](const Owed& o) { return !o.givenUp; });
        if (owed == m_owed.end())
            return;
        const int seconds = static_cast<int>(Tick() - owed->sentAt);
        m_slowest = std::max(m_slowest, seconds);
        m_late.push_back({owed->number, owed->command, results[i], seconds});
        m_owed.erase(owed);
    }
}

CommandAnswer CModemCommands::Ask(const std::string& command) {
    CommandAnswer answer = Exchange(command);
    // Asked once the exchange is over: its end takes the line as it is.
    if (m_comm && m_comm->RingLineRoseInExchange())
        m_rang = true;
    return answer;
}

CommandAnswer CModemCommands::Exchange(const std::string& command) {
    CommandAnswer answer;
    if (!m_comm)
        return answer;
    CExchangeScope exchange(m_comm);
    // What came before the command is not its answer: the late results of
    // earlier commands, or a ring.
    {
        const std::string before = TakeWaiting();
        if (replies::HoldsRing(before))
            m_rang = true;
        const replies::CommandReply earlier = replies::ReadCommandReply(before, "", true);
        PayOwed(earlier.results, earlier.results.size());
    }
    if (m_comm->StepEnds())
        return answer;
    m_comm->SetOutput(command + '\r');
    const std::size_t number = ++m_asked;
    const int64_t sent = Tick();
    // The results of earlier commands still to come arrive ahead of this one's.
    const auto ahead = static_cast<std::size_t>(
        std::count_if(m_owed.begin(), m_owed.end(), [](const Owed& o) { return !o.givenUp; }));

    replies::CommandReply reply;
    bool waitedLonger = false;
    for (;;) {
        answer.text += TakeWaiting();
        reply = replies::ReadCommandReply(answer.text, command);
        if (reply.undecided) {
            m_comm->WaitForInput(kLineEndMs);
            if (m_comm->InBufferCount() == 0)
                reply = replies::ReadCommandReply(answer.text, command, true);
        }
        if (reply.results.size() > ahead || answer.text.size() >= kMaxReply)
            break;
        // A modem that has answered nothing even after the longer wait, and a
        // call that is ringing, are not waited for beyond the usual bound.
        const bool patient = !m_gaveUp && !m_rang && !reply.rang;
        const int64_t elapsed = Tick() - sent;
        if (elapsed >= kResultSeconds)
            waitedLonger = patient;
        if (elapsed >= (patient ? kResultSeconds + kLateSeconds : kResultSeconds) ||
            m_comm->StepEnds())
            break;
        if (!reply.undecided)
            m_comm->WaitForInput(m_clock.MillisecondsToNextSecond());
    }
    if (reply.rang)
        m_rang = true;
    PayOwed(reply.results, std::min(ahead, reply.results.size()));
    if (reply.results.size() <= ahead) {
        m_owed.push_back({number, command, sent, waitedLonger});
        if (waitedLonger)
            m_gaveUp = true;
        return answer;
    }
    answer.result = reply.results[ahead];
    const auto took = static_cast<int>(Tick() - sent);
    m_slowest = std::max(m_slowest, took);
    if (took >= kResultSeconds) {
        answer.lateSeconds = took;
        m_late.push_back({number, command, answer.result, took});
        // Whatever else the busy modem still has to say comes before the
        // next command goes out.
        const std::size_t had = answer.text.size();
        ReadQuietSpell(answer.text, kQuietMs, sent + kResultSeconds + kLateSeconds);
        if (replies::HoldsRing(std::string_view(answer.text).substr(had)))
            m_rang = true;
    }
    return answer;
}

void CModemCommands::ReadQuietSpell(std::string& text, int quietMs, int64_t until) {
    for (;;) {
        if (m_comm->StepEnds() || text.size() >= kMaxReply)
            return;
        const std::size_t had = text.size();
        m_comm->WaitForInput(quietMs);
        text += TakeWaiting();
        if (text.size() == had || Tick() >= until)
            return;
    }
}

void CModemCommands::Settle() {
    if (!m_comm)
        return;
    CExchangeScope exchange(m_comm);
    const int quietSeconds = std::max(kQuietMs / 1000, m_slowest + 1);
    const int64_t start = Tick();
    int64_t heard = start;
    std::string text = TakeWaiting();
    // A port that never falls silent ends it too.
    while (!m_comm->StepEnds() && text.size() < kMaxReply) {
        m_comm->WaitForInput(m_clock.MillisecondsToNextSecond());
        const std::string more = TakeWaiting();
        const int64_t now = Tick();
        if (!more.empty()) {
            text += more;
            heard = now;
        }
        if (now - heard >= quietSeconds || now - start >= quietSeconds + kLateSeconds)
            break;
    }
    if (replies::HoldsRing(text))
        m_rang = true;
    // What was owed came meanwhile or is not coming: nothing is counted
    // against it any more.
    m_owed.clear();
}

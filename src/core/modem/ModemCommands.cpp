#include "modem/ModemCommands.h"

#include "modem/CommControl.h"
#include "modem/Replies.h"
#include "modem/SecondsWait.h"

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
    // What came before the command is not its answer; a ring among it is one.
    if (replies::HoldsRing(TakeWaiting()))
        m_rang = true;
    if (m_comm->StepEnds())
        return answer;
    m_comm->SetOutput(command + '\r');

    CSecondsWait bound(m_clock, kResultSeconds);
    replies::CommandReply reply;
    for (;;) {
        answer.text += TakeWaiting();
        reply = replies::ReadCommandReply(answer.text, command);
        if (reply.undecided) {
            m_comm->WaitForInput(kLineEndMs);
            if (m_comm->InBufferCount() == 0)
                reply = replies::ReadCommandReply(answer.text, command, true);
        }
        if (reply.result || answer.text.size() >= kMaxReply)
            break;
        if (bound.Over() || m_comm->StepEnds())
            break;
        if (!reply.undecided)
            m_comm->WaitForInput(m_clock.MillisecondsToNextSecond());
        bound.TakeReading();
    }
    if (reply.result)
        answer.result = *reply.result;
    if (reply.rang)
        m_rang = true;
    return answer;
}

#include "modem/InitString.h"

#include "modem/CommControl.h"
#include "modem/ModemCommands.h"
#include "modem/Replies.h"

namespace {

bool IsControl(unsigned char c) {
    // Bytes 0x80 to 0x9f count as well, so a UTF-8 letter with such a byte (C3 80) is refused.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

}  // namespace

std::vector<std::string> SplitInitString(std::string_view initString) {
    return replies::SplitTrimmed(initString, "|");
}

base::Result<std::vector<std::string>> CheckInitString(std::string_view initString) {
    std::vector<std::string> split = SplitInitString(initString);
    auto fail = [](const std::string& why) {
        return base::Fail(base::FailureKind::kInvalid,
                          "InitString in [Lumido] is not sent: " + why);
    };
    if (split.size() > kMaxInitCommands) {
        return fail("it has " + std::to_string(split.size()) + " commands, more than " +
                    std::to_string(kMaxInitCommands));
    }
    // Numbers count the commands left after the split: in "A||B", B is command 2.
    for (std::size_t i = 0; i < split.size(); ++i) {
        const std::string& command = split[i];
        const std::string which = "command " + std::to_string(i + 1);
        if (command.size() > kMaxInitCommandLength) {
            return fail(which + " is " + std::to_string(command.size()) +
                        " characters long, more than " + std::to_string(kMaxInitCommandLength));
        }
        for (std::size_t at = 0; at < command.size(); ++at) {
            // Where char is signed, byte 0x85 would otherwise be reported as code -123 instead of
            // 133.
            const auto c = static_cast<unsigned char>(command[at]);
            if (IsControl(c)) {
                // Named by its code: the character itself is not shown.
                return fail(which + " holds a control character (code " + std::to_string(c) +
                            " at character " + std::to_string(at + 1) + ")");
            }
        }
    }
    return split;
}

base::Result<InitStringOutcome> SendInitString(CCommControl* comm, Clock& clock,
                                               std::string_view initString) {
    const base::Result<std::vector<std::string>> commands = CheckInitString(initString);
    if (!commands)
        return commands.Error();
    InitStringOutcome outcome;
    CModemCommands modem(comm, clock);
    const std::vector<std::string>& list = commands.Value();
    std::vector<std::string> results(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        results[i] = modem.Ask(list[i]).result;
    // A late result is its own command's, whichever command's exchange it
    // came in.
    for (const LateAnswer& late : modem.LateAnswers()) {
        if (late.number >= 1 && late.number <= list.size())
            results[late.number - 1] = late.result;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (replies::VerboseResult(results[i]) == "ERROR")
            outcome.refused.push_back(list[i]);
    }
    outcome.rang = modem.Rang();
    outcome.late = modem.LateAnswers();
    if (comm)
        comm->ExpectLateAnswers(modem.Unanswered());
    return outcome;
}

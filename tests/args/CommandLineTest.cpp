// The command line's parser in-process: what it makes of the arguments (the
// end-to-end tests see only the programs' exit codes and texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args/CommandLine.h"

namespace {

// The parsed options in a line: the flags that are set and the values given.
std::string Described(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::Help:
            return "help";
        case CommandLine::Action::Version:
            return "version";
        case CommandLine::Action::Error:
            return "error";
        case CommandLine::Action::Run:
            break;
    }
    const LumidoOptions& o = line.options;
    std::string text;
    auto add = [&text](const std::string& word) { text += (text.empty() ? "" : " ") + word; };
    if (o.headless)
        add("headless");
    if (o.verbose)
        add("verbose");
    if (o.simulate)
        add(o.simulateVoiceMail ? "simulate=voicemail" : "simulate");
    if (o.check)
        add("check");
    if (o.sendCommand)
        add("command=" + std::to_string(*o.sendCommand));
    if (o.history)
        add("history=" + std::to_string(*o.history));
    if (o.historyFrom)
        add("from=" + *o.historyFrom);
    return text;
}

TEST(CommandLineParse, WhatTheArgumentsBecome) {
    struct Case {
        std::vector<std::string> args;
        std::string parsed;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--headless", "--verbose"}, "headless verbose"},
        {{"--simulate=voicemail"}, "simulate=voicemail"},
        {{"--simulate=novoicemail", "--headless"}, "headless simulate"},
        {{"--test-dial"}, "command=1025"},
        // The number may be the next argument, which is then not an option.
        {{"--send-command", "101"}, "command=101"},
        {{"--send-command=0"}, "command=0"},
        {{"--history"}, "history=20"},
        {{"--history=3"}, "history=3"},
        {{"--history=all"}, "history=0"},
        {{"--history", "--from", "Office 555*"}, "history=20 from=Office 555*"},
        {{"--from=withheld", "--history=all"}, "history=0 from=withheld"},
        {{"--from", "Office"}, "error"},  // only with --history
        {{"--history", "--from"}, "error"},
        {{"--check"}, "check"},
        {{"--check", "--simulate=voicemail"}, "simulate=voicemail check"},
        // The window system's options and their values are the application
        // object's; a file a desktop passes along and all after "--" are plain.
        {{"-platform", "offscreen", "-style=fusion", "-reverse", "--headless"}, "headless"},
        {{"-geometry", "-0-0"}, ""},  // the window's place, bottom right
        {{"notes.txt", "--", "--bogus", "--headless"}, ""},
        {{"--headless", "--help", "--bogus"}, "help"},
        {{"--version"}, "version"},
        {{"--send-command", "--headless"}, "error"},
        {{"--check", "--verbose"}, "error"},
        {{"--history=2", "--simulate"}, "error"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + ' ';
        SCOPED_TRACE(joined);
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(Described(line), c.parsed) << line.error;
        EXPECT_EQ(line.error.empty(), c.parsed != "error");
    }
}

}  // namespace

/*
 * Turns the program's arguments into one CommandLine and builds the texts for help, errors and the
 * version. ParseCommandLine walks the arguments once, from left to right, and fills the options as
 * it goes; the first argument it can't accept ends the walk with an Error. Rules about options
 * that exclude or need each other wait until the walk is over, so the order in which they were
 * typed doesn't matter. Nothing here prints or exits: the outcome is in the action, the error
 * message and the options of the result, and the text functions return strings.
 */
#include "args/CommandLine.h"

#include <cstdio>
#include <set>

#include "watch/CommandSocket.h"

namespace {

// The window system's own options: the application object reads them (and
// their values), so they are let through here.
const std::set<std::string> kToolkitOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin",
    "-style",    "-stylesheet",         "-session",       "-display",
    "-geometry", "-qwindowgeometry",    "-qwindowtitle",  "-qwindowicon",
    "-name"};
// These stand alone, so the parser doesn't skip the argument after them. A name that takes a value
// belongs in the set above: listed here, its value would be looked at as an argument of its own,
// and one starting with '-' could be refused as an unknown option.
const std::set<std::string> kToolkitFlags = {"-reverse", "-nograb", "-dograb", "-sync",
                                             "-widgetcount"};

// The message for --send-command and the help text spell this bound out as digits, and the
// five-digit limit in ParseCommandNumber follows from it, so all of them change together.
constexpr int kMaxCommand = 65535;

// Accepts decimal digits only: no sign, no space, no hexadecimal. Leading zeros pass while the
// text stays within five characters, so "00101" gives 101. On failure *value keeps what it had.
bool ParseCommandNumber(const std::string& text, int* value) {
    // Five digits come to 99999 at most, so n can't overflow an int before the range is tested.
    if (text.empty() || text.size() > 5)
        return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // "1025" goes 1, 10, 102, 1025.
        n = n * 10 + (c - '0');
    }
    // Needed besides the length limit: "65536" has five digits and is still out of range.
    if (n > kMaxCommand)
        return false;
    *value = n;
    return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    LumidoOptions& o = result.options;
    // Test Dial ends up as an ordinary command number in o.sendCommand, so these two flags
    // remember which option was typed. The check that refuses both together and the wording of
    // later messages depend on that.
    bool testDial = false;
    bool sendCommand = false;
    // Returns a copy of the result, so a caller can write "return fail(...)" in one step. Options
    // read before the error stay filled in; the action has to be looked at first.
    auto fail = [&result](std::string message) {
        result.action = CommandLine::Action::Error;
        result.error = std::move(message);
        return result;
    };

    // Counts by index because an option may consume the argument after it by moving i forward.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            break;  // everything after it is plain
        // The length test comes first, so an empty argument is never indexed. A lone "-" counts as
        // plain too.
        if (arg.size() < 2 || arg[0] != '-')
            continue;  // a plain argument
        // Only the first '=' splits, so "--from=a=b" has the value "a=b". Without one, eq is npos
        // and substr gives the whole argument as the name.
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const bool hasValue = eq != std::string::npos;
        const std::string value = hasValue ? arg.substr(eq + 1) : std::string();

        // Refuses even an empty value: "--verbose=" fails just as "--verbose=1" does, and the
        // target is left as it was.
        auto flag = [&](bool& target) {
            if (hasValue)
                return false;
            target = true;
            return true;
        };
        // An option's value: after its '=', else the next argument.
        auto valueOrNext = [&](std::string& target) {
            // An empty value after '=' counts as given, so "--from=" doesn't reach for the next
            // argument.
            if (hasValue) {
                target = value;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            // Moving i keeps the loop from reading the value again as an option. The value is
            // taken whatever it looks like, even when it starts with '-'.
            target = args[++i];
            return true;
        };

        // Help and version return at once: an error in an earlier argument has already won, while
        // later arguments and the combination rules are not looked at.
        if (name == "--help" || name == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (name == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        if (name == "--headless" || name == "--verbose" || name == "--test-dial" ||
            name == "--check") {
            // The last branch stands for --test-dial. A flag added to the condition above but not
            // to this chain would set testDial.
            bool& target = name == "--headless"  ? o.headless
                           : name == "--verbose" ? o.verbose
                           : name == "--check"   ? o.check
                                                 : testDial;
            if (!flag(target))
                return fail("option '" + name + "' takes no value");
        } else if (name == "--simulate") {
            o.simulate = true;
            // The voice mail option is written in both accepted cases, so the last --simulate
            // wins: "--simulate=voicemail --simulate" ends without voice mail. An empty value, as
            // in "--simulate=", is an error and not the default.
            if (!hasValue || value == "novoicemail") {
                o.simulateVoiceMail = false;
            } else if (value == "voicemail") {
                o.simulateVoiceMail = true;
            } else {
                return fail("--simulate takes 'novoicemail' or 'voicemail', not '" + value + "'");
            }
        } else if (name == "--send-command") {
            std::string number;
            if (!valueOrNext(number))
                return fail("--send-command needs a command number");
            int n = 0;
            if (!ParseCommandNumber(number, &n))
                return fail("--send-command needs a command number from 0 to 65535, not '" +
                            number + "'");
            o.sendCommand = n;
            sendCommand = true;
        } else if (name == "--history") {
            // The count is read only after '=', never from the next argument; bare --history means
            // 20. "all" comes back as an optional that holds 0, which still passes the test below,
            // since that asks whether there is a value and not whether it is zero.
            o.history = hasValue ? ParseHistoryCount(value) : std::optional<std::size_t>(20);
            if (!o.history)
                return fail("--history takes a number of events or 'all', not '" + value + "'");
        } else if (name == "--from") {
            std::string patterns;
            if (!valueOrNext(patterns))
                return fail("--from needs the callers to show, as NeverPage has them");
            o.historyFrom = patterns;
        } else if (kToolkitOptionsWithValue.count(name) != 0) {
            // Steps over the value in "-platform offscreen", so that it isn't parsed here. With
            // nothing after the option, i merely passes the end and the loop stops.
            if (!hasValue)
                ++i;
        } else if (kToolkitFlags.count(name) != 0) {
            // taken by the application object
        } else {
            // Quotes the argument as typed, with any '=' and value, where the other messages give
            // the option's name alone.
            return fail("unknown option '" + arg + "'");
        }
    }

    if (o.history && (o.headless || o.simulate || o.sendCommand))
        return fail("--history only prints the history and cannot be combined with other options");
    if (o.historyFrom && !o.history)
        return fail("--from chooses the callers that --history shows, and needs --history");
    // Has to come before the assignment below, which would overwrite the number given with
    // --send-command.
    if (testDial && sendCommand)
        return fail("--test-dial and --send-command cannot be used together");
    if (testDial)
        o.sendCommand = monitor_command::kTestDial;
    // From here a test dial and a sent command obey the same rule; testDial only picks the name
    // shown in the message. With both --headless and --simulate given, the message names
    // --headless.
    if (o.sendCommand && (o.headless || o.simulate))
        return fail(std::string(testDial ? "--test-dial" : "--send-command") +
                    " talks to a running monitor and cannot be combined with " +
                    (o.headless ? "--headless" : "--simulate"));
    // --check --simulate checks the built-in simulated modem, so a new user
    // sees what the report of a good modem looks like.
    if (o.check && (o.headless || o.verbose || o.sendCommand))
        return fail(std::string("--check opens the configured port by itself and cannot be "
                                "combined with ") +
                    (o.headless  ? "--headless"
                     : o.verbose ? "--verbose"
                     : testDial  ? "--test-dial"
                                 : "--send-command"));
    // No path to this point has set the action, so it still has the value that CommandLine starts
    // with.
    return result;
}

// One literal per output line, joined by the compiler, so each needs its own "\n". The figures are
// typed by hand: the default of 20 events, the range 0 to 65535 and 1025 for Test Dial must be
// kept in step with the parser and monitor_command::kTestDial.
std::string UsageText() {
    return "Usage: lumido [options]\n"
           "Watches a telephone line through a Hayes modem and pages you when it rings,\n"
           "marking the page when voice mail is waiting (with CallMinderOnly=1 in\n"
           "[Tarvox], it pages only then).\n"
           "\n"
           "Without options it opens the monitor window; SIGTERM, SIGHUP or SIGINT\n"
           "closes the monitor (ATZ, the port closed) and ends it, a second one at once.\n"
           "\n"
           "  --headless             run the monitor without any window; status lines go\n"
           "                         to standard output (a closed one never stops it);\n"
           "                         SIGTERM, SIGHUP or SIGINT closes it\n"
           "  --simulate[=novoicemail|voicemail]\n"
           "                         use the built-in simulated modem instead of the\n"
           "                         configured port; it rings a few seconds after opening,\n"
           "                         the caller 5551234 (A CALLER); with no Number set it\n"
           "                         dials the simulated pager 5550100\n"
           "  --verbose              also show every modem exchange (the PIN masked,\n"
           "                         control characters spelt out: << ATZ\\r\\r\\nOK\\r\\n)\n"
           "  --test-dial            make the running monitor send a test page\n"
           "  --send-command N       send command N to the running monitor\n"
           "                         (1025 is Test Dial, 101 does nothing)\n"
           "  --check                open the configured port once, ask the modem a few\n"
           "                         questions and say what is wrong; exits 0 when a modem\n"
           "                         answered, 1 otherwise (about 40 seconds;\n"
           "                         stop the monitor first); with --simulate it checks\n"
           "                         the built-in simulated modem instead\n"
           "  --history[=N|all]      print the last N events (default 20) of the history\n"
           "                         of calls and pages, $XDG_STATE_HOME/lumido/history\n"
           "                         (default ~/.local/state/lumido/history; for the\n"
           "                         system service lumido@USER, XDG_STATE_HOME is\n"
           "                         /var/lib/lumido/USER), and exit\n"
           "  --from PATTERNS        with --history: only the events of the callers that\n"
           "                         the patterns match, as NeverPage has them\n"
           "                         (lumido --history --from \"Office 555*\")\n"
           "  -h, --help             show this text\n"
           "  --version              show the version\n"
           "\n"
           "Settings of section [Lumido] in lumido.ini (all off by default):\n"
           "  InitString=AT+VCID=1   commands sent to the modem when the port opens,\n"
           "                         separated by '|', each read to its result (default\n"
           "                         empty: none); at most 8 commands of at most 60\n"
           "                         characters, no control characters\n"
           "  CallerIdInPage=1       the caller's number follows the time in the page,\n"
           "                         \"[14 05] 5551234\" (default 0)\n"
           "  Retries=2              a page that the service did not take (BUSY, NO\n"
           "                         ANSWER, NO DIALTONE, ERROR, DELAYED) or that a lost\n"
           "                         port kept from going out is dialled again at the\n"
           "                         end of its wait, up to this many times, 0 to 9\n"
           "                         (default 0: never; BLACKLISTED never); each result\n"
           "                         is said as \"Page result: BUSY (not delivered)\"\n"
           "  NeverPage=Pharmacy,1800*\n"
           "                         callers whose calls page no one (default empty):\n"
           "                         digits (also matching a longer number that ends\n"
           "                         with seven or more of them), ? for one digit, a\n"
           "                         trailing * for any rest, a name from [Names],\n"
           "                         withheld (P) and unknown (O, or no report); said as\n"
           "                         \"Not paged: 5551234 (Office) is in NeverPage\"\n"
           "  PageOnly=Office withheld\n"
           "                         when not empty, only these callers page (default\n"
           "                         empty: all); CallMinderOnly still applies\n"
           "  OnEvent=/usr/local/bin/lumido-push https://push.example.org/home\n"
           "                         a program run for every event the history records,\n"
           "                         split into words as a shell splits them but never\n"
           "                         run by one (default empty: none); the event comes in\n"
           "                         LUMIDO_EVENT, LUMIDO_TIME, LUMIDO_NUMBER, LUMIDO_NAME,\n"
           "                         LUMIDO_ALIAS, LUMIDO_HELD, LUMIDO_PAGE,\n"
           "                         LUMIDO_VOICEMAIL, LUMIDO_RESULT, ...; one call event\n"
           "                         per call, a voicemail event after the probe, the\n"
           "                         result when the modem says it;\n"
           "                         never the PIN; 4 at once, 64 more wait; its output\n"
           "                         goes to the status output as \"OnEvent: ...\"\n"
           "  OnEventTimeout=30      seconds, 1 to 3600, before a program of OnEvent that\n"
           "                         has not ended is killed (default 30)\n"
           "  Notify=1               the window program announces calls, pages sent or\n"
           "                         not delivered, and the port lost and back through\n"
           "                         the desktop's notifications (default 0)\n"
           "  AnnounceHeld=1         the notifications announce callers that NeverPage\n"
           "                         or PageOnly hold back too (default 0: not)\n"
           "  Probe=0                with no pager number (Number empty: calls and voice\n"
           "                         mail are reported, nothing is dialled) the line is\n"
           "                         left alone, no probe (default 1)\n"
           "  TrayIcon=1             the window program keeps an icon in the system\n"
           "                         tray: the monitor's status, a menu with Show the\n"
           "                         monitor, Test Dial, History, Exit (default 0)\n"
           "  HistoryFileMiB=4       MiB, 1 to 1024, past which the history becomes\n"
           "                         history.1 and a new one starts (default 4, also\n"
           "                         for a value out of range)\n"
           "  HistoryOldFiles=12     old history files kept, history.1 .. history.12,\n"
           "                         1 to 100; the oldest goes (default 12: years of\n"
           "                         a busy line's calls, also for a value out of range)\n"
           "\n"
           "Section [Names] (default empty) names the numbers you know, shown wherever\n"
           "the caller is (\"Call from Office (5551234)\"); an entry of seven or more\n"
           "digits also names a longer number that ends with them:\n"
           "  5551234=Office\n";
}

// Adds the program's name and the closing newline, so the messages handed to fail carry neither.
std::string ErrorText(const std::string& error) {
    return "lumido: " + error + "\nTry 'lumido --help' for more information.\n";
}

std::string VersionText() {
    return std::string("lumido ") + LUMIDO_VERSION + "\n";
}

// Returns 0 for "all", a positive count for digits, and nullopt for anything else, so a caller
// must tell an empty optional from one that holds 0.
std::optional<std::size_t> ParseHistoryCount(const std::string& text) {
    if (text == "all")
        return 0;
    // Nine digits come to 999999999 at most, which fits even a 32-bit size_t, so the sum below
    // can't wrap.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    // A typed "0" or "000" is refused, because 0 already means the whole history.
    if (n == 0)
        return std::nullopt;
    return n;
}

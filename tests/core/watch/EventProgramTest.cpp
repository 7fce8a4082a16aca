// The OnEvent program's command line and the environment an event gives it.

#include "watch/EventProgram.h"
#include "watch/History.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ResultChecks.h"

namespace {

using Args = std::vector<std::string>;

// The expected words include the program itself as the first one.
struct SplitCase {
    std::string line;
    Args args;
};

// SplitArguments returns the words in a base::Result; a line of nothing but blanks is a success
// with no words, not an error.
TEST(SplitArgumentsTest, QuotesAndBackslashesAsAShellHasThem) {
    // Quotes join with the text they touch and do not end a word, so a'b c'd is the one word "ab
    // cd", while a pair of quotes standing alone still yields an empty word. An unquoted backslash
    // before a newline removes both, so the two halves become "ab". In the raw literals \n is a
    // backslash and an n, two characters that both stay inside double quotes.
    const std::vector<SplitCase> cases = {
        {"", {}},
        {"  \t ", {}},
        {"/usr/local/bin/lumido-notify --topic home",
         {"/usr/local/bin/lumido-notify", "--topic", "home"}},
        {"  a   b\tc  ", {"a", "b", "c"}},
        {"prog 'home base'", {"prog", "home base"}},
        {"prog \"home base\"", {"prog", "home base"}},
        {"prog ''", {"prog", ""}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog a'b c'd", {"prog", "ab cd"}},
        // Nothing is expanded: variables, commands, wildcards and separators
        // are only characters of the words.
        {"prog $HOME $(id) `id` *.txt a;b a|b a&&b",
         {"prog", "$HOME", "$(id)", "`id`", "*.txt", "a;b", "a|b", "a&&b"}},
        {"prog '\"$x\"'", {"prog", "\"$x\""}},
        {"prog \"it's\"", {"prog", "it's"}},
        // In double quotes a backslash keeps ", \, $ and ` and stands for
        // itself before anything else; in single quotes it is a character.
        {R"(prog "a\"b" "c\\d" "\$x" "\n")", {"prog", "a\"b", "c\\d", "$x", "\\n"}},
        {R"(prog 'a\b')", {"prog", "a\\b"}},
        {R"(prog a\ b \'x\')", {"prog", "a b", "'x'"}},
        {"prog a\\\nb", {"prog", "ab"}},
        // As the documentation's examples have it.
        {"/bin/sh -c 'notify-send \"Lumido: $LUMIDO_EVENT\" \"$LUMIDO_NUMBER $LUMIDO_PAGE\"'",
         {"/bin/sh", "-c",
          "notify-send \"Lumido: $LUMIDO_EVENT\" \"$LUMIDO_NUMBER $LUMIDO_PAGE\""}},
    };
    for (const SplitCase& c : cases) {
        const base::Result<Args> args = SplitArguments(c.line);
        // This has to stop the test, since Value() below is meaningful only for a result that
        // succeeded.
        ASSERT_TRUE(Succeeded(args)) << c.line;
        EXPECT_EQ(args.Value(), c.args) << c.line;
    }
}

// In the third line the backslash makes the last quote an ordinary character, so the opening quote
// is still waiting for its partner. The fourth ends on a backslash with nothing after it to
// escape.
TEST(SplitArgumentsTest, AnUnclosedQuoteOrATrailingBackslashIsAnError) {
    for (const std::string line : {"prog 'home", "prog \"home", "prog \"a\\\"", "prog a\\"}) {
        const base::Result<Args> args = SplitArguments(line);
        ASSERT_FALSE(args) << line;
        // The kind marks the line itself as invalid, and the detail must not be empty, so there is
        // text to report; its wording is left open.
        EXPECT_EQ(args.Kind(), base::FailureKind::kInvalid) << line;
        EXPECT_FALSE(args.Detail().empty()) << line;
    }
}

// The list is compared as a whole, so order and count matter too: an additional variable fails the
// row just as a missing one does.
struct EnvCase {
    HistoryEvent event;
    std::vector<std::string> env;
};

// EventEnvironment puts the event's kind first and the time second, then the variables made from
// the fields, in the order of the fields.
TEST(EventEnvironmentTest, OneVariablePerFieldAndNeverTheDialString) {
    // LUMIDO_TIME is this argument unchanged. The event's own stamp does not feed it: the first
    // row has one, the others leave it empty, and the result is the same.
    const std::string t = "2026-12-26T14:05:00+01:00";
    // Some fields change name on the way. A call's date and time become LUMIDO_CALL_DATE and
    // LUMIDO_CALL_TIME, which keeps the latter apart from LUMIDO_TIME. A probe's result yields two
    // variables, and for "unknown" LUMIDO_VOICEMAIL is present but empty, so a program can tell it
    // from "no". An empty field such as noretry is still passed, as a name with nothing after the
    // equals sign.
    const std::vector<EnvCase> cases = {
        {{"2026-12-26 14:05:00", "ring", {}}, {"LUMIDO_EVENT=ring", "LUMIDO_TIME=" + t}},
        {{"", "ring", {{"number", "5551234"}, {"name", "ALICE"}}},
         {"LUMIDO_EVENT=ring", "LUMIDO_TIME=" + t, "LUMIDO_NUMBER=5551234", "LUMIDO_NAME=ALICE"}},
        {{"",
          "call",
          {{"number", "5551234"}, {"name", "ALICE"}, {"date", "1226"}, {"time", "1405"}}},
         {"LUMIDO_EVENT=call", "LUMIDO_TIME=" + t, "LUMIDO_NUMBER=5551234", "LUMIDO_NAME=ALICE",
          "LUMIDO_CALL_DATE=1226", "LUMIDO_CALL_TIME=1405"}},
        {{"", "probe", {{"result", "voicemail"}}},
         {"LUMIDO_EVENT=probe", "LUMIDO_TIME=" + t, "LUMIDO_PROBE=voicemail",
          "LUMIDO_VOICEMAIL=yes"}},
        {{"", "probe", {{"result", "dialtone"}}},
         {"LUMIDO_EVENT=probe", "LUMIDO_TIME=" + t, "LUMIDO_PROBE=dialtone",
          "LUMIDO_VOICEMAIL=no"}},
        {{"", "probe", {{"result", "unknown"}, {"reason", "the port went away"}}},
         {"LUMIDO_EVENT=probe", "LUMIDO_TIME=" + t, "LUMIDO_PROBE=unknown",
          "LUMIDO_VOICEMAIL=", "LUMIDO_REASON=the port went away"}},
        // The dial string is never passed, not even with its PIN masked.
        {{"",
          "page",
          {{"text", "[-] [14 05]"},
           {"dial", "ATM1DT4111[PIN],5550100"},
           {"sent", "yes"},
           {"pin", "missing"}}},
         {"LUMIDO_EVENT=page", "LUMIDO_TIME=" + t, "LUMIDO_PAGE=[-] [14 05]", "LUMIDO_SENT=yes",
          "LUMIDO_PIN_MISSING=yes"}},
        {{"", "test-dial", {{"text", "1234"}, {"dial", "ATM1DT5550100,,,,,1234#"}}},
         {"LUMIDO_EVENT=test-dial", "LUMIDO_TIME=" + t, "LUMIDO_PAGE=1234"}},
        {{"",
          "result",
          {{"code", "BUSY"},
           {"delivered", "no"},
           {"attempt", "2"},
           {"retry", "yes"},
           {"noretry", ""}}},
         {"LUMIDO_EVENT=result", "LUMIDO_TIME=" + t, "LUMIDO_RESULT=BUSY", "LUMIDO_DELIVERED=no",
          "LUMIDO_ATTEMPT=2", "LUMIDO_RETRY=yes", "LUMIDO_NORETRY="}},
        {{"",
          "port-lost",
          {{"detail", "Lost COM1 (/dev/ttyACM0): the port went away"},
           {"port", "COM1"},
           {"device", "/dev/ttyACM0"}}},
         {"LUMIDO_EVENT=port-lost", "LUMIDO_TIME=" + t,
          "LUMIDO_DETAIL=Lost COM1 (/dev/ttyACM0): the port went away", "LUMIDO_PORT=COM1",
          "LUMIDO_DEVICE=/dev/ttyACM0"}},
        // A key of another shape still makes a name a program can read.
        {{"", "x", {{"some-key.2", "v"}}},
         {"LUMIDO_EVENT=x", "LUMIDO_TIME=" + t, "LUMIDO_SOME_KEY_2=v"}},
    };
    for (const EnvCase& c : cases)
        EXPECT_EQ(EventEnvironment(c.event, t), c.env) << c.event.kind;
}

// Shell characters pass through untouched because the value is data in the environment; only
// characters that act on a display are removed.
TEST(EventEnvironmentTest, WhatCameFromTheLineArrivesVerbatimButWithoutControls) {
    const std::string hostile = "O'Brien \"$(touch x)\"; `id` | rm -rf / &";
    // Removing ESC and BEL leaves the printable rest of the sequence, "]0;owned", in the value.
    // CR, LF, DEL and the two-byte C1 control vanish in the same way, and the accented letter at
    // the end stays.
    const HistoryEvent event{"",
                             "call",
                             {{"name", "\x1b]0;owned\x07" + hostile +
                                           "\r\n\x7f\xc2\x9b"
                                           "31m Zo\xc3\xab"}}};
    const std::vector<std::string> env = EventEnvironment(event, "T");
    // Kind and time take the first two places, so the name is at index 2; the size has to be
    // certain before it is read.
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[2], "LUMIDO_NAME=]0;owned" + hostile + "31m Zo\xc3\xab");

    // What would act on a terminal or a layout that shows the value is taken
    // out, as the escaping for a terminal spells it out; a byte that is no
    // UTF-8 becomes U+FFFD, so the value is valid UTF-8.
    const struct {
        const char* name;
        // Replacement goes byte by byte: the encoded surrogate ED A0 80 is three malformed bytes
        // and gives three U+FFFD, whereas a well-formed control such as C2 80 disappears without a
        // mark.
        std::string value, passed;
    } cases[] = {
        {"C1 as a single byte",
         "a\x9b"
         "31mb\x85"
         "c",
         "a\xEF\xBF\xBD"
         "31mb\xEF\xBF\xBD"
         "c"},
        {"C1 in UTF-8, both ends",
         "a\xc2\x80"
         "b\xc2\x9f"
         "c",
         "abc"},
        {"right-to-left override",
         "evil\xe2\x80\xae"
         "fdp.exe",
         "evilfdp.exe"},
        {"embeddings and isolates",
         "\xe2\x80\xaa"
         "a\xe2\x80\xab"
         "b\xe2\x80\xac"
         "c\xe2\x80\xad"
         "d\xe2\x81\xa6"
         "e\xe2\x81\xa9",
         "abcde"},
        {"line and paragraph separators", "one\xe2\x80\xa8two\xe2\x80\xa9three", "onetwothree"},
        {"invalid UTF-8", "Zo\xeb \xc3 \xed\xa0\x80!",
         "Zo\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"printable text stays", "O\\Brien \xe2\x82\xac \xf0\x9f\x93\x9e",
         "O\\Brien \xe2\x82\xac \xf0\x9f\x93\x9e"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> cleaned =
            EventEnvironment({"", "call", {{"name", c.value}}}, "T");
        ASSERT_EQ(cleaned.size(), 3u) << c.name;
        EXPECT_EQ(cleaned[2], "LUMIDO_NAME=" + c.passed) << c.name;
    }
}

// ProgramEnvironment filters the inherited list and appends the event's variables, keeping the
// order of what remains.
TEST(EventEnvironmentTest, TheProgramKeepsOurVariablesButNoLumidoOneOfOursAndNoSecret) {
    // The service's credentials folder holds the PIN's file: never passed.
    const std::vector<std::string> inherited = {
        "PATH=/usr/bin",
        "LUMIDO_NAME=stale",
        "HOME=/h",
        "LUMIDO_X=1",
        "XLUMIDO_Y=2",
        "CREDENTIALS_DIRECTORY=/run/credentials/lumido@1.service",
        "CREDENTIALS_DIRECTORY=",
        "CREDENTIALS_DIRECTORYX=3"};
    // LUMIDO_ counts only at the start of a name, so XLUMIDO_Y stays. CREDENTIALS_DIRECTORY has to
    // match up to the equals sign, so it goes even when empty, while the longer name ending in X
    // stays. A stale LUMIDO_NAME would otherwise reach the program with a ring that carries no
    // name.
    EXPECT_EQ(ProgramEnvironment(inherited, {"LUMIDO_EVENT=ring"}),
              (std::vector<std::string>{"PATH=/usr/bin", "HOME=/h", "XLUMIDO_Y=2",
                                        "CREDENTIALS_DIRECTORYX=3", "LUMIDO_EVENT=ring"}));
}

TEST(EventEnvironmentTest, TheTimeCarriesItsOffsetFromUtc) {
    const char* old = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards the
    // pointer only tells whether TZ was set at all.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const std::time_t winter = 1798290300;  // 2026-12-26 13:05:00 UTC
    const std::time_t summer = 1782392700;  // 2026-06-25 13:05:00 UTC
    // POSIX TZ strings count hours west of Greenwich, so CET-1 is one hour ahead of UTC: 13:05 UTC
    // becomes 14:05+01:00. In June the daylight rule adds another hour, giving 15:05+02:00.
    EXPECT_EQ(IsoLocalTime(winter), "2026-12-26T14:05:00+01:00");
    EXPECT_EQ(IsoLocalTime(summer), "2026-06-25T15:05:00+02:00");
    // The history stamp shows the same local time, with a space for the T and no offset.
    EXPECT_EQ(history::Stamp(winter), "2026-12-26 14:05:00");
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The same instant under another zone shows that TZ is followed at each call, and that UTC is
    // written as +00:00, not Z.
    EXPECT_EQ(IsoLocalTime(winter), "2026-12-26T13:05:00+00:00");
    // TZ belongs to the whole process, so later tests would inherit the change. An absent TZ is
    // removed again because an empty one means something else to the C library.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace

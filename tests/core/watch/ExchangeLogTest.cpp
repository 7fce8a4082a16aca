#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "modem/Modem.h"
#include "page/Composition.h"
#include "watch/ExchangeLog.h"

namespace {

// The text fed in pieces cut at every pair of places, then flushed.
std::vector<std::string> ShownAtEveryCut(const CPinMasker& masker, const std::string& stream) {
    std::vector<std::string> shown;
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= stream.size(); ++cut2) {
            CPinMasker m = masker;
            std::string text = m.Feed(stream.substr(0, cut));
            text += m.Feed(stream.substr(cut, cut2 - cut));
            text += m.Feed(stream.substr(cut2));
            text += m.Flush();
            shown.push_back(text);
        }
    }
    return shown;
}

// The PIN is hidden at its place in the dial string, and in the modem's echo
// of it however that comes cut into reads, even where its digits run on from
// or into the digits around it; those digits stay as they are.
TEST(ExchangeLog, MasksThePinWhereTheDialStringPutsIt) {
    struct Case {
        const char* name;
        std::string accessNumber, card, pin, number;
    };
    const std::vector<Case> cases = {
        {"card number ends with the PIN's start", "", "4111222233334123", "1231", "5550100"},
        {"number starts with the PIN's end", "", "4111", "1231", "2315550100"},
        {"PIN equal to part of the access number", "18001231", "4111", "1231", "5550100"},
        {"PIN repeated right in front of its place", "", "4343", "4343", "5550100"},
        {"PIN that overlaps itself", "", "43", "4343", "43555"},
        {"PIN right after the fields in front, with no card number", "", "", "1231", "5550100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const page::DialFields fields{"ATM1DT", "9",   ",", c.accessNumber, ",,",
                                      c.card,   c.pin, ",", c.number,       ""};
        const std::string before = page::DialTextBeforePin(fields);
        const std::string dial = page::JoinDialString(fields, "1234#") + "\r";
        const std::string after = dial.substr(before.size() + c.pin.size());
        const std::string masked = before + "[PIN]" + after;
        ASSERT_EQ(dial, before + c.pin + after);

        const CPinMasker masker(c.pin, before);
        EXPECT_EQ(masker.Mask(dial), masked);
        for (const std::string& shown : ShownAtEveryCut(masker, dial + "\r\nOK\r\n"))
            ASSERT_EQ(shown, masked + "\r\nOK\r\n");
    }
}

// Where the text in front of the PIN came back damaged, or the PIN shows
// anywhere else, every appearance of it is hidden, overlapping ones too.
TEST(ExchangeLog, MasksThePinAnywhereElse) {
    struct Case {
        std::string stream, shown;
    };
    const CPinMasker masker("1231", "ATM1DT4111222233334123");
    for (const Case& c :
         std::vector<Case>{{"ATM1DT41112222333X41231231\r", "ATM1DT41112222333X4[PIN]\r"},
                           {"\r\nRING 1231\r\n", "\r\nRING [PIN]\r\n"},
                           {"ATM1DT4111222233334123", "ATM1DT4111222233334123"},
                           {"ATM1DT411122223333412312", "ATM1DT4111222233334[PIN]"},
                           {"1", "[PIN]"}}) {
        for (const std::string& shown : ShownAtEveryCut(masker, c.stream))
            ASSERT_EQ(shown, c.shown) << c.stream;
    }
    // Without a PIN the text passes as it is.
    CPinMasker none;
    EXPECT_EQ(none.Feed("4343"), "4343");
    EXPECT_EQ(none.Flush(), "");
}

TEST(ExchangeLog, ReportsEachExchangeWithThePinMasked) {
    FakeClock clock;
    FakeComm comm(clock);
    EchoingModem modem(comm);
    std::vector<std::string> lines;
    CLoggingComm logging(comm, [&](const std::string& line) { lines.push_back(line); });
    logging.SetPin("2468");

    comm.ArriveNow("RING\r\n");
    CModem(&logging, clock).SendCommand("ATDT9,2468,,1234#", 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"<< RING\\r\\n", ">> ATDT9,[PIN],,1234#\\r",
                                               "<< ATDT9,[PIN],,1234#\\r\\r\\nOK\\r\\n"}));
    EXPECT_EQ(comm.WrittenTexts(), std::vector<std::string>{"ATDT9,2468,,1234#\r"})
        << "the modem gets the real PIN";
}

// A reply whose end might have begun the PIN is shown in full, that tail
// masked, when its exchange ends; the next reply's line starts clean.
TEST(ExchangeLog, AHeldTailEndsWithItsExchange) {
    FakeClock clock;
    FakeComm comm(clock);
    comm.onOutput = [&](const std::string& line) {
        comm.ArriveAfter(50, line + (line == "ATI\r" ? "\r\n24" : "\r\nOK\r\n"));
    };
    std::vector<std::string> lines;
    CLoggingComm logging(comm, [&](const std::string& line) { lines.push_back(line); });
    logging.SetPin("2468", "ATDT9,");

    CModem(&logging, clock).SendCommand("ATI", 0);
    CModem(&logging, clock).SendCommand("ATZ", 0);
    EXPECT_EQ(lines, (std::vector<std::string>{">> ATI\\r", "<< ATI\\r\\r\\n[PIN]", ">> ATZ\\r",
                                               "<< ATZ\\r\\r\\nOK\\r\\n"}));
}

}  // namespace

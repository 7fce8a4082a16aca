#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "modem/Modem.h"
#include "watch/ExchangeLog.h"

namespace {

TEST(ExchangeLog, EscapesControlCharacters) {
    struct Case {
        std::string raw, shown;
    };
    for (const Case& c : std::vector<Case>{{"ATZ\r", "ATZ\\r"},
                                           {"\r\nOK\r\n", "\\r\\nOK\\r\\n"},
                                           {std::string("a\0b", 3), "a\\x00b"},
                                           {"\x1b[2J\x7f\xff", "\\x1b[2J\\x7f\\xff"},
                                           {"back\\slash\t", "back\\\\slash\\t"}}) {
        EXPECT_EQ(EscapeControls(c.raw), c.shown) << c.shown;
    }
}

// However the stream is cut into pieces, the PIN never shows, not even in part
// at a cut, and everything else comes through unchanged.
TEST(ExchangeLog, MasksThePinAcrossEveryCut) {
    const std::string pin = "4343";
    const std::string stream = "ATDT9,4111,434343#\r\r\nOK 43\r\n";
    const std::string masked = "ATDT9,4111,[PIN]43#\r\r\nOK 43\r\n";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= stream.size(); ++cut2) {
            CPinMasker masker(pin);
            std::string shown = masker.Feed(stream.substr(0, cut));
            shown += masker.Feed(stream.substr(cut, cut2 - cut));
            shown += masker.Feed(stream.substr(cut2));
            shown += masker.Flush();
            EXPECT_EQ(shown, masked) << "cut at " << cut << ", " << cut2;
        }
    }
    // Without a PIN the text passes as it is.
    CPinMasker none;
    EXPECT_EQ(none.Feed("4343"), "4343");
    // A tail that might have been the PIN but never was completed is not shown.
    CPinMasker cutOff(pin);
    EXPECT_EQ(cutOff.Feed("ATDT,43"), "ATDT,");
    EXPECT_EQ(cutOff.Flush(), "[PIN]");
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

}  // namespace

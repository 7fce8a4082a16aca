// The reply readers on raw bytes, as they come back from a modem.

#include "modem/Replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Replies, ResultCodesAndInformationLines) {
    struct Case {
        std::string reply;
        std::string command;
        bool ok;
        bool error;
        std::vector<std::string> info;
    };
    const std::vector<Case> cases = {
        // An echoing modem: the echo, CR LF framing, then the result.
        {"AT\r\r\nOK\r\n", "AT", true, false, {}},
        {"ATI3\r\r\nV2.1-V90\r\n\r\nOK\r\n", "ATI3", true, false, {"V2.1-V90"}},
        // Without echo, in lower case, and numeric after ATV0.
        {"\r\n5601\r\n\r\nok\r\n", "ATI", true, false, {"5601"}},
        {"ATI\r5601\r0\r", "ATI", true, false, {"5601"}},
        {"AT+VCID=?\r\r\nERROR\r\n", "AT+VCID=?", false, true, {}},
        {"AT#CID=?\r4\r", "AT#CID=?", false, true, {}},
        // "OK" inside a line is no result; a line that merely repeats the
        // command later on is information.
        {"ATI\r\r\nBOOK 2\r\nATI\r\n", "ATI", false, false, {"BOOK 2", "ATI"}},
        // Nothing, or noise.
        {"", "AT", false, false, {}},
        {"\x7f\x01", "AT", false, false, {"\x7f\x01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        EXPECT_EQ(replies::HasResult(c.reply, "OK"), c.ok);
        EXPECT_EQ(replies::HasResult(c.reply, "ERROR"), c.error);
        EXPECT_EQ(replies::InformationLines(c.reply, c.command), c.info);
    }
}

}  // namespace

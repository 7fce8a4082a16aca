/*
 * Checks how the engine loads, reports and saves its settings against a real lumido.ini in a
 * temporary folder. A load takes the file's values, or defaults where a key is missing, and
 * prefers a PIN from the PIN store to the one in the file; LastLoad tells whether the file could
 * be read and LoadNotices which values read otherwise than they look. A save writes the file and
 * sets the field, but sends the PIN to the store and out of the file. Many tests save with one
 * engine and read with a fresh one, because a field in memory can hold more than a load takes
 * back.
 */
#include "settings/PageEngine.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeClock.h"
#include "FakeComm.h"
#include "FakePinStore.h"
#include "ResultChecks.h"
#include "TempConfig.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"

using namespace std::string_literals;

namespace {

// The names GetSetting knows, as AllSettings collects them. A key added here needs an entry in
// kDefaults as well, since the two maps are compared whole.
const char* const kKeys[] = {
    "DialString", "CommPort",         "AccessDigit",   "Wait0", "AccessNumber",
    "Wait1",      "CreditCardNumber", "CreditCardPin", "Wait2", "Number",
    "Wait3",      "Message",          "CallMinderOnly"};

// Takes a snapshot through GetSetting, so two engines, or one engine before and after a call, can
// be compared at once.
std::map<std::string, std::string> AllSettings(const CPageEngine& engine) {
    std::map<std::string, std::string> out;
    for (const char* key : kKeys)
        out[key] = engine.GetSetting(key);
    return out;
}

// The characters around the limits differ, so a cut one place off shows: 31 characters end in J0
// and 32 in J09.
const std::string k40 = "1234567890abcdefghijABCDEFGHIJ0987654321";

// The user's own lumido.ini in a fresh config folder, and the real keyring
// holding no PIN at the start of each test.
class PageEngineTest : public TempConfigEmptyKeyringTest {};

// The values are texts as GetSetting returns them, so the numeric port and the Call Minder flag
// appear as "1" and "0".
const std::map<std::string, std::string> kDefaults = {{"DialString", "ATM1DT"},
                                                      {"CommPort", "1"},
                                                      {"AccessDigit", ""},
                                                      {"Wait0", ""},
                                                      {"AccessNumber", ""},
                                                      {"Wait1", ""},
                                                      {"CreditCardNumber", ""},
                                                      {"CreditCardPin", ""},
                                                      {"Wait2", ""},
                                                      {"Number", ""},
                                                      {"Wait3", ",,,,,"},
                                                      {"Message", "1234"},
                                                      {"CallMinderOnly", "0"}};

TEST_F(PageEngineTest, DefaultsWithNoFile) {
    const CPageEngine engine;
    EXPECT_EQ(AllSettings(engine), kDefaults);
    EXPECT_TRUE(Succeeded(engine.LastLoad())) << "no file is no fault";
    EXPECT_EQ(engine.m_bActive, 0);
    EXPECT_EQ(engine.m_nDialTicks, 1);
    EXPECT_EQ(engine.m_nWaitTicks, 1);
    EXPECT_EQ(engine.m_pComm, nullptr);
    EXPECT_EQ(engine.m_lDialSecs, 0);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));  // reading creates nothing
}

// A text is cut after its quotes are dropped: 'ATDT12345678' in quotes still gives the nine
// characters ATDT12345. An empty text value replaces the default, while an empty or non-numeric
// port reads as 0 and not as the default 1. The message is also filtered: round brackets become
// square ones, u becomes U and the x is dropped, so "(12) u-3x" loads as "[12] U-3".
TEST_F(PageEngineTest, LoadsEachKeyWithItsLimit) {
    const struct {
        const char* line;
        const char* key;
        std::string expected;
    } cases[] = {
        {"DialString=ATDT12345678", "DialString", "ATDT12345"},
        {"Number=1234567890abcdefghijABCDEFGHIJ0987654321", "Number", k40.substr(0, 31)},
        {"Wait3=", "Wait3", ""},
        {"DialString=", "DialString", ""},
        {"CommPort=", "CommPort", "0"},
        {"CommPort=COM2", "CommPort", "0"},
        {"commport = 3 ", "CommPort", "3"},
        {"CommPort=65535", "CommPort", "-1"},
        {"Message=(12) u-3x", "Message", "[12] U-3"},
        {"Message=abcXYZ", "Message", ""},
        {"Message=1234567890123456789012345678901234(", "Message",
         "1234567890123456789012345678901"},  // cut to 31, then filtered
        {"CallMinderOnly=2", "CallMinderOnly", "1"},
        {"CreditCardPin=4321", "CreditCardPin", "4321"},  // keyring holds none
        {"Wait0=,,;x", "Wait0", ",,;x"},
        {"AccessNumber=\"18005551212\"", "AccessNumber", "18005551212"},
        {"Wait3=''", "Wait3", ""},
        {"DialString='ATDT12345678'", "DialString", "ATDT12345"},
        {"CommPort=\"3\"", "CommPort", "3"},
    };
    for (const auto& c : cases) {
        WriteIni(std::string("[Tarvox]\n") + c.line + "\n");
        // Built after the file is written, because the constructor does the load.
        const CPageEngine engine;
        EXPECT_EQ(engine.GetSetting(c.key), c.expected) << c.line;
    }
}

TEST_F(PageEngineTest, AFileThatCannotBeReadIsSaidAndTheDefaultsUsed) {
    std::filesystem::create_directories(IniPath().parent_path());
    // The link's target is its own name, so opening it fails with a loop. That is a fault to
    // report, unlike a missing file, which counts as a successful load with defaults.
    std::filesystem::create_symlink(IniPath().filename(), IniPath());
    CPageEngine engine;
    const std::string said = "Cannot read " + IniPath().string() +
                             ": Too many levels of symbolic links; using the defaults";
    EXPECT_EQ(DetailOf(engine.LastLoad()), said);
    EXPECT_EQ(AllSettings(engine), kDefaults);
    FakeClock clock;
    FakeComm comm(clock);
    // The control is attached with a load, and the result is that load's: it fails for the same
    // reason and says the same text.
    EXPECT_FALSE(engine.AttachComm(&comm));
    EXPECT_EQ(DetailOf(engine.LastLoad()), said);

    // The looping link has to go first, or WriteIni would run into it as well.
    std::filesystem::remove(IniPath());
    WriteIni("[Tarvox]\nCommPort=4\n");
    EXPECT_TRUE(engine.LoadSettings());
    EXPECT_TRUE(Succeeded(engine.LastLoad()));
    EXPECT_EQ(engine.GetCommPort(), 4);
}

// Values that read otherwise than they look (a NUL byte, a text past its
// read limit, a number that is none, a quote not closed) read as before, and
// the load names each key (never a text's value: it may be a card number).
TEST_F(PageEngineTest, ValuesThatReadOtherwiseThanTheyLookAreSaidAndReadAsBefore) {
    using namespace std::string_literals;
    // The part the notices share, so the table shows just what differs.
    const std::string in = " in " + IniPath().string();
    const struct {
        std::string text;
        // The expected notices in their order, which is that of the settings and not of the file:
        // DialString is named before Number although Number stands first in the text. An empty
        // list means that nothing is said, as for a NUL byte in another section.
        std::vector<std::string> said;
    } cases[] = {
        {"[Tarvox]\nNumber=55\0 50199\nMessage=12\n"s,
         {"The value of Number" + in + " holds a NUL byte: it is read only up to it"}},
        {"[Tarvox]\nWait0=,\0,\nCreditCardNumber=4111\0 1111\nNumber=\0\n"s,
         {"The values of Wait0, CreditCardNumber and Number" + in +
          " hold a NUL byte: each is read only up to it"}},
        {"[Tarvox]\nNumber=5550199\n[Other]\nNumber=1\0 2\n"s, {}},
        {"[Tarvox]\nCommPort=abc\nCallMinderOnly=yes\n",
         {"CommPort=abc" + in + " is not a port number: port 0 has no device",
          "CallMinderOnly=yes" + in + " is not a number: it reads as 0"}},
        {"[Tarvox]\nCommPort=\" 2\"\n",
         {"CommPort= 2" + in + " is not a port number: port 0 has no device"}},
        {"[Tarvox]\nCommPort=abc12345\n[Ports]\nCOM0=/dev/ttyUSB0\n",
         {"CommPort=abc12345" + in +
          " is not a port number: port 0 has no device but the one [Ports] COM0 names"}},
        {"[Tarvox]\nCommPort=2x\nCallMinderOnly=65537\n",
         {"CommPort=2x" + in + " is not a plain number: it reads as 2",
          "CallMinderOnly=65537" + in + " is too large a number: it reads as 1"}},
        {"[Tarvox]\nNumber=" + std::string(200, '5') + "\nDialString=ATM1DT9999\n",
         {"DialString" + in + " has 10 characters: only the first 9 are read",
          "Number" + in + " has 200 characters: only the first 31 are read"}},
        {"[Tarvox]\nDialString=\"ATM1DT\nWait3=,,,'\n",
         {"DialString" + in +
              " has a quote that is not closed: the quote is read as part of the value",
          "Wait3" + in +
              " has a quote that is not closed: the quote is read as part of the value"}},
        // As the monitor reads them: nothing to say.
        {"[Tarvox]\nCommPort=007\nCallMinderOnly=2\nDialString=\"ATM1DT\"\nNumber='5550100'\n"
         "Wait3=\nMessage=" +
             std::string(31, '1') + "\n",
         {}},
    };
    // Some numbers behind the table: 65537 keeps its low 16 bits and reads as 1, ATM1DT9999 is one
    // character over the limit of nine, and a message of exactly 31 characters is within its
    // limit. " 2" in quotes keeps its blank, and a port must start with a digit, so it reads as 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteIni(c.text);
        const CPageEngine engine;
        EXPECT_EQ(engine.LoadNotices(), c.said);
        // A notice is not a failure: the file was read, and the load still counts as successful.
        EXPECT_TRUE(Succeeded(engine.LastLoad()));
    }
    // The s suffix keeps the text behind the NUL byte; a plain literal would end there, and the
    // port and the dial string would never reach the file.
    WriteIni("[Tarvox]\nNumber=55\0 50199\nCommPort=abc\nDialString=\"ATM1DT\n"s);
    CPageEngine engine;
    EXPECT_EQ(engine.GetSetting("Number"), "55");
    EXPECT_EQ(engine.GetSetting("CommPort"), "0");
    EXPECT_EQ(engine.GetSetting("DialString"), "\"ATM1DT");
    WriteIni("[Tarvox]\nNumber=5550199\n");
    EXPECT_TRUE(engine.LoadSettings());
    // Notices belong to the latest load and do not pile up over several.
    EXPECT_TRUE(engine.LoadNotices().empty());
}

// Seen from outside with inotify: each opening of the file is an event.
TEST_F(PageEngineTest, ALoadOpensTheFileOnce) {
    WriteIni("[Tarvox]\nCommPort=4\nNumber=5551212\n");
    // Built before the watch is set, so that the constructor's own load is not counted.
    CPageEngine engine;
    // Non-blocking, because the loop below reads until the queue is empty; a blocking read would
    // then wait for ever.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Opens and closes alternate, so that no two events in a row are alike
    // (alike ones would be merged into one).
    ASSERT_GE(::inotify_add_watch(watch, IniPath().c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    EXPECT_TRUE(engine.LoadSettings());
    int opens = 0;
    // The kernel writes inotify_event records into this buffer, so it needs their alignment and
    // not that of char.
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            opens += (event->mask & IN_OPEN) != 0;
            // Records vary in length: an optional name of event->len bytes follows the fixed part,
            // and the next record starts behind it.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(engine.GetCommPort(), 4);
    EXPECT_EQ(engine.GetSetting("Number"), "5551212");
}

TEST_F(PageEngineTest, CallMinderOnlyKeepsItsValue) {
    WriteIni("[Tarvox]\nCallMinderOnly=2\n");
    const CPageEngine engine;
    EXPECT_EQ(engine.m_bCallMinderOnly, 2);  // only exactly 1 means Call Minder Only
    // GetSetting reports any value but 0 as "1" in these tests, so code that must tell 2 from 1
    // has to read the field.
    EXPECT_EQ(engine.GetSetting("CallMinderOnly"), "1");
}

TEST_F(PageEngineTest, GetSettingIgnoresLetterCase) {
    WriteIni("[Tarvox]\nWait0=,,7\n");
    const CPageEngine engine;
    for (const char* key : {"wait0", "Wait0", "WAIT0", "wAiT0"}) {
        EXPECT_EQ(engine.GetSetting(key), ",,7") << key;
    }
    // Keys are matched whole, without trimming: "Wait0 " with a blank behind it is unknown, as is
    // the name of a section.
    for (const char* key : {"Foo", "", "Wait0 ", "Ports"}) {
        EXPECT_EQ(engine.GetSetting(key), "ERROR") << key;
    }
}

// The file gets the value in full, while the field is cut at its own size, which is one more than
// a load takes: ATDT123456789 leaves ten characters in the field, where a load would give nine.
// The message is filtered on load and not here, so "(1)x" stays as it is. A port is read like a C
// number here, so " -3x" gives -3, where a load would give 0.
TEST_F(PageEngineTest, SetSettingWritesTheFileThenTheField) {
    const struct {
        const char* what;
        std::string before;  // the file's text, empty: no file
        const char* key;
        std::string value;
        std::string after;    // the file's text
        const char* setting;  // then read through GetSetting
        std::string expected;
    } cases[] = {
        {"lower-case key replaces the entry", "[Tarvox]\nCommPort=5\n", "commport", "2",
         "[Tarvox]\nCommPort=2\n", "CommPort", "2"},
        {"lower-case key added as spelled", "[Tarvox]\nNumber=1\n", "commport", "2",
         "[Tarvox]\nNumber=1\ncommport=2\n", "CommPort", "2"},
        {"port parsed like a C number", "", "CommPort", " -3x", "[TARVOX]\nCommPort= -3x\n",
         "CommPort", "-3"},
        {"40 characters in full, field 32", "", "Wait1", k40, "[TARVOX]\nWait1=" + k40 + "\n",
         "Wait1", k40.substr(0, 32)},
        {"dial prefix field 10", "", "DialString", "ATDT123456789",
         "[TARVOX]\nDialString=ATDT123456789\n", "DialString", "ATDT123456"},
        {"message stored unfiltered", "", "Message", "(1)x", "[TARVOX]\nMessage=(1)x\n", "Message",
         "(1)x"},
        {"call minder value kept", "", "CallMinderOnly", "2", "[TARVOX]\nCallMinderOnly=2\n",
         "CallMinderOnly", "1"},
        {"empty value stored", "[Tarvox]\nWait3=,,,,,\n", "Wait3", "", "[Tarvox]\nWait3=\n",
         "Wait3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the folder too, so that a case without a text starts with neither file nor
        // folder and the save has to create both.
        std::filesystem::remove_all(IniPath().parent_path());
        if (!c.before.empty())
            WriteIni(c.before);
        CPageEngine engine;
        engine.SetSetting(c.key, c.value);
        EXPECT_TRUE(Succeeded(engine.LastWriteResult()));
        EXPECT_EQ(ReadIni(), c.after);
        EXPECT_EQ(engine.GetSetting(c.setting), c.expected);
    }
}

TEST_F(PageEngineTest, AFortyCharacterWaitLoadsAsThirtyOne) {
    // The file now holds 40 characters and this engine's field 32; the fresh engine below sees
    // what the load limit leaves.
    CPageEngine(/*default*/).SetSetting("Wait1", k40);
    EXPECT_EQ(CPageEngine().GetSetting("Wait1"), k40.substr(0, 31));
}

TEST_F(PageEngineTest, AnUnknownKeyIsWrittenAndChangesNoField) {
    CPageEngine engine;
    const auto before = AllSettings(engine);
    // The key goes into the file for whoever reads it there; the engine has no field for it, so
    // GetSetting still answers ERROR.
    engine.SetSetting("Foo", "x");
    EXPECT_TRUE(Succeeded(engine.LastWriteResult()));
    EXPECT_EQ(ReadIni(), "[TARVOX]\nFoo=x\n");
    EXPECT_EQ(AllSettings(engine), before);
    EXPECT_EQ(engine.GetSetting("Foo"), "ERROR");
}

TEST_F(PageEngineTest, ALegacyPinMovesToTheKeyringOnSave) {
    for (const char* key : {"CreditCardPin", "CREDITCARDPIN", "creditcardpin"}) {
        SCOPED_TRACE(key);
        // The pass before stored 4321. Without clearing it, the check below could be met from the
        // keyring and not from the file.
        ASSERT_TRUE(DefaultPinStore().Store(""));
        WriteIni("[Tarvox]\nNumber=1\nCreditCardPin=4321\nWait3=,\n");

        CPageEngine engine;
        ASSERT_EQ(engine.GetSetting("CreditCardPin"), "4321");
        // Saves the value just loaded, as a dialog does whose user changed nothing. The entry
        // leaves the file whichever way the key is spelled.
        engine.SetSetting(key, engine.GetSetting("CreditCardPin"));
        EXPECT_TRUE(Succeeded(engine.LastWriteResult()));
        EXPECT_EQ(ReadIni(), "[Tarvox]\nNumber=1\nWait3=,\n");
        EXPECT_EQ(StoredPin(), "4321");
        // The file has no PIN any more, so a fresh engine can have it from the keyring alone.
        EXPECT_EQ(CPageEngine().GetSetting("CreditCardPin"), "4321");
    }
}

TEST_F(PageEngineTest, TheKeyringPinWinsOverTheFile) {
    ASSERT_TRUE(DefaultPinStore().Store(k40));
    WriteIni("[Tarvox]\nCreditCardPin=4321\n");
    // Cut to 32 characters and not to 31: the limit for texts read from the file does not apply to
    // a PIN from the keyring.
    EXPECT_EQ(CPageEngine().GetSetting("CreditCardPin"), k40.substr(0, 32));
}

// The refused PIN goes nowhere in the clear, and the file's old entry stays:
// it is the PIN that a store which cannot be read falls back to, and would
// be lost with the store's failure.
TEST_F(PageEngineTest, APinTheKeyringRefusesIsReportedAndNotWrittenInTheClear) {
    WriteIni("[Tarvox]\nCreditCardPin=4321\n");
    CProfileStore profile(IniPath());
    FakePinStore pins;
    // Makes the fake refuse to store, while the engine can still be built and load the file's PIN.
    pins.failStores = true;
    FakeClock clock;
    CPageEngine engine(profile, pins, clock);

    engine.SetSetting("CreditCardPin", "8642");
    EXPECT_FALSE(engine.LastWriteResult().Ok());
    EXPECT_FALSE(DetailOf(engine.LastWriteResult()).empty());
    // The error text may end up in a log or on the screen, so it must not contain the PIN.
    EXPECT_EQ(DetailOf(engine.LastWriteResult()).find("8642"), std::string::npos);
    EXPECT_EQ(ReadIni(), "[Tarvox]\nCreditCardPin=4321\n");
    EXPECT_EQ(engine.GetSetting("CreditCardPin"), "8642");  // the field is set either way
    // With the store unreadable, a new engine falls back to the file's entry. That works just
    // because the failed save left the entry in place.
    pins.unavailable = "the keyring is down";
    EXPECT_EQ(CPageEngine(profile, pins, clock).GetSetting("CreditCardPin"), "4321");
}

// The file's entry serves whenever the store holds no PIN for us: none
// stored, no keyring at all, or a keyring that could not be read.
TEST_F(PageEngineTest, TheFileEntryServesWhenTheStoreHasNoPin) {
    WriteIni("[Tarvox]\nCreditCardPin=4321\n");
    CProfileStore profile(IniPath());
    FakeClock clock;
    const struct {
        const char* what;
        // Nothing stands for a store without a PIN; a PIN here is expected to win over the file's
        // 4321.
        std::optional<std::string> stored;
        std::string unavailable;
        std::string expected;
    } cases[] = {
        {"none stored", std::nullopt, "", "4321"},
        {"unavailable", std::nullopt, "Timeout was reached", "4321"},
        {"the store's PIN first", "2468", "", "2468"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePinStore pins;
        pins.m_pin = c.stored;
        pins.unavailable = c.unavailable;
        EXPECT_EQ(CPageEngine(profile, pins, clock).GetSetting("CreditCardPin"), c.expected);
    }
}

TEST_F(PageEngineTest, AFailedWriteIsReportedAndTheFieldStillSet) {
    // A plain file with the folder's name keeps the folder from being created. The temporary
    // stream is closed at the end of the statement.
    std::ofstream(m_root / "lumido") << "a file where the folder belongs";
    CPageEngine engine;
    engine.SetSetting("Number", "5551212");
    EXPECT_FALSE(engine.LastWriteResult().Ok());
    EXPECT_NE(DetailOf(engine.LastWriteResult()).find(m_root.string()), std::string::npos);
    EXPECT_EQ(engine.GetSetting("Number"), "5551212");

    std::filesystem::remove(m_root / "lumido");
    // The same engine can save again once the obstacle is gone: LastWriteResult speaks of the
    // latest write, and the earlier failure does not stick.
    engine.SetSetting("Number", "5551213");
    EXPECT_TRUE(Succeeded(engine.LastWriteResult()));
}

TEST_F(PageEngineTest, GarbageFilesAreSurvived) {
    const struct {
        const char* what;
        // Some literals are split in two because an escape would swallow what follows: \x7f would
        // take the E of ELF as another hex digit, and \0 would take the 5 as an octal one.
        std::string text;
        const char* key;
        std::string expected;
    } cases[] = {
        {"binary garbage",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x00\x10"s,
         "Number", ""},
        {"NUL bytes in a value",
         "[Tarvox]\nNumber=55\0"
         "5\n"s,
         "Number", "55"},
        {"a 1 MB line", "[Tarvox]\nWait0=" + std::string(1 << 20, ',') + "\nNumber=7\n", "Number",
         "7"},
        {"CR LF", "[Tarvox]\r\nNumber=7\r\n", "Number", "7"},
        {"byte-order mark", "\xEF\xBB\xBF[Tarvox]\nNumber=7\n", "Number", "7"},
        {"header without ]", "[Tarvox\nNumber=7\n", "Number", "7"},
        {"garbage keeps defaults", "\xff\xfe\x00\x01"s, "Wait3", ",,,,,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.text);
        CPageEngine engine;
        EXPECT_EQ(engine.GetSetting(c.key), c.expected);
        // A save over it adds its entry and keeps every other byte.
        engine.SetSetting("Foo", "x");
        ASSERT_TRUE(Succeeded(engine.LastWriteResult()));
        const std::string after = ReadIni();
        // Stops the case here if nothing was added; the unsigned subtraction below would otherwise
        // wrap round.
        ASSERT_GT(after.size(), c.text.size());
        // Finds the one inserted stretch. The common start ends where the insertion begins, and
        // its length is the difference of the two sizes, so what follows it must equal the rest of
        // the old text. If 17 bytes become 23 and all 17 agree, the last 6 are the insertion.
        std::size_t same = 0;
        while (same < c.text.size() && after[same] == c.text[same])
            ++same;
        const std::size_t added = after.size() - c.text.size();
        EXPECT_EQ(after.substr(same + added), c.text.substr(same));
        EXPECT_NE(after.substr(same, added).find("Foo=x"), std::string::npos);
        // Read through the profile store, since GetSetting knows no Foo.
        EXPECT_EQ(CProfileStore(IniPath()).ReadString("Tarvox", "Foo", "", 32), "x");
        EXPECT_EQ(CPageEngine().GetSetting(c.key), c.expected);
    }
    // Unreadable: a directory in the file's place.
    std::filesystem::remove(IniPath());
    // A directory exists but cannot be read as a file, and the engine comes up with its defaults
    // all the same.
    std::filesystem::create_directories(IniPath());
    EXPECT_EQ(CPageEngine().GetSetting("DialString"), "ATM1DT");
}

TEST_F(PageEngineTest, ASaveKeepsOtherSectionsAndCommentsByteForByte) {
    WriteIni(
        "; Lumido settings\r\n"
        "[Ports]\r\n"
        "COM1=/dev/ttyACM0\r\n"
        "\r\n"
        "[Tarvox]\r\n"
        "# the pager\r\n"
        "Number = 5551212\r\n"
        "Message=[1]\r\n"
        "\r\n"
        "[Extra]\r\n"
        "Number=keep me ; not a comment\r\n");
    // The file's Message is not among the saved keys and must survive. The existing Number is
    // replaced where it stands, with its spacing, while the Number in [Extra] is another section's
    // and stays.
    CPageEngine engine;
    // What the setup dialog saves, in its order.
    const std::pair<const char*, const char*> saved[] = {{"DialString", "ATDT"},
                                                         {"CommPort", "1"},
                                                         {"AccessDigit", ""},
                                                         {"Wait0", ""},
                                                         {"AccessNumber", ""},
                                                         {"Wait1", ""},
                                                         {"CreditCardNumber", ""},
                                                         {"CreditCardPin", ""},
                                                         {"Wait2", ""},
                                                         {"Number", "5559999"},
                                                         {"Wait3", ",,,,,"},
                                                         {"CallMinderOnly", "0"}};
    for (const auto& [key, value] : saved) {
        engine.SetSetting(key, value);
        ASSERT_TRUE(Succeeded(engine.LastWriteResult())) << key;
    }
    // New entries follow the section's last one in the order they were saved, with the file's CR
    // LF endings. CreditCardPin was saved too, yet has no line here: even an empty PIN goes to the
    // store and not to the file.
    EXPECT_EQ(ReadIni(),
              "; Lumido settings\r\n"
              "[Ports]\r\n"
              "COM1=/dev/ttyACM0\r\n"
              "\r\n"
              "[Tarvox]\r\n"
              "# the pager\r\n"
              "Number = 5559999\r\n"
              "Message=[1]\r\n"
              "DialString=ATDT\r\n"
              "CommPort=1\r\n"
              "AccessDigit=\r\n"
              "Wait0=\r\n"
              "AccessNumber=\r\n"
              "Wait1=\r\n"
              "CreditCardNumber=\r\n"
              "Wait2=\r\n"
              "Wait3=,,,,,\r\n"
              "CallMinderOnly=0\r\n"
              "\r\n"
              "[Extra]\r\n"
              "Number=keep me ; not a comment\r\n");
}

// What Setup's OK does in one save ends as the same SetSetting calls in
// turn: the same file (an older setup's PIN entry gone), keyring and fields.
TEST_F(PageEngineTest, OneSaveEndsAsTheSameSetSettingCalls) {
    // Holds every setting but Message, with the PIN in the middle, so that entries for the file
    // come both before and after the one for the keyring.
    const std::vector<std::pair<std::string, std::string>> saved = {
        {"DialString", "ATDT"},
        {"CommPort", "2"},
        {"AccessDigit", "9"},
        {"Wait0", ","},
        {"AccessNumber", "18005"},
        {"Wait1", ",,"},
        {"CreditCardNumber", "4111222233334123"},
        {"CreditCardPin", "8642"},
        {"Wait2", ""},
        {"Number", "5559999"},
        {"Wait3", ",,,,,"},
        {"CallMinderOnly", "1"}};
    // The old PIN, an entry spelled with blanks and a second section show whether one combined
    // save treats them as single saves do.
    const std::string start =
        "; mine\r\n[Tarvox]\r\nCreditCardPin=4321\r\nNumber = 1\r\n\r\n[Other]\r\nA=1\r\n";

    WriteIni(start);
    CPageEngine oneByOne;
    for (const auto& [key, value] : saved) {
        oneByOne.SetSetting(key, value);
        ASSERT_TRUE(Succeeded(oneByOne.LastWriteResult())) << key;
    }
    // The single saves set the standard; the expected text is not written out, so this test checks
    // that both ways agree, not what the file looks like.
    const std::string expected = ReadIni();
    EXPECT_EQ(expected.find("4321"), std::string::npos);
    EXPECT_EQ(StoredPin(), "8642");

    // The single saves left 8642 in the keyring. It is cleared so that the check after the
    // combined save proves that save's own work.
    ASSERT_TRUE(DefaultPinStore().Store(""));
    WriteIni(start);
    CPageEngine together;
    // The file and the PIN report separately, because one can fail without the other.
    const CPageEngine::SaveResult result = together.SetSettings(saved);
    EXPECT_TRUE(Succeeded(result.file));
    EXPECT_TRUE(Succeeded(result.pin));
    EXPECT_EQ(ReadIni(), expected);
    EXPECT_EQ(StoredPin(), "8642");
    EXPECT_EQ(AllSettings(together), AllSettings(oneByOne));
}

// A save whose file cannot be written saves nothing: the keyring keeps its
// PIN, so that "could not be saved" is the whole truth.
TEST_F(PageEngineTest, AFileThatCannotBeWrittenSavesNotEvenThePin) {
    ASSERT_TRUE(DefaultPinStore().Store("2468"));
    std::ofstream(m_root / "lumido") << "a file where the folder belongs";
    // The first list would replace the PIN, the second would clear it and has no entry with a
    // value for the file. Both must leave 2468 in the keyring.
    for (const std::vector<std::pair<std::string, std::string>>& settings :
         {std::vector<std::pair<std::string, std::string>>{{"Number", "1"},
                                                           {"CreditCardPin", "1357"}},
          {{"CreditCardPin", ""}}}) {
        CPageEngine engine;
        const CPageEngine::SaveResult result = engine.SetSettings(settings);
        EXPECT_FALSE(result.file.Ok());
        EXPECT_FALSE(DetailOf(result.file).empty());
        // The PIN counts as failed even though the keyring itself works: it is not stored once the
        // file has failed.
        EXPECT_FALSE(result.pin.Ok());
        EXPECT_EQ(StoredPin(), "2468");
    }
}

TEST_F(PageEngineTest, AttachCommStoresTheControlAndLoadsAgain) {
    CPageEngine engine;
    engine.Activate();
    engine.m_nDialTicks = 17;
    engine.m_lDialSecs = 40;
    engine.m_szMessage = "[-] [12:34]";
    // Written after the engine was built, so port 4 and the reset message can come just from the
    // load inside AttachComm.
    WriteIni("[Tarvox]\nCommPort=4\n");

    FakeClock clock;
    FakeComm comm(clock);
    EXPECT_TRUE(engine.AttachComm(&comm));
    EXPECT_EQ(engine.m_pComm, &comm);
    EXPECT_EQ(engine.GetCommPort(), 4);
    // The file has no Message, so the load puts the default back over the header set above.
    EXPECT_EQ(engine.GetSetting("Message"), "1234");
    // A load leaves the cycle's own fields alone.
    EXPECT_EQ(engine.IsActive(), 1);
    EXPECT_EQ(engine.m_nDialTicks, 17);
    EXPECT_EQ(engine.m_lDialSecs, 40);
}

TEST_F(PageEngineTest, SetCardPinChangesMemoryOnly) {
    CPageEngine engine;
    // Serves a PIN that is meant for this run: the field is cut at 32 characters as in a save, but
    // neither the file nor the keyring is touched.
    engine.SetCardPin(k40);
    EXPECT_EQ(engine.GetSetting("CreditCardPin"), k40.substr(0, 32));
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
    EXPECT_EQ(StoredPin(), std::nullopt);
}

}  // namespace

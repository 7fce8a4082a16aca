/*
 * Pins down the INI text functions, which work on strings and touch no file: looking a value up,
 * changing or deleting an entry, judging whether a name or value can be written, and reading
 * numbers. Most tests run a table of cases through one function and print the case on failure.
 * Reading is lenient, so garbage and unclosed headers are read past, while editing must leave the
 * bytes around the entry as they were. The writable checks tie the two together: they refuse text
 * that a later lookup would split or cut.
 */
#include "settings/IniText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using namespace std::string_literals;

namespace {

struct LookupCase {
    const char* what;
    // A std::string, not a char pointer, because some texts hold NUL bytes and are written with
    // the s suffix to keep their full length.
    std::string text;
    const char* section;
    const char* key;
    // Nothing means the key is absent; an empty string means it is there with an empty value, as
    // in "Wait3=".
    std::optional<std::string> expected;
};

// Sections of the same name, in any letter case, count as one: a key missing from the first
// [Tarvox] is still found under a later [TARVOX]. Where a key occurs twice, the first one wins.
TEST(IniText, LooksUpValues) {
    const LookupCase cases[] = {
        {"names ignore case", "[Tarvox]\nCommPort=3\n", "TARVOX", "commport", "3"},
        {"blanks trimmed", "[Tarvox]\n  Number \t=  555 1212 \t\n", "Tarvox", "Number", "555 1212"},
        {"comments skipped", "[Tarvox]\n;Number=1\n  #Number=2\nNumber=3\n", "Tarvox", "Number",
         "3"},
        {"first duplicate wins", "[Tarvox]\nNumber=1\nNUMBER=2\n", "Tarvox", "Number", "1"},
        {"CR LF", "[Tarvox]\r\nNumber=1\r\nWait0=,\r\n", "Tarvox", "Number", "1"},
        {"byte-order mark", "\xEF\xBB\xBF[Tarvox]\nNumber=1\n", "Tarvox", "Number", "1"},
        {"header without ]", "[Tarvox\nNumber=1\n", "Tarvox", "Number", "1"},
        {"empty value", "[Tarvox]\nWait3=\n", "Tarvox", "Wait3", ""},
        {"missing key", "[Tarvox]\nWait2=x\n", "Tarvox", "Wait3", std::nullopt},
        {"missing section", "[Other]\nNumber=1\n", "Tarvox", "Number", std::nullopt},
        {"before any section", "Number=1\n[Tarvox]\n", "Tarvox", "Number", std::nullopt},
        {"other section first", "[Other]\nNumber=1\n[Tarvox]\nNumber=2\n", "Tarvox", "Number", "2"},
        {"section again later", "[Tarvox]\nA=1\n[X]\nNumber=1\n[TARVOX]\nNumber=2\n", "Tarvox",
         "Number", "2"},
        {"line without =", "[Tarvox]\nNumber\n=5\n", "Tarvox", "Number", std::nullopt},
        {"NUL ends a value", "[Tarvox]\nNum\0ber=1\nNumber=12\0 34\n"s, "Tarvox", "Number", "12"},
        {"binary garbage around",
         "\x01\xff\xfe[\x80\n\0\0\0\n[Tarvox]\n\x9b=\x9b\nMessage=\xe9t\xe9\n\xff\xff"s, "Tarvox",
         "Message", "\xe9t\xe9"},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(ini::Lookup(c.text, c.section, c.key), c.expected) << c.what;
    }
}

// The pair is judged by the first and last character of the trimmed value, and both must be the
// same kind of quote. So "a"b" loses its outer quotes and keeps the inner one, while "a' stays as
// it is.
TEST(IniText, DropsOneMatchingPairOfQuotes) {
    const struct {
        std::string value;  // as the line has it after "Key="
        std::string expected;
    } cases[] = {
        {"\"18005551212\"", "18005551212"},
        {"'18005551212'", "18005551212"},
        {"  \"555 1212\" \t", "555 1212"},  // blanks outside the quotes trimmed
        {"\" ,, \"", " ,, "},               // blanks inside kept
        {"\"\"", ""},
        {"''", ""},
        {"\"\"abc\"\"", "\"abc\""},  // one pair only
        {"\"a\"b\"", "a\"b"},
        {"\"abc", "\"abc"},  // no pair: as it stands
        {"abc\"", "abc\""},
        {"\"a'", "\"a'"},
        {"'a\"", "'a\""},
        {"\"", "\""},
        {"'", "'"},
        {"a\"b\"", "a\"b\""},  // quotes not around the whole value
        {"\"ab\"c", "\"ab\"c"},
        {"\"12\0 34\""s, "\"12"},  // the value ends at the NUL, which leaves no pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini::Lookup("[Tarvox]\nNumber=" + c.value + "\n", "Tarvox", "Number"), c.expected)
            << c.value;
    }
}

TEST(IniText, AnIndexAnswersEveryLookupOfItsText) {
    std::string text = "[Tarvox]\nA=1\n[Ports]\nCOM1=/dev/ttyACM0\n[tarvox]\nB='2'\nA=3\n";
    const ini::Index index(text);
    text.assign(text.size(), 'x');  // the index keeps its own copy
    // A stands in both blocks of the section, as 1 and then as 3; the first wins in the index as
    // it does in ini::Lookup.
    EXPECT_EQ(index.Lookup("TARVOX", "a"), "1");
    EXPECT_EQ(index.Lookup("Tarvox", "B"), "2");
    EXPECT_EQ(index.Lookup("Ports", "COM1"), "/dev/ttyACM0");
    EXPECT_EQ(index.Lookup("Ports", "A"), std::nullopt);
    // An index built from no text answers with nothing.
    EXPECT_EQ(ini::Index().Lookup("Tarvox", "A"), std::nullopt);
}

TEST(IniText, LooksUpInALongLine) {
    const std::string text = "[Tarvox]\nJunk=" + std::string(1 << 20, 'x') + "\nNumber=7\n";
    EXPECT_EQ(ini::Lookup(text, "Tarvox", "Number"), "7");
    // The value comes back whole: limits on length are not set at this level.
    EXPECT_EQ(ini::Lookup(text, "Tarvox", "Junk")->size(), std::size_t{1} << 20);
}

struct EditCase {
    const char* what;
    std::string text;
    const char* key;
    std::optional<std::string> value;  // nothing: delete the key
    std::string expected;
};

// The section is passed as TARVOX throughout. An existing [Tarvox] header keeps its own spelling,
// and the passed one appears just where the section has to be added. A new entry goes behind the
// section's last entry, before the blank line and the comment that lead to the next section.
TEST(IniText, EditsKeepEverythingElse) {
    const EditCase cases[] = {
        {"replace keeps spelling and spacing", "; mine\n[Tarvox]\nCommPort = 5  \nNumber=1\n",
         "commport", "2", "; mine\n[Tarvox]\nCommPort = 2\nNumber=1\n"},
        {"replace an empty value", "[Tarvox]\nWait3=\n", "Wait3", ",,", "[Tarvox]\nWait3=,,\n"},
        {"add after the section's last entry", "[Tarvox]\nA=1\n\n; about Other\n[Other]\nB=2\n",
         "Number", "9", "[Tarvox]\nA=1\nNumber=9\n\n; about Other\n[Other]\nB=2\n"},
        {"add to an unterminated header", "[Tarvox]", "A", "1", "[Tarvox]\nA=1\n"},
        {"add the section at the end", "[Other]\nB=2", "Foo", "x",
         "[Other]\nB=2\n[TARVOX]\nFoo=x\n"},
        {"add to nothing", "", "Foo", "x", "[TARVOX]\nFoo=x\n"},
        {"CR LF kept on add", "[Tarvox]\r\nA=1\r\n", "B", "2", "[Tarvox]\r\nA=1\r\nB=2\r\n"},
        {"CR LF kept on replace", "[Tarvox]\r\nA=1\r\n", "a", "3", "[Tarvox]\r\nA=3\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[Tarvox]\nA=1\n", "A", "2",
         "\xEF\xBB\xBF[Tarvox]\nA=2\n"},
        {"garbage kept", "\xff\0\x01\n[Tarvox]\nA=1\n\x80\x80"s, "A", "2",
         "\xff\0\x01\n[Tarvox]\nA=2\n\x80\x80"s},
        {"delete every duplicate in the section",
         "[Tarvox]\nCreditCardPin=1\nA=1\ncreditcardpin=2\n[Other]\nCreditCardPin=3\n",
         "CreditCardPin", std::nullopt, "[Tarvox]\nA=1\n[Other]\nCreditCardPin=3\n"},
        {"delete an unterminated last line", "[Tarvox]\nA=1\nCreditCardPin=1", "CreditCardPin",
         std::nullopt, "[Tarvox]\nA=1\n"},
        {"delete a missing key", "[Tarvox]\nA=1\n", "CreditCardPin", std::nullopt,
         "[Tarvox]\nA=1\n"},
    };
    for (const EditCase& c : cases) {
        // A case without a value deletes, which removes duplicates too; otherwise the first
        // duplicate's removal would bring the second to light.
        const std::string out = c.value ? ini::SetValue(c.text, "TARVOX", c.key, *c.value)
                                        : ini::DeleteKey(c.text, "TARVOX", c.key);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(IniText, RefusesNamesAndValuesThatWouldReadBackOtherwise) {
    using namespace std::string_view_literals;
    // Read back, " A" would be trimmed to A, "A=B" would split at the first =, and [, ; or # in
    // front would make the line a header or a comment. The sv suffix keeps the length of the key
    // with a NUL inside.
    for (const std::string_view key :
         {""sv, " A"sv, "A "sv, "A=B"sv, "[A"sv, ";A"sv, "#A"sv, "A\nB"sv, "A\rB"sv, "A\0B"sv}) {
        EXPECT_FALSE(ini::IsWritableKey(key)) << testing::PrintToString(key);
    }
    EXPECT_TRUE(ini::IsWritableKey("Foo"));
    // A line break would end the entry and could start a section of its own. In "12\0003" the
    // octal escape takes three digits, so the text is 1, 2, NUL, 3.
    for (const std::string_view value : {"1\n[Other]"sv, "1\r"sv, "12\0003"sv})
        EXPECT_FALSE(ini::IsWritableValue(value)) << testing::PrintToString(value);
    // Behind the first = these characters have no meaning of their own.
    EXPECT_TRUE(ini::IsWritableValue(" ,,=;[x] "));
    // A ] inside the name would close the header early.
    for (const std::string_view section : {""sv, "A]B"sv, "A\nB"sv, "A\rB"sv, "A\0B"sv})
        EXPECT_FALSE(ini::IsWritableSection(section)) << testing::PrintToString(section);
    EXPECT_TRUE(ini::IsWritableSection("Tarvox"));
}

TEST(IniText, ReadsNumbers) {
    const struct {
        const char* text;
        // Takes digits from the very first character, so a blank or a sign gives 0.
        int16_t leadingDigits;
        // Skips blanks and accepts a sign. Both readings keep the low 16 bits: 70000 - 65536 =
        // 4464, and 65535 becomes -1.
        int16_t parsed;
    } cases[] = {
        {"12", 12, 12},    {"12abc", 12, 12},     {"abc", 0, 0},         {"", 0, 0},
        {"  -3x", 0, -3},  {"+7", 0, 7},          {"\t42", 0, 42},       {"-", 0, 0},
        {"65535", -1, -1}, {"70000", 4464, 4464}, {"-32768", 0, -32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini::LeadingDigitsToInt16(c.text), c.leadingDigits) << c.text;
        EXPECT_EQ(ini::ParseInt16(c.text), c.parsed) << c.text;
    }
}

}  // namespace

// Names for numbers and the patterns of NeverPage and PageOnly, as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/CallerRules.h"
#include "settings/IniText.h"

namespace {

const CCallerNames& Names() {
    static const CCallerNames names({{"5551234", "Office"},
                                     {"+44 20 7946 0123", "London"},
                                     {"7946 0123", "Short"},  // 8 digits: a suffix too
                                     {"123", "Extension"},    // too short to be a suffix
                                     {"555 9876", "Desk"},    // the shorter one first
                                     {"1 212 555 9876", "New York"},
                                     {"shop", "NotANumber"},
                                     {"5550000", ""}});
    return names;
}

TEST(CallerNames, ANumberIsNamedAsReportedOrByItsLastDigits) {
    struct Case {
        const char* number;
        const char* name;
    } cases[] = {
        {"5551234", "Office"},
        {"15551234", "Office"},  // an area or country code in front
        {"0015551234", "Office"},
        {"551234", ""},  // fewer digits than the entry: not it
        {"5551235", ""},
        {"442079460123", "London"},    // written with + and blanks in the file
        {"00442079460123", "London"},  // the longest suffix wins over "Short"
        {"079460123", "Short"},
        {"0012125559876", "New York"},  // and so whichever comes first in the file
        {"15559876", "Desk"},
        {"123", "Extension"},  // as reported: named
        {"4567123", ""},       // but a 3-digit entry names no longer number
        {"P", ""},
        {"O", ""},
        {"", ""},
        {"5550000", ""},  // an empty name names nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names().Lookup(c.number), c.name) << c.number;
    EXPECT_TRUE(Names().HasName("office"));
    EXPECT_FALSE(Names().HasName("NotANumber"));
}

TEST(CallerPatterns, DigitsWildcardsWordsAndNames) {
    struct Case {
        const char* patterns;
        const char* number;
        bool matches;
    } cases[] = {
        {"5551234", "5551234", true},
        {"5551234", "15551234", true},  // suffix of seven digits
        {"5551234", "5551235", false},
        {"555123", "1555123", false},  // six digits match only as they stand
        {"555123", "555123", true},
        {"555????", "5559876", true},
        {"555????", "555987", false},   // ? is exactly one digit
        {"555????", "15559876", true},  // seven places: a suffix too
        {"555*", "5559876", true},
        {"555*", "555", true},
        {"555*", "1555987", false},  // * only at the end: a prefix
        {"1800*", "18005550199", true},
        {"*", "5551234", true},
        {"*", "P", false},  // no number: only the words speak of it
        {"*", "", false},
        {"5551234", "P", false},
        {"withheld", "P", true},
        {"WITHHELD", "P", true},
        {"withheld", "O", false},
        {"unknown", "O", true},
        {"unknown", "", true},  // no report at all
        {"unknown", "P", false},
        {"unknown", "5551234", false},
        {"Office", "5551234", true},  // its name from [Names]
        {"office", "15551234", true},
        {"Office", "5550000", false},
        {"1234,5678 , Office\t9*", "5551234", true},
        {"1234,5678 , Office\t9*", "9", true},
        {"1234,5678 , Office\t9*", "5678", true},
        {"1234,5678 , Office\t9*", "5550000", false},
        {"55*5", "5505", false},  // a star inside is no pattern but a name
        {"", "5551234", false},
        {" , ", "5551234", false},
    };
    for (const Case& c : cases) {
        const CCallerPatterns p = CCallerPatterns::Parse(c.patterns, Names());
        const CallerKey caller{c.number, Names().Lookup(c.number)};
        EXPECT_EQ(p.Matches(caller), c.matches) << "'" << c.patterns << "' on '" << c.number << "'";
    }
    std::vector<std::string> strangers;
    EXPECT_TRUE(CCallerPatterns::Parse(" , ", Names()).Empty());
    CCallerPatterns::Parse("Office Ofice 555* unknown 55*5", Names(), &strangers);
    EXPECT_EQ(strangers, (std::vector<std::string>{"Ofice", "55*5"}));
}

TEST(CallerPatterns, NeverPageWinsAndAnEmptyPageOnlyAllowsAll) {
    const auto parse = [](const char* text) { return CCallerPatterns::Parse(text, Names()); };
    const CallerKey office{"5551234", "Office"};
    const CallerKey none{"", ""};
    EXPECT_EQ(PageHeldBack(parse(""), parse(""), office, "who"), "");
    EXPECT_EQ(PageHeldBack(parse("Office"), parse("Office"), office, "who"), "who is in NeverPage");
    EXPECT_EQ(PageHeldBack(parse(""), parse("5550000"), office, "who"), "who is not in PageOnly");
    EXPECT_EQ(PageHeldBack(parse(""), parse("Office"), none, "who"), "who is not in PageOnly");
    EXPECT_EQ(PageHeldBack(parse("withheld"), parse(""), none, "who"), "");
}

TEST(IniEntries, EveryKeyOfASectionOnceInTheTextsOrder) {
    const ini::Index index(
        "[Names]\n5551234=Office\n[Other]\n1=x\n[names]\n5550000=\"Bob\"\n5551234=Again\n");
    EXPECT_EQ(index.Entries("NAMES"), (std::vector<std::pair<std::string, std::string>>{
                                          {"5551234", "Office"}, {"5550000", "Bob"}}));
    EXPECT_TRUE(index.Entries("Missing").empty());
}

}  // namespace

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Names for the numbers a user knows ([Names] in lumido.ini) and the
// patterns that say which callers page ([Lumido] NeverPage and PageOnly).
// Plain functions over text: the caller is its number as the modem reported
// it ("P" withheld, "O" unknown, empty when no report came) and the name
// that [Names] gives it.

struct CallerKey {
    std::string number;  // as reported: digits, "P", "O", or empty (no report)
    std::string alias;   // from [Names]; empty when none
};

// A line that puts a country or area code in front of the number still
// ends with the number itself: an entry of at least this many digits also
// names a longer number that ends with it. Fewer digits would let a short
// extension name half the numbers in the country.
inline constexpr std::size_t kMinSuffixDigits = 7;

// The [Names] section: "5551234=Office".
class CCallerNames {
  public:
    CCallerNames() = default;
    // Keys without a digit, or with other characters than digits and the
    // usual "+-() ." of a written number, are no numbers and name nothing.
    // Of two entries for one number (their digits equal) the first is used.
    explicit CCallerNames(const std::vector<std::pair<std::string, std::string>>& entries);

    // The name of the number: the entry written as the number (its digits
    // equal), else the longest entry of at least kMinSuffixDigits digits
    // that the number's digits end with; empty when none names it, and for
    // a withheld or unknown number.
    std::string Lookup(std::string_view number) const;
    // Whether some entry has this name (letter case aside).
    bool HasName(std::string_view name) const;
    bool Empty() const { return m_byDigits.empty(); }

    // An entry left unused by an earlier one for the same number with
    // another name, each as written ("555-1234=Home").
    struct SameNumber {
        std::string used, unused;
    };
    const std::vector<SameNumber>& SameNumbers() const { return m_sameNumbers; }

  private:
    // By digits and by name in capitals, so that a contacts export of tens of
    // thousands of entries is built and looked up in linear time.
    std::unordered_map<std::string, std::string> m_byDigits;
    std::unordered_set<std::string> m_names;
    std::vector<SameNumber> m_sameNumbers;
};

// A list of patterns separated by blanks or commas: digits with "?" for one
// digit (also matching a longer number that ends with them, once there are
// kMinSuffixDigits of them), a trailing "*" for any rest ("555*": every
// number that begins with 555), "withheld" (P), "unknown" (O, or no report
// at all), or a name from [Names].
class CCallerPatterns {
  public:
    CCallerPatterns() = default;
    // Tokens that are neither a number pattern, nor a word, nor a name of
    // `names` are kept as names (they match nothing until [Names] has them)
    // and listed in `strangers` when given.
    static CCallerPatterns Parse(std::string_view text, const CCallerNames& names,
                                 std::vector<std::string>* strangers = nullptr);

    bool Empty() const { return m_patterns.empty(); }
    bool Matches(const CallerKey& caller) const;

  private:
    enum class Kind { kDigits, kWithheld, kUnknown, kName };
    struct Pattern {
        Kind kind;
        std::string text;   // digits and "?" without the "*", or the name
        bool rest = false;  // a trailing "*"
    };
    static bool MatchesOne(const Pattern& p, const CallerKey& caller);
    std::vector<Pattern> m_patterns;
};

// Why a call of this caller pages no one: "<who> is in NeverPage" or
// "<who> is not in PageOnly"; empty when its page may go out. `who` is the
// caller as it is to be named in that sentence.
std::string PageHeldBack(const CCallerPatterns& neverPage, const CCallerPatterns& pageOnly,
                         const CallerKey& caller, const std::string& who);

#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Prints the last `count` events of the history file at `path` (0: all) as a
// table, oldest first. 0 also when there is no history yet (it says so); 1
// when the file cannot be read.
// With a filter, the last `count` of the events that it takes.
namespace history {
class CallerFilter;
}
// A page's card number is shown masked; `cardNumber` is the one set now, for
// records of older versions that kept it (history::MaskCardNumber).
int RunHistory(std::size_t count, const std::string& path, std::FILE* out, std::FILE* err,
               history::CallerFilter* filter = nullptr, const std::string& cardNumber = {});

// --history --from PATTERNS: the names of [Names] in `names` give the
// patterns' names; a word that is no pattern and no name is warned of.
class CCallerNames;
int RunHistoryFrom(std::size_t count, const std::string& path, const std::string& patterns,
                   const CCallerNames& names, std::FILE* out, std::FILE* err,
                   const std::string& cardNumber = {});

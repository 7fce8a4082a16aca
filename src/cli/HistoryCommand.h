#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// --history[=N|all]: how many events to show; 0 is all of them. Nothing
// when the text is neither a positive number nor "all".
std::optional<std::size_t> ParseHistoryCount(const std::string& text);

// Prints the last `count` events of the history file at `path` (0: all) as a
// table, oldest first. 0 also when there is no history yet (it says so); 1
// when the file cannot be read.
int RunHistory(std::size_t count, const std::string& path, std::FILE* out, std::FILE* err);

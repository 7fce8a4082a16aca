#include "cli/HistoryCommand.h"

#include <vector>

#include "watch/History.h"

std::optional<std::size_t> ParseHistoryCount(const std::string& text) {
    if (text == "all")
        return 0;
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n == 0)
        return std::nullopt;
    return n;
}

int RunHistory(std::size_t count, const std::string& path, std::FILE* out, std::FILE* err) {
    std::vector<HistoryEvent> events;
    std::string error;
    if (!CHistoryFile::ReadLast(path, count, &events, &error)) {
        std::fprintf(out,
                     "No history yet: %s does not exist. The monitor starts it at the first "
                     "call, page or Test Dial.\n",
                     path.c_str());
        return 0;
    }
    if (!error.empty() && events.empty()) {
        std::fprintf(err, "lumido: %s\n", error.c_str());
        return 1;
    }
    if (!error.empty())
        std::fprintf(err, "lumido: warning: %s\n", error.c_str());
    if (events.empty()) {
        std::fprintf(out, "The history in %s holds no events yet.\n", path.c_str());
        return 0;
    }
    std::fputs(history::FormatTable(events).c_str(), out);
    return 0;
}

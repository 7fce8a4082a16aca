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
    // The files are read from the end back for the last events, and one
    // event at a time for all of them, so a history of any size costs a few
    // lines of memory.
    CHistoryReader reader;
    std::string error;
    if (!reader.Open(path, &error)) {
        std::fprintf(out,
                     "No history yet: %s does not exist. The monitor starts it at the first "
                     "call, page or Test Dial.\n",
                     path.c_str());
        return 0;
    }
    std::vector<HistoryEvent> events;
    history::TableLayout layout;
    std::size_t total = 0;
    if (count > 0) {
        events = reader.Last(count);
        for (const HistoryEvent& e : events)
            layout.Fit(e);
        total = events.size();
    } else {
        // Twice through the same opened files: once for the table's width,
        // once for its rows.
        std::string readError;
        reader.ForEach(
            [&](const HistoryEvent& e) {
                layout.Fit(e);
                ++total;
            },
            &readError);
        if (error.empty())
            error = readError;
    }
    if (!error.empty() && total == 0) {
        std::fprintf(err, "lumido: %s\n", error.c_str());
        return 1;
    }
    if (!error.empty())
        std::fprintf(err, "lumido: warning: %s\n", error.c_str());
    if (total == 0) {
        std::fprintf(out, "The history in %s holds no events yet.\n", path.c_str());
        return 0;
    }
    std::fputs(layout.Heading().c_str(), out);
    if (count > 0) {
        for (const HistoryEvent& e : events)
            std::fputs(layout.Row(e).c_str(), out);
    } else {
        std::size_t shown = 0;
        reader.ForEach(
            [&](const HistoryEvent& e) {
                if (shown++ < total)
                    std::fputs(layout.Row(e).c_str(), out);
            },
            nullptr);
    }
    return 0;
}

#include "cli/HistoryCommand.h"

#include <vector>

#include "watch/Escape.h"
#include "watch/History.h"

int RunHistory(std::size_t count, const std::string& path, std::FILE* out, std::FILE* err,
               history::CallerFilter* filter, const std::string& cardNumber) {
    // The files are read from the end back for the last events, and one
    // event at a time for all of them, so a history of any size costs a few
    // lines of memory.
    CHistoryReader reader;
    const base::Result<bool> opened = reader.Open(path);
    if (opened && !opened.Value()) {
        std::fprintf(out,
                     "No history yet: %s does not exist. The monitor starts it at the first "
                     "call, page or Test Dial.\n",
                     path.c_str());
        return 0;
    }
    std::string error = opened ? std::string() : opened.Detail();
    std::vector<HistoryEvent> events;
    history::TableLayout layout;
    layout.cardNumber = cardNumber;
    std::size_t total = 0;
    if (filter) {
        // Twice through all of it: the matching events are counted first,
        // so the last `count` of them are known without holding them.
        const base::Result<void> read = reader.ForEach([&](const HistoryEvent& e) {
            if (!filter->Take(e))
                return;
            layout.Fit(e);
            ++total;
        });
        if (error.empty() && !read)
            error = read.Detail();
    } else if (count > 0) {
        events = reader.Last(count);
        for (const HistoryEvent& e : events)
            layout.Fit(e);
        total = events.size();
    } else {
        // Twice through the same opened files: once for the table's width,
        // once for its rows.
        const base::Result<void> read = reader.ForEach([&](const HistoryEvent& e) {
            layout.Fit(e);
            ++total;
        });
        if (error.empty() && !read)
            error = read.Detail();
    }
    if (!error.empty() && total == 0) {
        std::fprintf(err, "lumido: %s\n", error.c_str());
        return 1;
    }
    if (!error.empty())
        std::fprintf(err, "lumido: warning: %s\n", error.c_str());
    if (total == 0 && filter) {
        std::fprintf(out, "The history in %s holds no events of such callers.\n", path.c_str());
        return 0;
    }
    if (total == 0) {
        std::fprintf(out, "The history in %s holds no events yet.\n", path.c_str());
        return 0;
    }
    std::fputs(layout.Heading().c_str(), out);
    if (filter) {
        filter->Restart();
        const std::size_t skip = count > 0 && total > count ? total - count : 0;
        std::size_t seen = 0;
        // Read once already: a failure now was said then.
        (void)reader.ForEach([&](const HistoryEvent& e) {
            if (!filter->Take(e))
                return;
            if (seen >= skip && seen < total)
                std::fputs(layout.Row(e).c_str(), out);
            ++seen;
        });
    } else if (count > 0) {
        for (const HistoryEvent& e : events)
            std::fputs(layout.Row(e).c_str(), out);
    } else {
        std::size_t shown = 0;
        (void)reader.ForEach([&](const HistoryEvent& e) {
            if (shown++ < total)
                std::fputs(layout.Row(e).c_str(), out);
        });
    }
    return 0;
}

int RunHistoryFrom(std::size_t count, const std::string& path, const std::string& patterns,
                   const CCallerNames& names, std::FILE* out, std::FILE* err,
                   const std::string& cardNumber) {
    std::vector<std::string> strangers;
    history::CallerFilter filter(CCallerPatterns::Parse(patterns, names, &strangers), names);
    for (const std::string& word : strangers)
        std::fprintf(err, "lumido: warning: %s is no number and no name in [Names]\n",
                     EscapeControls(word).c_str());
    return RunHistory(count, path, out, err, &filter, cardNumber);
}

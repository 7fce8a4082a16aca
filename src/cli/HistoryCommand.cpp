#include "cli/HistoryCommand.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "watch/Escape.h"
#include "watch/History.h"

int RunHistory(std::size_t count, const std::string& path, std::FILE* out, std::FILE* err,
               history::CallerFilter* filter, const std::string& cardNumber) {
    // The files are read from the end back for the last events, and one
    // line at a time for all of them, so a history of any size costs a few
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
    history::TableLayout layout;
    layout.cardNumber = cardNumber;
    // One event, its strings' room used again for every line: a long
    // history is parsed without a new string per field.
    HistoryEvent event;
    // The rows go out in large writes, not one call per line.
    std::string rows;
    auto flush = [&rows, out] {
        std::fwrite(rows.data(), 1, rows.size(), out);
        rows.clear();
    };
    auto row = [&](const HistoryEvent& e) {
        layout.AppendRow(e, rows);
        if (rows.size() >= 64 * 1024)
            flush();
    };
    std::vector<HistoryEvent> events;
    // The last `count` lines that the filter took, oldest at `next`.
    std::vector<std::string> kept;
    std::size_t next = 0;
    std::size_t total = 0;
    if (filter && count > 0) {
        // Once through all of it, holding the lines of the last `count`
        // matching events, each as it stands in the file.
        kept.resize(count);
        const base::Result<void> read = reader.ForEachLine([&](std::string_view line) {
            if (!filter->TakeLine(line, &event))
                return;
            layout.FitKind(event.kind);
            kept[next].assign(line);
            next = (next + 1) % count;
            ++total;
        });
        if (error.empty() && !read)
            error = read.Detail();
    } else if (filter) {
        // Twice through all of it: the matching events are fitted first,
        // then shown, without holding them.
        const base::Result<void> read = reader.ForEachLine([&](std::string_view line) {
            if (!filter->TakeLine(line, &event))
                return;
            layout.FitKind(event.kind);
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
        // which needs a full look only at the first event and at a line
        // whose kind could widen it, once for its rows.
        const base::Result<void> read = reader.ForEachLine([&](std::string_view line) {
            if (total > 0 && !layout.MayWiden(line))
                return;
            if (const std::optional<std::string_view> kind = history::KindOfLine(line)) {
                layout.FitKind(*kind);
                total = 1;  // there are events
            }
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
    rows = layout.Heading();
    if (filter && count > 0) {
        const std::size_t shown = std::min(total, count);
        for (std::size_t i = 0; i < shown; ++i) {
            const std::string& line = kept[(next + count - shown + i) % count];
            if (history::ParseLineInto(line, &event))
                row(event);
        }
    } else if (filter) {
        filter->Restart();
        std::size_t seen = 0;
        // Read once already: a failure now was said then.
        (void)reader.ForEachLine([&](std::string_view line) {
            if (filter->TakeLine(line, &event) && seen++ < total &&
                history::ParseLineInto(line, &event))
                row(event);
        });
    } else if (count > 0) {
        for (const HistoryEvent& e : events)
            row(e);
    } else {
        // The same bytes again, to where the files ended when opened. An
        // event for each kind of line, as a rule, so that each keeps the
        // room of its fields from one line of its kind to the next.
        HistoryEvent byKind[8];
        (void)reader.ForEachLine([&](std::string_view line) {
            const std::size_t slot = line.size() > 21 ? (line[20] + line[21]) % 8u : 0;
            if (history::ParseLineInto(line, &byKind[slot]))
                row(byKind[slot]);
        });
    }
    flush();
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

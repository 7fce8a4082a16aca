#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "watch/History.h"

// The program that [Lumido] OnEvent names, as plain data: its command line
// split into arguments, and what one event of the history tells it. The
// program is run directly, never through a shell, so what a caller chose
// (a name on the line) can only ever be the value of a variable.

// Splits a command line the way a shell splits words, and does nothing
// else: blanks separate words; 'single quotes' keep everything up to the
// next one; "double quotes" keep everything but a backslash before ", \, $
// or `, which stands for that character; a backslash outside quotes keeps
// the character after it (and a backslash before a line end joins the
// lines). No variable, no wildcard, no command is expanded. Fails (kInvalid,
// with the reason) when a quote is not closed or the line ends in a backslash.
base::Result<std::vector<std::string>> SplitArguments(std::string_view line);

// The event as the program's environment, one "LUMIDO_<NAME>=value" per
// item. LUMIDO_EVENT is the history's kind and LUMIDO_TIME the time with
// its UTC offset (ISO 8601); each field of the event follows as
// LUMIDO_<FIELD> in capitals, except that the page's text is LUMIDO_PAGE,
// the result's code LUMIDO_RESULT, the probe's finding LUMIDO_PROBE with
// LUMIDO_VOICEMAIL yes or no beside it, the caller-ID report's own date and
// time LUMIDO_CALL_DATE and LUMIDO_CALL_TIME, and pin=missing
// LUMIDO_PIN_MISSING=yes. The dial string is never among them (it holds the
// calling-card fields). The values are cleaned as WithoutControls does: no
// control, bidirectional or separator character, valid UTF-8.
std::vector<std::string> EventEnvironment(const HistoryEvent& event, std::string_view isoTime);

// "2026-12-26T04:05:06+01:00": the local time with its offset from UTC.
std::string IsoLocalTime(std::time_t when);

// The environment a program gets: `inherited` (as `environ` holds it)
// without any LUMIDO_ variable of its own and without the variables that
// lead to the PIN (CREDENTIALS_DIRECTORY), then the event's variables.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& inherited,
                                            const std::vector<std::string>& event);

#pragma once

#include <string>
#include <vector>

#include "settings/ProfileStore.h"

// Values of [Tarvox] that read otherwise than they look: a NUL byte that
// ends one early, a text longer than is read, a number that is none, a quote
// that is not closed. How they read does not change; the user is told, one
// sentence each, naming the key and the file `path`. A text's value is never
// shown (it may be a card number); a number's is.
std::vector<std::string> SettingsDoubts(const CProfileSnapshot& file, const std::string& path);

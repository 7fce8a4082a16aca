#pragma once

#include <optional>
#include <string>

class CCommControl;
class CPageEngine;

// The monitor's opening and closing, step by step, over the engine and its
// comm control. The PIN prompt sits between the two halves of the opening,
// so that whoever runs them can ask for the PIN in its own way.

// Marks the engine busy (comm events are ignored until the opening ends) and
// attaches the comm control, which loads the settings again, waiting here for
// the PIN store (an engine built with PinLater does not wait: its PIN comes
// later through TakePin). True when a PIN must be asked for: a card number is
// set but the record holds no PIN (none stored, the keyring could not be read,
// and no entry in the file).
bool BeginOpening(CPageEngine& engine, CCommControl* comm);

// Takes the PIN that was asked for (an empty text when the prompt was
// dismissed; nothing when none was asked for), opens the port and makes the
// engine idle. Whether the port opened is not examined here.
void FinishOpening(CPageEngine& engine, const std::optional<std::string>& pin);

// The close request: resets the modem, then closes the port. A port that is
// not open gets no reset, since nothing could reach the modem.
void CloseLine(CPageEngine& engine);

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "settings/DialStepEvents.h"
#include "settings/FixedText.h"
#include "settings/PinStore.h"
#include "settings/ProfileStore.h"

class CCommControl;
class CDialStepEvents;
namespace page {
struct DialFields;
}
class CPinStore;
class Clock;

// The one record that carries the whole configuration of the notifier and the
// small state that the call-watch cycle keeps between ticks.
class CPageEngine {
  public:
    // Loads the settings from the user's lumido.ini and the PIN store.
    CPageEngine();
    // Loads the user's lumido.ini but does not wait for the PIN store: the
    // caller asks it (Pins().LoadLater) and gives its answer to TakePin.
    // Until then the PIN field is empty and the answer "unavailable".
    struct PinLater {};
    explicit CPageEngine(PinLater);
    // The same over a given INI file, PIN store and clock (tests, tools).
    CPageEngine(CProfileStore& profile, CPinStore& pins, Clock& clock);

    CPageEngine(const CPageEngine&) = delete;
    CPageEngine& operator=(const CPageEngine&) = delete;

    // Settings. LoadSettings fails when the file is there but could not be
    // read: every field then has its default, and the detail says why
    // ("Cannot read <path>: <reason>; using the defaults"). LastLoad() is
    // the last load's result (success after one that read the file or
    // found none).
    base::Result<void> LoadSettings();
    const base::Result<void>& LastLoad() const { return m_lastLoad; }
    // After a load that read the file: one sentence for each value that
    // reads otherwise than it looks (cut by a NUL byte or at its read limit,
    // a number that is none, a quote not closed); empty when none.
    const std::vector<std::string>& LoadNotices() const { return m_loadNotices; }
    std::string GetSetting(const std::string& key) const;
    void SetSetting(const std::string& key, const std::string& value);
    base::Result<void> AttachComm(CCommControl* pComm);
    int16_t GetCommPort() const { return m_nCommPort; }
    int16_t IsActive() const { return m_bActive; }
    void SetActive(int16_t active) { m_bActive = active; }
    void Activate() { m_bActive = 1; }
    void SetCardPin(const std::string& pin);
    static FixedText<32>& FilterMessage(FixedText<32>& message);

    // Whether the last SetSetting reached its store (the INI file, or the PIN
    // store for the PIN); the record's field is set either way. The detail
    // is for the user and never holds the PIN.
    const base::Result<void>& LastWriteResult() const { return m_lastWrite; }

    // Sets several settings at once, as the same SetSetting calls in order
    // would: the file's keys in one replacement, then the PIN, which is
    // stored only when the file was written, so that a failed file means
    // nothing was saved. The fields are set either way.
    struct SaveResult {
        base::Result<void> file;  // why not, for the user
        // Success also when the settings held no PIN; why not, in the
        // keyring's words.
        base::Result<void> pin;
    };
    // `storePin` stores the PIN in place of the PIN store's Store (a window
    // waits for the keyring without freezing).
    SaveResult SetSettings(
        const std::vector<std::pair<std::string, std::string>>& settings,
        const std::function<PinStoreResult(const std::string& pin)>& storePin = nullptr);

    // The PIN store's answer at the last load: the PIN field holds the PIN,
    // or, with none stored or a store that could not be read, the entry an
    // older setup left in the file (empty when there is none, so the opening
    // asks for it).
    void TakePin(const PinAnswer& answer);
    // The PIN can matter to a page only with a card number: without one the
    // opening asks no store for it.
    bool PinMatters() const { return !m_szCardNumber.Empty(); }
    // A card number is set and the record holds no PIN for it.
    bool PinMissing() const { return PinMatters() && m_szCardPin.Empty(); }
    const PinAnswer& LoadedPin() const { return m_loadedPin; }
    CPinStore& Pins() const { return m_pins; }

    // What the other rooms' operations of this record work with.
    Clock& GetClock() const { return m_clock; }
    CProfileStore& Profile() const { return m_profile; }

    // Page composition.
    std::string MakeHeader(int16_t probe);
    void EncodeMessage();
    std::string BuildDialString();
    // Where BuildDialString puts the PIN: right after this text.
    std::string DialTextBeforePin() const;
    // The record's fields of the dial string, with `cardPin` in the PIN's
    // place: the PIN itself, or a mark that shows where it goes.
    page::DialFields FieldsForDial(std::string_view cardPin) const;
    // The calling card's number as set in `profile` now, without a load of
    // the rest (or of the PIN): for showing old records with it masked.
    static std::string CardNumberIn(const CProfileStore& profile);
    int16_t EstimateDialSeconds(const std::string& dialString);

    // The call-watch cycle.
    int16_t DialTick();
    // Whether the next DialTick runs the dial step.
    bool DialStepDue() const;
    int16_t WaitTick();

    // Fields, in declaration order.
    int16_t m_bActive = 0;
    int16_t m_nDialTicks = 1;
    int16_t m_nWaitTicks = 1;
    CCommControl* m_pComm = nullptr;
    int16_t m_nCommPort = 0;
    FixedText<10> m_szDialString;
    FixedText<32> m_szAccessDigit;
    FixedText<32> m_szWait0;
    FixedText<32> m_szAccessNumber;
    FixedText<32> m_szWait1;
    FixedText<32> m_szCardNumber;
    FixedText<32> m_szCardPin;
    FixedText<32> m_szWait2;
    FixedText<32> m_szNumber;
    FixedText<32> m_szWait3;
    FixedText<32> m_szMessage;
    // The Message as the settings gave it at the opening: every Test Dial
    // pages this, whatever the last dial left in m_szMessage.
    FixedText<32> m_szTestMessage;
    int16_t m_bCallMinderOnly = 0;
    int32_t m_lDialSecs = 0;

    // Outside the record: who follows the dial steps (none by default).
    CDialStepEvents* m_pEvents = nullptr;
    static const char* const kProbing;
    static const char* const kDialling;
    // Tells whoever follows the steps what the running one does now; nothing
    // once the step is ending, since it will not do it.
    void SayDoing(const std::string& what);
    // After a dial went out: how long the line is kept before the hang-up,
    // which comes on the wait's tick after the estimate has run out.
    void SayKeepingTheLine() {
        SayDoing("Keeping the line for " + std::to_string(m_lDialSecs + 1) + " s");
    }
    // Outside the record: the last dial string that went out (empty when the
    // dial step sent none) and what the modem said after it, gathered from
    // the wait's reads; its result is read from that at the wait's end.
    std::string m_lastDial;
    std::string m_afterDial;
    // Outside the record: why the last dial step or test dial ended before
    // its dial string went out (a close request, a lost port); empty when it
    // went out or Call Minder Only held it back.
    std::string m_stepCut;
    // Outside the record: what waited on the port when the last dial step's
    // probe went out (the end of the answer to an earlier dial).
    std::string m_probeCleared;

  private:
    // The user's lumido.ini when built with no arguments, found from the
    // environment at construction.
    std::optional<CProfileStore> m_ownedProfile;
    CProfileStore& m_profile;
    CPinStore& m_pins;
    Clock& m_clock;
    base::Result<void> m_lastWrite;
    base::Result<void> m_lastLoad;
    std::vector<std::string> m_loadNotices;
    bool m_waitForPin = true;
    PinAnswer m_loadedPin;
    std::string m_legacyPin;
};

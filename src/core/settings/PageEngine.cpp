#include "settings/PageEngine.h"

#include <string_view>
#include <utility>

#include "modem/Clock.h"
#include "settings/IniText.h"
#include "settings/PinStore.h"
#include "settings/SettingsDoubts.h"

namespace {

// Read under this name, written under the other; names match without regard
// to case, so both are the same section.
constexpr const char* kReadSection = "Tarvox";
constexpr const char* kWriteSection = "TARVOX";

constexpr const char* kPinKey = "CreditCardPin";

// Read buffers: a buffer of N bytes gives at most N - 1 characters.
constexpr std::size_t kDialStringBuffer = 10;
constexpr std::size_t kTextBuffer = 32;

// The 32-character text field that an upper-cased key names, or none; const
// for a const record.
template <typename Engine>
auto* TextField(Engine& engine, const std::string& upperName) {
    const std::pair<const char*, decltype(&engine.m_szMessage)> fields[] = {
        {"ACCESSDIGIT", &engine.m_szAccessDigit},
        {"WAIT0", &engine.m_szWait0},
        {"ACCESSNUMBER", &engine.m_szAccessNumber},
        {"WAIT1", &engine.m_szWait1},
        {"CREDITCARDNUMBER", &engine.m_szCardNumber},
        {"CREDITCARDPIN", &engine.m_szCardPin},
        {"WAIT2", &engine.m_szWait2},
        {"NUMBER", &engine.m_szNumber},
        {"WAIT3", &engine.m_szWait3},
        {"MESSAGE", &engine.m_szMessage},
    };
    for (const auto& [name, field] : fields) {
        if (upperName == name)
            return field;
    }
    return decltype(&engine.m_szMessage){nullptr};
}

}  // namespace

CPageEngine::CPageEngine()
    : m_ownedProfile(std::in_place, CProfileStore::DefaultPath()),
      m_profile(*m_ownedProfile),
      m_pins(DefaultPinStore()),
      m_clock(SystemClock()) {
    (void)LoadSettings();  // kept in LastLoad()
}

CPageEngine::CPageEngine(PinLater)
    : m_ownedProfile(std::in_place, CProfileStore::DefaultPath()),
      m_profile(*m_ownedProfile),
      m_pins(DefaultPinStore()),
      m_clock(SystemClock()),
      m_waitForPin(false),
      m_loadedPin(PinAnswer::Unavailable("the keyring has not answered yet")) {
    (void)LoadSettings();  // kept in LastLoad()
}

CPageEngine::CPageEngine(CProfileStore& profile, CPinStore& pins, Clock& clock)
    : m_profile(profile), m_pins(pins), m_clock(clock) {
    (void)LoadSettings();  // kept in LastLoad()
}

std::string CPageEngine::CardNumberIn(const CProfileStore& profile) {
    return profile.Read().ReadString(kReadSection, "CreditCardNumber", "", kTextBuffer);
}

base::Result<void> CPageEngine::LoadSettings() {
    // One reading for every key: a large file costs one pass, and a file
    // replaced during the load cannot mix its old and new values.
    const CProfileSnapshot file = m_profile.Read();
    auto text = [&file](const char* key, const char* def) {
        return file.ReadString(kReadSection, key, def, kTextBuffer);
    };
    m_nCommPort = file.ReadInt(kReadSection, "CommPort", 1);
    m_bCallMinderOnly = file.ReadInt(kReadSection, "CallMinderOnly", 0);
    m_szDialString = file.ReadString(kReadSection, "DialString", "ATM1DT", kDialStringBuffer);
    m_szAccessDigit = text("AccessDigit", "");
    m_szWait0 = text("Wait0", "");
    m_szAccessNumber = text("AccessNumber", "");
    m_szWait1 = text("Wait1", "");
    m_szCardNumber = text("CreditCardNumber", "");
    // A PIN left in the file by an older setup; the next save moves it.
    m_legacyPin = text(kPinKey, "");
    if (m_waitForPin)
        TakePin(m_pins.Load());
    m_szWait2 = text("Wait2", "");
    m_szNumber = text("Number", "");
    m_szWait3 = text("Wait3", ",,,,,");
    m_szMessage = text("Message", "1234");
    FilterMessage(m_szMessage);
    // A file that is there but cannot be read is not the same as none: the
    // defaults above stand, and whoever loaded says so.
    const base::Result<void>& read = file.ReadResult();
    m_lastLoad = read ? base::Result<void>()
                      : base::Fail(read.Kind(), read.Detail() + "; using the defaults");
    // Values that read otherwise than they look are said, not changed.
    m_loadNotices = SettingsDoubts(file, m_profile.Path());
    return m_lastLoad;
}

std::string CPageEngine::GetSetting(const std::string& key) const {
    const std::string name = ini::UpperAscii(key);
    if (name == "DIALSTRING")
        return m_szDialString.Str();
    if (name == "COMMPORT")
        return std::to_string(m_nCommPort);
    if (name == "CALLMINDERONLY")
        return m_bCallMinderOnly != 0 ? "1" : "0";
    if (const FixedText<32>* field = TextField(*this, name))
        return field->Str();
    return "ERROR";
}

void CPageEngine::SetSetting(const std::string& key, const std::string& value) {
    const SaveResult saved = SetSettings({{key, value}});
    m_lastWrite = {};
    if (!saved.file) {
        m_lastWrite = saved.file;
    } else if (!saved.pin) {
        m_lastWrite = base::Fail(saved.pin.Kind(),
                                 "The keyring did not store the PIN: " + saved.pin.Detail() + ".");
    }
}

CPageEngine::SaveResult CPageEngine::SetSettings(
    const std::vector<std::pair<std::string, std::string>>& settings,
    const std::function<PinStoreResult(const std::string& pin)>& storePin) {
    std::vector<CProfileStore::Change> changes;
    const std::string* pin = nullptr;
    for (const auto& [key, value] : settings) {
        const std::string name = ini::UpperAscii(key);
        if (name == "CREDITCARDPIN") {
            // The PIN never goes to the file; an entry an older setup left
            // there goes once the store has taken the PIN (below).
            pin = &value;
        } else {
            changes.push_back({kWriteSection, key, value});
        }

        if (name == "DIALSTRING") {
            m_szDialString = value;
        } else if (name == "COMMPORT") {
            m_nCommPort = ini::ParseInt16(value);
        } else if (name == "CALLMINDERONLY") {
            m_bCallMinderOnly = ini::ParseInt16(value);
        } else if (FixedText<32>* field = TextField(*this, name)) {
            *field = value;
        }
    }

    SaveResult result;
    result.file = m_profile.WriteBatch(changes);
    if (!result.file) {
        // Nothing was saved: the PIN waits for a save that works.
        if (pin)
            result.pin = base::Fail(result.file.Kind(), "");
        return result;
    }
    if (pin) {
        result.pin = storePin ? storePin(*pin) : m_pins.Store(*pin);
        // A store that did not take the PIN leaves the file's entry: it is
        // then still the PIN that the next opening falls back to. Gone, it
        // would be lost with the keyring's failure.
        if (result.pin) {
            result.file = m_profile.WriteBatch({{kWriteSection, kPinKey, std::nullopt}});
            if (result.file)
                m_legacyPin.clear();
        }
    }
    return result;
}

void CPageEngine::TakePin(const PinAnswer& answer) {
    m_loadedPin = answer;
    switch (answer.kind) {
        case PinAnswer::Kind::kPin:
            m_szCardPin = answer.pin;
            break;
        case PinAnswer::Kind::kNone:
        case PinAnswer::Kind::kUnavailable:
            // A store that holds none, or cannot be read: the entry an older
            // setup left in the file, if any.
            m_szCardPin = m_legacyPin;
            break;
    }
}

base::Result<void> CPageEngine::AttachComm(CCommControl* pComm) {
    m_pComm = pComm;
    base::Result<void> loaded = LoadSettings();
    m_szTestMessage = m_szMessage;
    return loaded;
}

void CPageEngine::SetCardPin(const std::string& pin) {
    m_szCardPin = pin;
}

FixedText<32>& CPageEngine::FilterMessage(FixedText<32>& message) {
    std::string out;
    for (const char c : message.View()) {
        switch (c) {
            case ' ':
            case '*':
            case '-':
                out += c;
                break;
            case '(':
            case '[':
                out += '[';
                break;
            case ')':
            case ']':
                out += ']';
                break;
            case 'U':
            case 'u':
                out += 'U';
                break;
            default:
                if (c >= '0' && c <= '9')
                    out += c;
                break;
        }
    }
    message = out;
    return message;
}

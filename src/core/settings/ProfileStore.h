#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "settings/IniText.h"

// One reading of the settings file: the file is read and split once, and
// every lookup answers from that text, so a load that reads many keys costs
// one reading and cannot mix two versions of a file replaced meanwhile.
class CProfileSnapshot {
  public:
    // The value's leading decimal digits converted to 16 bits; 0 when it does
    // not begin with a digit; the default when the key is missing.
    int16_t ReadInt(const std::string& section, const std::string& key, int16_t def) const;

    // At most bufferSize - 1 characters of the value; the default (cut the
    // same way) when the key is missing; empty text for an empty value.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def, std::size_t bufferSize) const;

    // The key's value as it stands in the file (quotes, NUL bytes and all);
    // nothing when the key is missing.
    std::optional<std::string_view> Raw(const std::string& section, const std::string& key) const {
        return m_index.Raw(section, key);
    }
    // Every key of a section with its value (ini::Index::Entries).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const {
        return m_index.Entries(section);
    }
    std::vector<std::pair<std::string_view, std::string_view>> RawEntries(
        const std::string& section) const {
        return m_index.RawEntries(section);
    }

    // Why a file that is there could not be read (detail "Cannot read
    // <path>: <reason>"), in which case every lookup gives its default;
    // success when it was read or there is none (a missing file is no fault).
    const base::Result<void>& ReadResult() const { return m_read; }

  private:
    friend class CProfileStore;
    ini::Index m_index;
    base::Result<void> m_read;
};

// The private-profile store: sections of key=value lines in one plain text
// file. Section and key names match without regard to (ASCII) letter case.
// Reads never fail: a missing or unreadable file gives the defaults, and a
// snapshot says why a file that is there could not be read. A file larger
// than kMaxFileBytes is not a settings file: it is neither read nor
// replaced. Writes are atomic and report whether they reached the disk.
class CProfileStore {
  public:
    explicit CProfileStore(std::string path);

    // $XDG_CONFIG_HOME/lumido/lumido.ini, by default ~/.config/lumido/lumido.ini.
    static std::string DefaultPath();
    // The store on DefaultPath(), looked up afresh on each call.
    static CProfileStore& Default();

    static constexpr std::size_t kMaxFileBytes = std::size_t{2} << 20;

    const std::string& Path() const { return m_path; }

    // Reads the file once; a load of several keys looks them all up in one
    // snapshot.
    CProfileSnapshot Read() const;

    // One lookup, on a reading of its own (as CProfileSnapshot's).
    int16_t ReadInt(const std::string& section, const std::string& key, int16_t def) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def, std::size_t bufferSize) const;

    // Replaces the value of an existing key or adds the key (and its section).
    // A failure says why the file could not be written (kInvalid: a name or
    // value that the file cannot hold; else the system's reason).
    base::Result<void> WriteString(const std::string& section, const std::string& key,
                                   const std::string& value);

    // Removes the key when present; a failure as WriteString's.
    base::Result<void> DeleteKey(const std::string& section, const std::string& key);

    // One change of a batch: the value to set, or none to remove the key.
    struct Change {
        std::string section;
        std::string key;
        std::optional<std::string> value;
    };
    // Makes the changes in one replacement of the file, which ends as the
    // same WriteString and DeleteKey calls in order would leave it. When any
    // change cannot be written, nothing is.
    base::Result<void> WriteBatch(const std::vector<Change>& changes);

  private:
    std::string m_path;
};

// The device that port number n opens: key "COM<n>" of section [Ports] in
// the store, without that key /dev/ttyS<n-1>.
std::string DevicePathForPort(const CProfileStore& profile, int32_t port);

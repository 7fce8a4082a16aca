#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// The modem lines that tests/support/modemlines_shim.c gives one
// pseudo-terminal: the ring indicator, raised and lowered from here, and a
// switch that makes the driver refuse to wait for the lines (and, if asked,
// to count their changes). A program that has the shim preloaded sees them
// once Environment() is in its environment (Apply() puts it into this
// process's own).
class CModemLines {
  public:
    explicit CModemLines(std::string device) : m_device(std::move(device)) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumido-lines.XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_folder = pattern;
        Write();
    }
    ~CModemLines() {
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    CModemLines(const CModemLines&) = delete;
    CModemLines& operator=(const CModemLines&) = delete;

    // Raises or lowers RI; each change is counted.
    void SetRing(bool on) {
        if (on == m_ring)
            return;
        m_ring = on;
        ++m_changes;
        Write();
    }
    // What the driver refuses, with this errno: nothing, both the wait for
    // a change and the count of changes, or only the wait.
    enum class Refusal { kNone = 0, kWaitAndCount = 1, kWaitOnly = 2 };
    void Refuse(Refusal refusal, int error = EINVAL) {
        m_refuse = refusal;
        m_error = error;
        Write();
    }

    std::map<std::string, std::string> Environment() const {
        return {{"LUMIDO_MODEMLINES_DEVICE", m_device},
                {"LUMIDO_MODEMLINES_CONTROL", ControlPath()}};
    }
    void Apply() const {
        for (const auto& [name, value] : Environment())
            ::setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::string ControlPath() const { return m_folder + "/lines"; }
    // Whole by a rename, so that the shim never reads half a state.
    void Write() const {
        const std::string next = ControlPath() + ".new";
        {
            std::ofstream out(next, std::ios::trunc);
            out << (m_ring ? 1 : 0) << ' ' << m_changes << ' ' << static_cast<int>(m_refuse) << ' '
                << m_error << '\n';
        }
        std::rename(next.c_str(), ControlPath().c_str());
    }

    std::string m_device;
    std::string m_folder;
    bool m_ring = false;
    int m_changes = 0;
    Refusal m_refuse = Refusal::kNone;
    int m_error = EINVAL;
};

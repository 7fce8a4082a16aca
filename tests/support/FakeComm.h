#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "modem/CommControl.h"

// A scripted serial port on a fake clock. Characters are scheduled to arrive
// at given fake times; waiting for input moves the fake clock forward to the
// next arrival (or by the whole timeout), so exchanges that take many seconds
// run in no real time at all.
class FakeComm : public CCommControl {
  public:
    struct Written {
        int64_t atMs;  // fake elapsed time when it was written
        std::string text;
    };

    explicit FakeComm(FakeClock& clock) : m_clock(clock) {}

    // Schedules characters to arrive `afterMs` from now.
    void ArriveAfter(int64_t afterMs, const std::string& bytes) {
        m_arrivals.push_back({m_clock.Elapsed() + afterMs, bytes});
        std::stable_sort(m_arrivals.begin(), m_arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    }

    // Characters that arrive now from outside an exchange, as the event loop
    // would see them: a comm event is raised unless an exchange is running.
    void ArriveNow(const std::string& bytes) {
        m_pending += bytes;
        if (m_exchangeDepth == 0)
            RaiseCommEvent();
    }

    // Called with each text written to Output; it may schedule the reply.
    std::function<void(const std::string&)> onOutput;

    // When set, every InBufferCount call finds this many new characters
    // waiting (a port that never falls silent), and costs `chatterCostMs`.
    int chatterBytes = 0;
    int64_t chatterCostMs = 1;

    const std::vector<Written>& Writes() const { return m_writes; }
    std::vector<std::string> WrittenTexts() const {
        std::vector<std::string> texts;
        for (const auto& w : m_writes)
            texts.push_back(w.text);
        return texts;
    }
    const std::string& Pending() const { return m_pending; }
    int ExchangeDepth() const { return m_exchangeDepth; }
    int64_t InputReads() const { return m_inputReads; }

    // CCommControl
    void SetCommPort(int32_t port) override {
        m_port = port;
        m_propertyLog.push_back("CommPort=" + std::to_string(port));
    }
    int32_t CommPort() const override { return m_port; }
    void SetPortOpen(bool open) override {
        m_open = open;
        m_propertyLog.push_back(std::string("PortOpen=") + (open ? "1" : "0"));
    }
    bool PortOpen() const override { return m_open; }
    // A scripted port always opens.
    base::Result<void> OpenResult() const override { return {}; }
    void SetInputLen(int32_t length) override {
        m_propertyLog.push_back("InputLen=" + std::to_string(length));
    }
    void SetOutput(const std::string& text) override {
        m_writes.push_back({m_clock.Elapsed(), text});
        if (onOutput)
            onOutput(text);
    }
    int32_t InBufferCount() override {
        if (chatterBytes > 0) {
            m_clock.Pass(chatterCostMs);
            m_pending.append(static_cast<std::size_t>(chatterBytes), 'x');
        }
        Deliver();
        return static_cast<int32_t>(m_pending.size());
    }
    std::string Input() override {
        ++m_inputReads;
        Deliver();
        std::string out;
        out.swap(m_pending);
        return out;
    }
    void WaitForInput(int timeoutMs) override {
        Deliver();
        if (!m_pending.empty())
            return;
        const int64_t deadline = m_clock.Elapsed() + timeoutMs;
        if (!m_arrivals.empty() && m_arrivals.front().atMs <= deadline) {
            m_clock.Pass(std::max<int64_t>(0, m_arrivals.front().atMs - m_clock.Elapsed()));
            Deliver();
        } else {
            m_clock.Pass(timeoutMs);
        }
    }
    void BeginExchange() override { ++m_exchangeDepth; }
    void EndExchange() override { --m_exchangeDepth; }
    // What RingLineRoseInExchange says (the ring line went up meanwhile).
    bool ringLineRose = false;
    bool RingLineRoseInExchange() override { return ringLineRose; }
    // What the last ExpectLateAnswers was told.
    std::vector<std::string> lateExpected;
    void ExpectLateAnswers(const std::vector<std::string>& commands) override {
        lateExpected = commands;
    }

    // Every property set, in order ("CommPort=1", "PortOpen=0", ...).
    const std::vector<std::string>& PropertyLog() const { return m_propertyLog; }

  private:
    struct Arrival {
        int64_t atMs;
        std::string bytes;
    };

    void Deliver() {
        while (!m_arrivals.empty() && m_arrivals.front().atMs <= m_clock.Elapsed()) {
            m_pending += m_arrivals.front().bytes;
            m_arrivals.erase(m_arrivals.begin());
        }
    }

    FakeClock& m_clock;
    std::vector<Arrival> m_arrivals;
    std::vector<Written> m_writes;
    std::vector<std::string> m_propertyLog;
    std::string m_pending;
    int32_t m_port = 0;
    bool m_open = false;
    int m_exchangeDepth = 0;
    int64_t m_inputReads = 0;
};

// A modem that echoes each command line and answers it after `delayMs`:
// register queries from a table, everything else with OK (or with a reply
// given for that command).
class EchoingModem {
  public:
    EchoingModem(FakeComm& comm, int64_t delayMs = 50) : m_comm(comm), m_delayMs(delayMs) {
        m_comm.onOutput = [this](const std::string& line) { Answer(line); };
    }

    void SetRegister(int number, int value) { m_registers[number] = value; }
    void ForgetRegister(int number) { m_registers.erase(number); }
    // The reply text (without framing) for a command line (without CR).
    void SetReply(const std::string& command, const std::string& result) {
        m_replies[command] = result;
    }
    bool echo = true;

  private:
    void Answer(const std::string& line) {
        std::string command = line;
        if (!command.empty() && command.back() == '\r')
            command.pop_back();
        std::string reply = echo ? line : std::string();
        auto fixed = m_replies.find(command);
        if (fixed != m_replies.end()) {
            reply += "\r\n" + fixed->second + "\r\n";
        } else if (command.size() > 3 && (command.rfind("ATS", 0) == 0) && command.back() == '?') {
            const int n = std::stoi(command.substr(3));
            auto r = m_registers.find(n);
            if (r != m_registers.end()) {
                char digits[8];
                std::snprintf(digits, sizeof digits, "%03d", r->second);
                reply += std::string("\r\n") + digits + "\r\n";
            }
            reply += "\r\nOK\r\n";
        } else {
            reply += "\r\nOK\r\n";
        }
        m_comm.ArriveAfter(m_delayMs, reply);
    }

    FakeComm& m_comm;
    int64_t m_delayMs;
    std::map<int, int> m_registers{{6, 2}, {8, 2}, {11, 95}};
    std::map<std::string, std::string> m_replies;
};

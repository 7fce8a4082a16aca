#pragma once

#include <cstdint>
#include <string>

// Whoever follows the record's dial steps and test dials (the line's history
// and its caller ID). The record holds one through m_pEvents, not owned;
// without one it works as it always has.
class CDialStepEvents {
  public:
    virtual ~CDialStepEvents() = default;
    // The page text of a dial step, from its fresh header: what the step
    // encodes and dials.
    virtual std::string PageText(std::string header) { return header; }
    // The dial step is over: the probe's result, its dial string and whether
    // it was sent (Call Minder Only holds it back while a dial tone is found).
    virtual void DialStepDone(int16_t /*probe*/, const std::string& /*dial*/, bool /*sent*/) {}
    // A test dial sent this dial string.
    virtual void TestDialDone(const std::string& /*dial*/) {}
    // The wait after attempt `attempt` (1 for the first dial) ended; `code` is
    // the modem's answer to the dial ("BUSY", ...; empty: none before the
    // hang-up). `retry`: a new attempt of the same page starts now.
    virtual void DialResult(const std::string& /*code*/, bool /*delivered*/, int /*attempt*/,
                            bool /*retry*/) {}
};

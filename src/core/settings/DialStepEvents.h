#pragma once

#include <cstdint>
#include <string>

// Whoever follows the record's dial steps and test dials (the line's history
// and its caller ID). The record holds one through m_pEvents, not owned;
// without one it works as it always has.
class CDialStepEvents {
  public:
    virtual ~CDialStepEvents() = default;
    // What the running step does now ("Probing the line for a dial tone...",
    // "Dialling the page...", "Keeping the line for N s", "Hanging up"), so
    // that a countdown that stands still for the step's many seconds is
    // explained. Nothing of it is kept.
    virtual void StepDoing(const std::string& /*what*/) {}
    // The page text of a dial step, from its fresh header: what the step
    // encodes and dials.
    virtual std::string PageText(std::string header) { return header; }
    // Why the page that PageText just made is not to go out (the caller's
    // rules); empty when it may. Asked once per dial step, after PageText.
    virtual std::string PageHeldBack() { return {}; }
    // With no pager number, whether the dial step still probes the line
    // (the probe is what tells voice mail). False: the step leaves the line
    // alone and reports DialStepDone with kNotProbed.
    virtual bool ProbesWithoutPager() { return true; }
    static constexpr int16_t kNotProbed = -2;
    // The dial step is over: the probe's result (-1: not known, the step
    // ended before its answer was read; kNotProbed: no probe was made), its
    // dial string and whether it went
    // out (Call Minder Only holds it back while a dial tone is found, the
    // caller's rules when PageHeldBack said why; a step
    // that ends early sends none, and the record's m_stepCut says why).
    virtual void DialStepDone(int16_t /*probe*/, const std::string& /*dial*/, bool /*sent*/) {}
    // A test dial made this dial string; it went out unless the record's
    // m_stepCut says why not.
    virtual void TestDialDone(const std::string& /*dial*/) {}

    // What came of one dial, once its wait is over or a later dial took the line.
    struct Result {
        std::string code;  // the modem's answer ("BUSY", ...); empty: none before the hang-up
        bool delivered = false;
        // Why the dial did not reach the service although the modem said
        // nothing against it: it never went out, or was cut off. Empty when
        // it went out and ran its course.
        std::string lost;
        int attempt = 1;  // 1 for the first dial of a page
        bool testDial = false;
        // A new attempt of the same page starts now, or with `later` at the
        // end of the running wait.
        bool retry = false;
        bool later = false;
        // Why a page that was not delivered is not dialled again.
        std::string noRetry;
        // Settled by the monitor's close, before its wait was over.
        bool closed = false;
    };
    virtual void DialResult(const Result& /*result*/) {}
};

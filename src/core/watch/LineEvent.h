#pragma once

// The events that a desktop may announce beyond the monitor's own texts.
// Each comes with the very sentence the line also gives as a notice, so a
// front end never has to read a notice back to learn what happened.
enum class LineEvent {
    // A caller-ID report: "Call from ...".
    Call,
    // A page (or a Test Dial) went out to the paging service.
    PageSent,
    // A page that did not reach the pager: not sent, or its dial's answer
    // says it was not delivered.
    PageFailed,
    // The port went away; and it is open again.
    PortLost,
    PortBack,
};

// What the line is doing, for a look that tells it apart at a glance.
enum class LinePhase {
    // Watching for a call (or not open yet).
    Idle,
    // A call rang: the countdown to the dial step runs.
    Counting,
    // The page is being dialled (a Test Dial's probe included), or it went
    // out: the line is kept for it, then the wait runs.
    Dialling,
    // The port is not open: the status line says why.
    Fault,
};

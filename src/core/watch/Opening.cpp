#include "watch/Opening.h"

#include "modem/CommControl.h"
#include "modem/Modem.h"
#include "settings/PageEngine.h"

bool BeginOpening(CPageEngine& engine, CCommControl* comm) {
    engine.SetActive(1);
    // A keyring that cannot be read leaves the PIN field empty, so the PIN is
    // asked for as a missing one is; nothing is written.
    // A file that cannot be read is said from LastLoad() by whoever opens.
    (void)engine.AttachComm(comm);
    return engine.GetSetting("CreditCardPin").empty() &&
           !engine.GetSetting("CreditCardNumber").empty();
}

void FinishOpening(CPageEngine& engine, const std::optional<std::string>& pin) {
    // Held for this opening only: the next one asks again.
    if (pin)
        engine.SetCardPin(*pin);
    CCommControl* comm = engine.m_pComm;
    if (comm) {
        comm->SetCommPort(engine.GetCommPort());
        comm->SetPortOpen(false);
        comm->SetInputLen(0);
        comm->SetPortOpen(true);
    }
    engine.SetActive(0);
}

void CloseLine(CPageEngine& engine) {
    CCommControl* comm = engine.m_pComm;
    if (!comm)
        return;
    if (comm->PortOpen())
        CModem(comm, engine.GetClock()).ResetModem();
    comm->SetPortOpen(false);
}

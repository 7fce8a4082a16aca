// The dialling-time estimate over the real serial path: the engine's register
// queries go through a serial port to the built-in simulated modem on a
// pseudo-terminal. Each query clears the port and waits on the seconds clock,
// so this takes some twenty real seconds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "FakePinStore.h"
#include "TestIni.h"
#include "modem/Clock.h"
#include "modem/SerialCommControl.h"
#include "settings/PageEngine.h"
#include "settings/ProfileStore.h"
#include "sim/ModemSimulator.h"

namespace {

TEST(EstimateSerialTest, QueriesTheSimulatedModemThroughThePort) {
    CModemSimulator sim;
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    CSerialCommControl comm([&sim](int32_t) { return sim.SlavePath(); });
    comm.SetCommPort(1);
    comm.SetPortOpen(true);
    ASSERT_TRUE(comm.PortOpen()) << comm.FaultText();

    const std::string ini = (TestFolder() / "lumido.ini").string();
    CProfileStore profile(ini);
    FakePinStore pins;
    CPageEngine engine(profile, pins, SystemClock());
    (void)engine.AttachComm(&comm);

    // The factory registers: S8 = 2 s per comma, S11 = 95 ms per tone, S6 = 2 s.
    EXPECT_EQ(engine.EstimateDialSeconds("ATM1DT5550100,,,,,*414*205*5#"), 17);
    EXPECT_EQ(engine.m_lDialSecs, 17);
    EXPECT_EQ(sim.CommandTexts(), (std::vector<std::string>{"ATS8?", "ATS11?", "ATS6?"}));

    comm.SetPortOpen(false);
    sim.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include <QCoreApplication>

// The keyring is reached over the session bus, which needs an application
// object; the tests themselves run no event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

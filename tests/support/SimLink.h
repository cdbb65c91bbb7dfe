#pragma once

#include "Simulator.h"

#include <QFile>
#include <QHostAddress>
#include <QString>

#include <gtest/gtest.h>

namespace kavex::test {

// Opens the simulator on the link under test: a loopback TCP server on any free port, or a
// pseudo-terminal mapped to serial port 1 by the SerialPorts.cfg of the program directory.
inline ::testing::AssertionResult openSimLink(sim::Simulator& sim, sim::Simulator::LinkKind kind,
                                              const QString& programDir) {
    if (kind != sim::Simulator::Pty) {
        if (!sim.listenTcp(QHostAddress::LocalHost, 0))
            return ::testing::AssertionFailure() << sim.lastError().toStdString();
        return ::testing::AssertionSuccess();
    }
    const QString device = programDir + QStringLiteral("/ttyKAVEX");
    if (!sim.openPty(device))
        return ::testing::AssertionFailure() << sim.lastError().toStdString();
    QFile map(programDir + QStringLiteral("/SerialPorts.cfg"));
    if (!map.open(QIODevice::WriteOnly) ||
        map.write(QStringLiteral("1 %1\n").arg(device).toUtf8()) < 0)
        return ::testing::AssertionFailure() << "SerialPorts.cfg cannot be written";
    return ::testing::AssertionSuccess();
}

} // namespace kavex::test

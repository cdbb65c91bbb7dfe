#pragma once

// How a test starts the whole program: the panels' resource beside the test binary, the
// test's clock and popup answers, and the connection settings file that points it at a sensor.
#include "TestEnv.h"
#include "app/App.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace kavex::test {

inline app::Config appConfig(const QString& programDir, platform::Clock& clock,
                             platform::Responder& responder, bool connectAtStart) {
    app::Config c;
    c.programDir = programDir;
    c.resourceFile = resourcePath();
    c.clock = &clock;
    c.responder = &responder;
    c.connectAtStart = connectAtStart;
    return c;
}

// ComSettings.cfg for TCP/IP to 127.0.0.1:`tcpPort`, or for RS-232 on serial port 1 (where
// openSimLink maps the simulator's pseudo-terminal) when `tcpPort` is 0.
inline ::testing::AssertionResult writeComSettings(const QString& programDir, quint16 tcpPort) {
    QFile f(programDir + QStringLiteral("/ComSettings.cfg"));
    const QString text = tcpPort ? QStringLiteral("1\r\n1\r\n1\r\n127.0.0.1\r\n%1\r\n").arg(tcpPort)
                                 : QStringLiteral("0\r\n1\r\n1\r\n\r\n\r\n");
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toLatin1()) < 0)
        return ::testing::AssertionFailure() << "ComSettings.cfg cannot be written";
    return ::testing::AssertionSuccess();
}

} // namespace kavex::test

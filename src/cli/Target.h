#pragma once

// How the command line names a sensor: `--tcp HOST[:PORT]` or `--serial DEVICE [--baud N]`,
// the same choices as the connection panel.

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

namespace kavex::cli {

constexpr std::uint16_t kDefaultTcpPort = 10001;
// The connection panel's baud rates, by their selection number 0..4.
constexpr std::array<std::int32_t, 5> kBaudRates = {9600, 19200, 38400, 57600, 115200};
constexpr std::int32_t kDefaultBaud = 19200; // the panel's default selection

struct Target {
    enum Kind { Tcp, Serial };
    Kind kind = Tcp;
    QString host; // Tcp: a name or address, an IPv6 address without brackets
    std::uint16_t port = kDefaultTcpPort;
    QString device; // Serial: the device path, opened as it is
    std::int32_t baud = kDefaultBaud;
    int baudSelection() const; // the rate's selection number 0..4
    // "tcp HOST:PORT" or "serial DEVICE BAUD", for messages.
    QString describe() const;
};

// `HOST`, `HOST:PORT`, `[IPv6]` or `[IPv6]:PORT`; an address with more than one colon and no
// brackets is an IPv6 address without port. The port is 1..65535. False with the reason in
// `error`, `out` untouched.
bool ParseTcpTarget(QStringView text, Target& out, QString& error);

// A device path and an optional baud rate text (empty: the default rate); the rate must be one
// of kBaudRates. False with the reason in `error`, `out` untouched.
bool ParseSerialTarget(QStringView device, QStringView baud, Target& out, QString& error);

} // namespace kavex::cli

/*
 * Turns the text that names a sensor on the command line into a checked Target, and a Target back
 * into text for messages. Both parsers check every part first, then fill a fresh Target and assign
 * it to `out` as their last act, so a refusal leaves the caller's value alone. Input quoted in a
 * reason goes through printable(), so a control character in it shows as an escape. Nothing is
 * opened or looked up here.
 */
#include "cli/Target.h"

namespace kavex::cli {

namespace {

// Whitespace or control characters never belong to a host name or a device path; they come
// from a damaged file or a quoting slip on the command line.
bool hasControlOrBlank(QStringView s) {
    for (QChar c : s)
        if (c.category() == QChar::Other_Control || c.isSpace())
            return true;
    return false;
}

// Decimal digits only (no sign, no blanks), at most 5 of them, 1..65535.
bool parsePort(QStringView s, std::uint16_t& port) {
    // The length limit keeps v at 99999 or less, so the sum below cannot overflow. Leading zeros
    // count as digits: "00080" gives 80, "000080" is refused.
    if (s.isEmpty() || s.size() > 5)
        return false;
    std::uint32_t v = 0;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c.unicode() - '0');
    }
    if (v < 1 || v > 65535)
        return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

// A piece of the input as a message shows it: control characters as escapes.
QString printable(QStringView s) {
    QString out;
    for (QChar c : s) {
        // Two hex digits at least, so a tab shows as \x09.
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

int Target::baudSelection() const {
    for (std::size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == baud)
            return static_cast<int>(i);
    // A rate outside the table gets the number of 19200, the default rate.
    return 1;
}

// Put together piece by piece: a host or device holding "%1" must not take a later argument.
QString Target::describe() const {
    if (kind == Serial)
        return QStringLiteral("serial ") + device + QLatin1Char(' ') + QString::number(baud);
    // The brackets keep the port apart from the address: host "::1" with port 10001 gives "tcp
    // [::1]:10001".
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("tcp [") + host + QStringLiteral("]:") + QString::number(port);
    return QStringLiteral("tcp ") + host + QLatin1Char(':') + QString::number(port);
}

bool ParseTcpTarget(QStringView text, Target& out, QString& error) {
    QStringView host = text;
    QStringView portText;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[fe80::1]:502" close is 8, the host becomes "fe80::1" and after is ":502".
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            error = QStringLiteral("address \"%1\" lacks its closing \"]\"").arg(printable(text));
            return false;
        }
        host = text.mid(1, close - 1);
        const QStringView after = text.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                error = QStringLiteral("unexpected \"%1\" after the address").arg(printable(after));
                return false;
            }
            portText = after.mid(1);
            hasPort = true;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        host = text.left(colon);
        portText = text.mid(colon + 1);
        // Set even when nothing follows the colon, so "host:" is refused by parsePort() instead of
        // quietly getting the default port.
        hasPort = true;
    }
    if (host.isEmpty()) {
        error = QStringLiteral("no host name or address");
        return false;
    }
    if (hasControlOrBlank(host)) {
        error = QStringLiteral("the host name holds a blank or control character");
        return false;
    }
    // Brackets only ever enclose an IPv6 address.
    if (host.contains(QLatin1Char('[')) || host.contains(QLatin1Char(']'))) {
        error = QStringLiteral("the host name \"%1\" holds a bracket").arg(printable(host));
        return false;
    }
    // parsePort() writes only on success, and without a port text it is not called, so the default
    // stands.
    std::uint16_t port = kDefaultTcpPort;
    if (hasPort && !parsePort(portText, port)) {
        error =
            QStringLiteral("port \"%1\" is not a number from 1 to 65535").arg(printable(portText));
        return false;
    }
    Target t;
    t.kind = Target::Tcp;
    t.host = host.toString();
    t.port = port;
    out = t;
    return true;
}

bool ParseSerialTarget(QStringView device, QStringView baud, Target& out, QString& error) {
    if (device.isEmpty()) {
        error = QStringLiteral("no serial device");
        return false;
    }
    if (hasControlOrBlank(device)) {
        error = QStringLiteral("the device path holds a blank or control character");
        return false;
    }
    std::int32_t rate = kDefaultBaud;
    if (!baud.isEmpty()) {
        bool known = false;
        // Compared as text, not as a number: "09600" or "+9600" is refused although its value is
        // in the table.
        for (std::int32_t r : kBaudRates)
            if (baud == QString::number(r)) {
                rate = r;
                known = true;
            }
        if (!known) {
            error = QStringLiteral("baud rate \"%1\" is not one of 9600, 19200, 38400, 57600, "
                                   "115200")
                        .arg(printable(baud));
            return false;
        }
    }
    Target t;
    t.kind = Target::Serial;
    t.device = device.toString();
    t.baud = rate;
    out = t;
    return true;
}

} // namespace kavex::cli

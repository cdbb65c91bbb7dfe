// SerialPorts.cfg as the serial port reads it on every open: a port number opens either the
// device a line of the file names for it (an absolute path, nothing else on the line) or its
// ttyS device, never anything else.
#include "FuzzSupport.h"

#include "platform/io/SerialPort.h"

#include <QList>

using namespace kavex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString dir = fuzz::scratchDir();
    static platform::SerialPort serial(dir);
    if (size < 2)
        return 0;
    // The first byte picks the port asked for (0 and numbers past the last are invalid).
    const int port = data[0] == 255 ? 300 : data[0] + 1;
    fuzz::writeFile(dir + "/SerialPorts.cfg", data + 1, size - 1);
    const QString device = serial.devicePath(port);
    if (port < 1 || port > platform::SerialPort::kMaxPort) {
        FUZZ_CHECK(device.isEmpty());
        return 0;
    }
    if (device == QStringLiteral("/dev/ttyS%1").arg(port - 1))
        return 0;
    // A mapped device: an absolute path without blanks or comment that a line of the file
    // names right after the port's number.
    FUZZ_CHECK(device.startsWith('/'));
    FUZZ_CHECK(!device.contains(' ') && !device.contains('\t') && !device.contains('#') &&
               !device.contains('\n'));
    const QByteArray file(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    bool named = false;
    for (QByteArray line : file.split('\n')) {
        // A line too long to be read whole maps nothing.
        if (line.size() > platform::SerialPort::kMaxMappingLine)
            continue;
        // A CR before the LF is no part of the line, and the text ends at a zero byte.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\0'))
            line.truncate(line.indexOf('\0'));
        if (line.contains('#'))
            line.truncate(line.indexOf('#'));
        QList<QByteArray> f;
        for (const QByteArray& t : line.replace('\t', ' ').split(' '))
            if (!t.isEmpty())
                f << t;
        if (f.size() == 2 && f[0].toInt() == port && QString::fromLocal8Bit(f[1]) == device)
            named = true;
    }
    FUZZ_CHECK(named);
    return 0;
}

#include "platform/io/SerialPort.h"

#include "platform/io/Files.h"

#include <QFileInfo>
#include <QSerialPort>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavex::platform {

namespace {

// One line of the mapping file: "<number> <absolute device path>", optional comment after '#'.
// Returns the path when the line maps `port`, an empty string otherwise.
QString mappedDevice(const char* line, int port) {
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return {};
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        n = n * 10 + (*p - '0');
        if (n > SerialPort::kMaxPort)
            return {};
        ++p;
    }
    if (n != port || (*p != ' ' && *p != '\t'))
        return {};
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '/')
        return {};
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '#')
        ++p;
    const char* end = p;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '\0' && *p != '#')
        return {}; // more than one path: damaged
    return QString::fromLocal8Bit(start, static_cast<int>(end - start));
}

} // namespace

SerialPort::SerialPort(const QString& programDir)
    : configPath_(programDir + QStringLiteral("/SerialPorts.cfg")) {}

SerialPort::~SerialPort() {
    delete port_;
}

QString SerialPort::devicePath(int port) const {
    if (port < 1 || port > kMaxPort)
        return {};
    FileError e;
    if (std::FILE* f = openRegularStream(configPath_, &e)) {
        char line[kMaxMappingLine + 1];
        QString found;
        bool cut = false;
        while (found.isEmpty() && readLine(f, line, kMaxMappingLine, &cut) >= 0) {
            if (cut)
                continue;
            if (char* hash = std::strchr(line, '#'))
                *hash = '\0';
            found = mappedDevice(line, port);
        }
        std::fclose(f);
        if (!found.isEmpty())
            return found;
    } else if (e.kind == FileError::NotRegular) {
        // A FIFO or a device instead of the mapping file would block the program; the port it
        // meant is unknown, so no port is guessed either.
        return {};
    }
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

int SerialPort::codeOfLastError() const {
    if (!port_)
        return PortNotOpen;
    switch (port_->error()) {
    case QSerialPort::NoError:
        return 0;
    case QSerialPort::DeviceNotFoundError:
        return NoSerialPortFound;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
    case QSerialPort::UnsupportedOperationError: // not a serial device
        return CannotOpenPort;
    case QSerialPort::NotOpenError:
        return PortNotOpen;
    case QSerialPort::TimeoutError:
        return Timeout;
    case QSerialPort::WriteError:
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
        return UnknownIoError;
    default:
        return UnknownSystemError;
    }
}

int SerialPort::open(int port, int baud, int inputQueue, int /*outputQueue*/) {
    close();
    if (port < 1 || port > kMaxPort)
        return InvalidPortNumber;
    const int r = openPath(devicePath(port), baud, inputQueue);
    if (r == 0)
        openPort_ = port;
    return r;
}

int SerialPort::openDevice(const QString& path, int baud, int inputQueue) {
    close();
    const int r = openPath(path, baud, inputQueue);
    if (r == 0)
        openPort_ = 1;
    return r;
}

int SerialPort::openPath(const QString& path, int baud, int inputQueue) {
    if (path.isEmpty() || !QFileInfo::exists(path))
        return NoSerialPortFound;
    if (!port_)
        port_ = new QSerialPort();
    port_->clearError();
    port_->setPortName(path);
    port_->setBaudRate(baud);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    inputQueue_ = std::clamp(inputQueue, 1, 1 << 20);
    // Qt stops reading from the device when its buffer holds this much, so a reader that
    // takes everything queued never gets more than the input queue's size.
    port_->setReadBufferSize(inputQueue_);
    if (!port_->open(QIODevice::ReadWrite)) {
        const int code = codeOfLastError();
        port_->clearError();
        return code < 0 ? code : UnknownSystemError;
    }
    return 0;
}

int SerialPort::close(int port) {
    if (!isOpen() || (port != 0 && port != openPort_))
        return PortNotOpen;
    port_->close();
    port_->clearError();
    openPort_ = 0;
    return 0;
}

bool SerialPort::isOpen() const {
    return port_ && port_->isOpen();
}

int SerialPort::write(const std::uint8_t* bytes, int n) {
    if (!isOpen())
        return PortNotOpen;
    if (n <= 0)
        return 0;
    // Straight to the device when nothing waits before these bytes: Qt's own path switches the
    // port's write notifier on and off again for every frame, which wakes the event loop twice.
    int done = 0;
    if (port_->bytesToWrite() == 0) {
        const ssize_t d = ::write(port_->handle(), bytes, static_cast<size_t>(n));
        if (d < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return errno == ENXIO || errno == ENODEV || errno == EIO ? UnknownIoError
                                                                     : UnknownSystemError;
        done = d > 0 ? static_cast<int>(d) : 0;
        if (done == n)
            return n;
    }
    // The rest when the device cannot take it at once.
    const qint64 w = port_->write(reinterpret_cast<const char*>(bytes) + done, n - done);
    if (w < 0)
        return codeOfLastError();
    port_->flush();
    if (port_->bytesToWrite() > 0 && !port_->waitForBytesWritten(writeTimeoutMs_)) {
        const int code = codeOfLastError();
        // Bytes left queued would be retried by Qt on every pass of the event loop, at full
        // speed while the device is gone; a failed write leaves nothing behind.
        port_->clear(QSerialPort::Output);
        port_->clearError();
        return code < 0 ? code : Timeout;
    }
    return static_cast<int>(w) + done;
}

int SerialPort::read(std::uint8_t* buf, int n) {
    if (!isOpen())
        return PortNotOpen;
    if (n <= 0)
        return 0;
    const qint64 r = port_->read(reinterpret_cast<char*>(buf), n);
    return r < 0 ? codeOfLastError() : static_cast<int>(r);
}

int SerialPort::inputQueueLength(int enough) {
    if (!isOpen())
        return PortNotOpen;
    if (port_->error() == QSerialPort::ResourceError)
        return UnknownIoError;
    // Bytes the system already holds count as queued even before the event loop has let Qt
    // fetch them. Pulled only when the system reports some, so this never blocks.
    int pending = 0;
    const qint64 held = port_->bytesAvailable();
    if (held < inputQueue_ && (enough <= 0 || held < enough) &&
        ::ioctl(port_->handle(), FIONREAD, &pending) == 0 && pending > 0)
        port_->waitForReadyRead(0);
    return static_cast<int>(std::min<qint64>(port_->bytesAvailable(), inputQueue_));
}

int SerialPort::flushInput() {
    if (!isOpen())
        return PortNotOpen;
    // Qt's clear gives its read buffer back even when it is empty, so the next answer would
    // allocate a new one: with nothing held only the system's queue is emptied.
    if (port_->bytesAvailable() > 0)
        port_->clear(QSerialPort::Input);
    else
        ::tcflush(port_->handle(), TCIFLUSH);
    return 0;
}

int SerialPort::flushOutput() {
    if (!isOpen())
        return PortNotOpen;
    if (port_->bytesToWrite() > 0)
        port_->clear(QSerialPort::Output);
    else
        ::tcflush(port_->handle(), TCOFLUSH);
    return 0;
}

int SerialPort::setTimeout(double seconds) {
    if (!isOpen())
        return PortNotOpen;
    writeTimeoutMs_ = static_cast<int>(std::clamp(seconds, 0.0, 3600.0) * 1000.0);
    return 0;
}

int SerialPort::setCtsMode(bool on) {
    if (!isOpen())
        return PortNotOpen;
    if (!port_->setFlowControl(on ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl))
        return codeOfLastError() < 0 ? codeOfLastError() : UnknownSystemError;
    return 0;
}

} // namespace kavex::platform

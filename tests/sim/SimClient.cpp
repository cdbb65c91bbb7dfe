/*
 * Talks to the simulator in 36-byte frames over either a TCP socket or a serial descriptor, one at
 * a time. Bytes from both links end up in buffer_, filled by readSerial() or by pump(), which runs
 * a local event loop so that a simulator in the same thread can work while the client waits.
 * receive() and collect() take bytes out of that buffer, and exchange() sends before it receives.
 * Opening a link closes the previous one and drops what was buffered.
 */
#include "SimClient.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

// Words go in high byte first from byte 4, so payload word k reads back as word 2 + k. Sixteen
// payload words fill the frame exactly: the last takes bytes 34 and 35.
Frame request(std::uint16_t command, std::initializer_list<std::uint16_t> payload) {
    Frame f{};
    f[1] = 0x55;
    f[2] = static_cast<std::uint8_t>(command >> 8);
    f[3] = static_cast<std::uint8_t>(command);
    int i = 4;
    for (std::uint16_t w : payload) {
        f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> 8);
        f[static_cast<std::size_t>(i + 1)] = static_cast<std::uint8_t>(w);
        i += 2;
    }
    return f;
}

std::uint16_t word(const std::uint8_t* frame, int index) {
    return static_cast<std::uint16_t>(frame[2 * index] << 8 | frame[2 * index + 1]);
}

std::uint16_t word(const QByteArray& answer, int index) {
    // Word 17 needs 36 bytes, so a short or timed-out answer gives 0xDEAD instead of a read past
    // its end.
    if (answer.size() < 2 * index + 2)
        return 0xDEAD;
    return word(reinterpret_cast<const std::uint8_t*>(answer.constData()), index);
}

SimClient::SimClient() = default;
SimClient::~SimClient() {
    close();
}

bool SimClient::connectTcp(quint16 port, int timeoutMs) {
    close();
    socket_ = new QTcpSocket;
    QObject::connect(socket_, &QTcpSocket::disconnected, [this] { closedByPeer_ = true; });
    socket_->connectToHost(QStringLiteral("127.0.0.1"), port);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket_, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(socket_, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
    return socket_->state() == QAbstractSocket::ConnectedState;
}

bool SimClient::openSerial(const QString& device) {
    close();
    // Non-blocking mode lets readSerial() drain until read() finds nothing left; a blocking
    // descriptor would stall the event loop there.
    fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return false;
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B19200);
    ::tcsetattr(fd_, TCSANOW, &t);
    ::tcflush(fd_, TCIOFLUSH);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { readSerial(); });
    return true;
}

void SimClient::close() {
    // The notifier goes first because it watches the descriptor closed next.
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (socket_) {
        socket_->abort();
        delete socket_;
        socket_ = nullptr;
    }
    buffer_.clear();
    // Reset after abort(), which can emit disconnected and so set the flag through the handler
    // made in connectTcp().
    closedByPeer_ = false;
}

bool SimClient::connected() const {
    if (socket_)
        return socket_->state() == QAbstractSocket::ConnectedState;
    return fd_ >= 0;
}

void SimClient::readSerial() {
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            buffer_.append(buf, n);
        else
            break;
    }
}

void SimClient::send(const Frame& frame) {
    sendRaw(QByteArray(reinterpret_cast<const char*>(frame.data()), 36));
}

void SimClient::sendRaw(const QByteArray& bytes) {
    if (socket_) {
        socket_->write(bytes);
        socket_->flush();
    } else if (fd_ >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd_, bytes.constData(), bytes.size());
    }
}

// Blocks in the event loop (no spinning) until enough bytes are buffered or time is up.
void SimClient::pump(int timeoutMs, int count) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto check = [&] {
        if (socket_)
            buffer_.append(socket_->readAll());
        if (count >= 0 && buffer_.size() >= count)
            loop.quit();
    };
    QMetaObject::Connection c1, c2;
    if (socket_) {
        c1 = QObject::connect(socket_, &QTcpSocket::readyRead, &loop, check);
        c2 = QObject::connect(socket_, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    } else if (notifier_) {
        // Queued, so check counts buffer_ after readSerial(), a direct slot of the same signal,
        // has filled it.
        c1 = QObject::connect(notifier_, &QSocketNotifier::activated, &loop, check,
                              Qt::QueuedConnection);
    }
    check();
    // quit() has no effect on a loop that is not yet running, so the count is tested again here;
    // otherwise bytes already at hand could still cost the full timeout.
    if (count < 0 || buffer_.size() < count) {
        deadline.start(timeoutMs);
        loop.exec();
    }
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    if (socket_)
        buffer_.append(socket_->readAll());
}

QByteArray SimClient::receive(int count, int timeoutMs) {
    pump(timeoutMs, count);
    // Surplus bytes stay for the next call: with 72 buffered, receive(36) leaves 36. After a
    // timeout the partial data is taken out too.
    const QByteArray out = buffer_.left(count);
    buffer_.remove(0, out.size());
    return out;
}

QByteArray SimClient::collect(int ms) {
    pump(ms, -1);
    const QByteArray out = buffer_;
    buffer_.clear();
    return out;
}

QByteArray SimClient::exchange(const Frame& frame, int timeoutMs) {
    send(frame);
    return receive(36, timeoutMs);
}

bool SimClient::waitDisconnected(int timeoutMs) {
    if (!socket_)
        return false;
    // The disconnect may have been handled in an earlier loop, and its signal would not come
    // again.
    if (socket_->state() == QAbstractSocket::UnconnectedState || closedByPeer_)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket_, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec();
    return closedByPeer_ || socket_->state() == QAbstractSocket::UnconnectedState;
}

} // namespace simtest

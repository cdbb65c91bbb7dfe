/*
 * Plays the far end of the link for tests, over a pseudo-terminal or a loopback TCP connection.
 * The serial peer writes a port mapping into its own directory, so a program given that directory
 * opens the slave side while the peer reads and writes the master. The TCP peer listens on a local
 * port, collects what arrives and hands it on in 36-byte frames. Its reception depends on a
 * running Qt event loop, which the waiting helpers provide; the serial peer can also poll its
 * descriptor directly.
 */
#include "LinkPeers.h"

#include "IoTestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kavex::test {

PtyPeer::PtyPeer(int portNumber) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ::close(master_);
        // Tells the destructor that there is no descriptor left to close.
        master_ = -1;
        return;
    }
    slave_ = QString::fromLocal8Bit(ptsname(master_));
    // Raw on the master too, so bytes pass unchanged in both directions.
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
        // Turns off echo, line buffering and newline translation, which would alter binary frames.
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
    }
    // Held open (never read) so the master sees no hang-up while the program has the port
    // closed.
    holdSlave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    // The socket notifier below needs the application's event dispatcher.
    ensureCoreApplication();
    notifier_ = new QSocketNotifier(master_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { drain(); });
    QFile cfg(dir_.filePath(QStringLiteral("SerialPorts.cfg")));
    if (cfg.open(QIODevice::WriteOnly)) {
        cfg.write(QStringLiteral("# test pty\n%1 %2\n").arg(portNumber).arg(slave_).toLocal8Bit());
        cfg.close();
    }
}

PtyPeer::~PtyPeer() {
    // The notifier goes before the descriptor it watches is closed.
    delete notifier_;
    if (holdSlave_ >= 0)
        ::close(holdSlave_);
    if (master_ >= 0)
        ::close(master_);
}

void PtyPeer::send(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // A write may accept part of the data, so the loop continues from where it stopped.
    while (left > 0) {
        const ssize_t w = ::write(master_, p, static_cast<size_t>(left));
        if (w <= 0)
            return;
        p += w;
        left -= w;
    }
    // The slave's input queue has them once the line discipline passed them on.
    ::tcdrain(master_);
}

void PtyPeer::drain() {
    char buf[256];
    pollfd p{master_, POLLIN, 0};
    // The zero timeout takes what is ready now, so the read does not block.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t r = ::read(master_, buf, sizeof buf);
        if (r <= 0) {
            // The program closed the port: nothing to read until it opens it again.
            notifier_->setEnabled(false);
            return;
        }
        taken_.append(buf, static_cast<qsizetype>(r));
    }
}

// Returns everything gathered so far, which may be more than min, or less once ms has run out, and
// empties the store for the next call.
QByteArray PtyPeer::receive(int min, int ms) {
    QElapsedTimer t;
    t.start();
    drain();
    while (taken_.size() < min && t.elapsed() < ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            drain();
    }
    QByteArray out = taken_;
    taken_.clear();
    return out;
}

TcpPeer::TcpPeer() {
    // Port 0 lets the system pick a free one, so parallel runs do not collide.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            client_ = s;
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                const QByteArray in = s->readAll();
                received += in;
                pending_ += in;
                // TCP keeps no message borders: 50 bytes give one frame and leave 14 waiting for
                // the next read.
                while (pending_.size() >= 36) {
                    const QByteArray frame = pending_.left(36);
                    // Removed before the callback, so a callback that runs the event loop does not
                    // meet the same frame again.
                    pending_.remove(0, 36);
                    if (onFrame)
                        onFrame(frame);
                }
            });
        }
    });
}

bool TcpPeer::waitForClient(int ms) {
    QElapsedTimer t;
    t.start();
    QTimer tick; // wakes the blocking pump now and then
    tick.start(10);
    while (!client_ && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return client_ != nullptr;
}

void TcpPeer::send(const QByteArray& bytes) {
    if (client_) {
        client_->write(bytes);
        client_->flush();
    }
}

void TcpPeer::close() {
    if (client_) {
        client_->flush();
        client_->disconnectFromHost();
    }
}

// Keeps the first 36 bytes of the request, including its command word, and replaces the leading
// 0x0055 with 0x00AA.
QByteArray echoOf(const QByteArray& request) {
    QByteArray a = request.left(36);
    a[0] = 0x00;
    a[1] = static_cast<char>(0xAA);
    return a;
}

// Waits in a local event loop, so sockets, notifiers and timers keep working meanwhile, unlike in
// a plain sleep.
void pumpFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace kavex::test

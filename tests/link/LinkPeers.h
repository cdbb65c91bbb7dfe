#pragma once

// Peers for the link tests: a pseudo-terminal that the link opens as a serial port, and a
// loopback TCP server whose answers the test scripts.

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>

namespace kavex::test {

// The master side of a pseudo-terminal; its slave is mapped to a serial port number through
// "SerialPorts.cfg" in a temporary program directory. Whatever the program writes is taken
// off the line whenever events are processed, as a device would, so flushing the port's
// output queue later cannot discard it.
class PtyPeer {
public:
    explicit PtyPeer(int portNumber);
    ~PtyPeer();

    bool ok() const { return master_ >= 0; }
    QString programDir() const { return dir_.path(); }
    QString slavePath() const { return slave_; }
    // Bytes to the program (they appear in its input queue).
    void send(const QByteArray& bytes);
    // Everything the program has written so far, waiting up to `ms` for at least `min` bytes.
    QByteArray receive(int min, int ms = 1000);

private:
    void drain();

    QTemporaryDir dir_;
    int master_ = -1;
    int holdSlave_ = -1;
    QString slave_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray taken_;
};

// A loopback server with one client; every complete 36-byte request goes to `onFrame`.
class TcpPeer : public QObject {
public:
    TcpPeer();
    quint16 port() const { return server_.serverPort(); }
    QTcpSocket* client() const { return client_; }
    // Runs the event loop until a client is connected (or `ms` passed).
    bool waitForClient(int ms = 2000);
    void send(const QByteArray& bytes);
    void close();

    std::function<void(const QByteArray& request)> onFrame;
    QByteArray received;

private:
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray pending_;
};

// A 36-byte answer that acknowledges `request`: 00 AA and the request's bytes 2..35.
QByteArray echoOf(const QByteArray& request);

// Runs the event loop for `ms` real milliseconds.
void pumpFor(int ms);

} // namespace kavex::test

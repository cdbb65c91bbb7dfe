#pragma once

// A deliberately small client for probing the simulator the way the program would: raw 36-byte
// frames over TCP or a serial device, answers collected while the event loop runs.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>

class QSocketNotifier;
class QTcpSocket;

namespace simtest {

using Frame = std::array<std::uint8_t, 36>;

// Request frame: 00 55, command, then P0.. as given (the rest zero).
Frame request(std::uint16_t command, std::initializer_list<std::uint16_t> payload = {});
std::uint16_t word(const QByteArray& answer, int index);
std::uint16_t word(const std::uint8_t* frame, int index);

class SimClient {
public:
    SimClient();
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool connectTcp(quint16 port, int timeoutMs = 2000);
    bool openSerial(const QString& device); // raw mode, like a serial port opened by the program
    void close();
    bool connected() const;

    void send(const Frame& frame);
    void sendRaw(const QByteArray& bytes);
    // Collects until `count` bytes have arrived or `timeoutMs` passed; returns what came.
    QByteArray receive(int count = 36, int timeoutMs = 2000);
    // Everything that arrives within `ms`.
    QByteArray collect(int ms);
    // send + receive(36)
    QByteArray exchange(const Frame& frame, int timeoutMs = 2000);
    bool waitDisconnected(int timeoutMs);

private:
    void pump(int timeoutMs, int count);
    void readSerial();

    QTcpSocket* socket_ = nullptr;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray buffer_;
    bool closedByPeer_ = false;
};

} // namespace simtest

#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kavex::test {

// A scripted sensor on a loopback TCP port: it records every request and answers as the test
// says, so a test can make the sensor fall silent at a chosen request.
class FakeSensor {
public:
    struct Request {
        std::uint16_t command;
        std::uint16_t index;
    };
    using Words = std::array<std::uint16_t, 18>;
    // Fills the answer words for a request; false = stay silent.
    std::function<bool(const Request&, Words& answer)> reply;
    // Called after every request, for sensors that send on their own.
    std::function<void(const Request&)> onRequest;
    std::vector<Request> requests;

    FakeSensor() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            sock_ = server_.nextPendingConnection();
            QObject::connect(sock_, &QTcpSocket::readyRead, [this] { read(); });
        });
    }
    quint16 port() const { return server_.serverPort(); }
    bool connected() const { return sock_ != nullptr; }

    void send(const Words& w) {
        char bytes[36];
        for (int i = 0; i < 18; ++i) {
            bytes[2 * i] = static_cast<char>(w[static_cast<std::size_t>(i)] >> 8);
            bytes[2 * i + 1] = static_cast<char>(w[static_cast<std::size_t>(i)] & 0xFF);
        }
        if (sock_) {
            sock_->write(bytes, 36);
            sock_->flush();
        }
    }

    // A measurement answer: mark, echo, then CH_REF .. TRIG from `fields`.
    static Words measurement(std::uint16_t echo, std::initializer_list<std::uint16_t> fields) {
        Words w{};
        w[0] = 0x00AA;
        w[1] = echo;
        std::size_t i = 2;
        for (std::uint16_t f : fields)
            w[i++] = f;
        return w;
    }

private:
    void read() {
        in_.append(sock_->readAll());
        while (in_.size() >= 36) {
            auto b = [this](int i) { return static_cast<std::uint8_t>(in_[i]); };
            const Request r{static_cast<std::uint16_t>(b(2) << 8 | b(3)),
                            static_cast<std::uint16_t>(b(4) << 8 | b(5))};
            in_.remove(0, 36);
            requests.push_back(r);
            Words answer{};
            if (reply && reply(r, answer))
                send(answer);
            if (onRequest)
                onRequest(r);
        }
    }

    QTcpServer server_;
    QTcpSocket* sock_ = nullptr;
    QByteArray in_;
};

// Runs the event loop in short blocking slices until `done` or `seconds` of real time passed.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 3.0) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace kavex::test

#pragma once

#include "FrameAssembler.h"
#include "SensorModel.h"
#include "SimOptions.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace kavex::sim {

// The sensor on its two lines: a TCP server (one client at a time, a new one replaces the old)
// and a pseudo-terminal that the program opens as a serial port. Single-threaded and event driven;
// it runs on whatever Qt event loop the caller runs, so tests can drive it in-process.
class Simulator : public QObject {
    Q_OBJECT
public:
    enum LinkKind { Tcp = 0, Pty = 1 };

    explicit Simulator(const SimOptions& options = {}, QObject* parent = nullptr);
    ~Simulator() override;

    bool listenTcp(const QHostAddress& addr, quint16 port); // port 0 = ephemeral
    quint16 tcpPort() const;
    bool openPty(const QString& linkPath); // creates a pty, links linkPath to its slave device
    QString ptyDevice() const { return ptyDevice_; }

    SensorModel& model() { return model_; }
    quint64 framesHandled() const { return frames_; }
    quint64 framesStreamed() const { return streamed_; } // garbage ones included
    quint64 bytesSkipped() const;
    bool streaming(LinkKind link) const { return links_[link].streaming; }
    int baudRate() const { return baud_; }
    QString lastError() const { return lastError_; }

    // Moves sensor time on (pieces pass, streamed frames go out). With a manual clock this is the
    // only way time moves; otherwise real time is added on every request and streaming tick.
    void advance(double seconds);

    // One live-control line ("gloss 80", "fault drop 3", "quit", ...); returns the reply text.
    QString command(const QString& line);

    // Writes the EEPROM file now if anything changed (also done shortly after each change).
    bool flushEeprom();

signals:
    void quitRequested();
    void frameHandled(int link, int command);

private:
    struct Link {
        FrameAssembler assembler;
        bool streaming = false;
        bool closeWhenIdle = false;
        quint64 framesIn = 0;
        quint32 generation = 0;
    };
    struct Pending {
        int link = 0;
        quint32 generation = 0;
        qint64 dueMs = 0;
        int length = 0;
        std::uint8_t bytes[72]{};
    };

    void onNewConnection();
    void onTcpReadable();
    void onTcpDisconnected();
    void onPtyReadable();
    void feed(int link, const std::uint8_t* data, int n);
    void onFrame(int link, const std::uint8_t* frame);
    const char* deliver(int link, std::uint16_t command, bool isEcho, int length);
    void writeNow(int link, const std::uint8_t* data, int length);
    bool enqueue(int link, const std::uint8_t* data, int length, qint64 dueMs);
    bool hasQueued(int link) const;
    void runQueue();
    void armQueueTimer();
    void closeIfIdle(int link);
    void onModelFrame(const std::uint8_t* frame);
    void syncClock();
    void updateStreamTimer();
    void applyBaud(int link, int selection);
    void log(const char* line) const;
    qint64 nowMs() const { return clock_.elapsed(); }
    QString statusReport() const;
    QString faultReport() const;

    SimOptions options_;
    SensorModel model_;
    QString lastError_;
    std::array<Link, 2> links_{};
    QTcpServer* server_ = nullptr;
    QTcpSocket* client_ = nullptr;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    QSocketNotifier* ptyNotifier_ = nullptr;
    QString ptyDevice_;
    QString linkPath_;
    int baud_ = 19200;

    QElapsedTimer clock_;
    qint64 lastClockNs_ = 0;
    QTimer streamTimer_;
    QTimer queueTimer_;
    QTimer saveTimer_;
    std::array<Pending, 64> queue_{};
    int queued_ = 0;
    std::uint8_t answer_[72]{};
    std::uint8_t garbage_[36]{};
    std::uint32_t garbageSeed_ = 0x2545F491u;
    quint64 frames_ = 0;
    quint64 answers_ = 0;
    quint64 echoes_ = 0;
    quint64 streamed_ = 0;
};

} // namespace kavex::sim

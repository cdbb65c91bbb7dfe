#pragma once

// Publishes measurements, the station's status and the parameter set to an MQTT broker with
// libmosquitto, driven from Qt's event loop on the one thread: the client's socket is watched
// by socket notifiers and its housekeeping (keep-alive) runs on a timer. Nothing here ever
// blocks: the connect is non-blocking, and a message is handed to the client only while its
// socket takes data, so a broker that is slow, stopped or gone costs a caller one copy into a
// bounded queue. When the queue is full the oldest message is dropped and counted. A lost or
// refused connection is tried again after a delay that doubles up to 30 s. Nothing received
// from the broker is acted on. Qt Core and Network only.

#include "mqtt/Payload.h"
#include "mqtt/Settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;
struct mosquitto;

namespace kavex::mqtt {

enum class State { Off, Connecting, Connected, Unreachable };
const char* StateName(State s); // "off", "connecting", "connected", "broker unreachable"

class Publisher : public QObject {
public:
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kMaxRetryMs = 30000;

    Publisher();
    ~Publisher() override;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Takes new settings; connects when they are enabled, else stops (a clean stop publishes
    // the offline status first). The queue is made once here, at its full size.
    void configure(const Settings& settings);
    // Publishes the offline status (waiting at most `waitMs` for it to leave) and disconnects.
    void stop(int waitMs = 500);

    // The sensor's status text (Latin-1, at most 36 characters are kept) for the messages;
    // while connected, a new text is published as the retained status at once.
    void setSensorStatus(const QByteArray& status);
    // One measurement into the queue. Never blocks, allocates nothing.
    void publishMeasurement(Source source, const Values& values);
    // The whole parameter set, retained; the newest set waits while the broker is away.
    void publishParameters(const params::Words& words);

    State state() const { return state_; }
    std::uint64_t dropped() const { return dropped_; }
    // Handed to the client library; at QoS 1 a measurement whose receipt had not come when
    // the client was closed (the connection lost, or a stop) counts as dropped instead.
    std::uint64_t sent() const { return sent_; }
    int waiting() const { return count_; }
    // QoS 1 messages handed to the client library whose receipt from the broker has not come.
    int unconfirmed() const { return inFlightCount_; }
    // Why the last connection failed or ended, in plain words, or empty. Never holds a password.
    QString lastError() const { return lastError_; }
    int retryDelayMs() const { return retryMs_; }
    const Settings& settings() const { return settings_; }

    // For tests: the first retry delay (the doubling and the cap stay).
    void setFirstRetryMs(int ms) { firstRetryMs_ = ms; }

    // Called whenever the state, the reason or the dropped count changes.
    std::function<void()> Changed;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    void connectNow();
    void connectTo(const QByteArray& address);
    // Acts on what a call into the client library returned and its callbacks recorded.
    void afterCall(int rc, int savedErrno);
    void lost(const QString& reason);
    void closeClient();
    void syncNotifiers();
    void dropNotifiers();
    void readReady();
    void writeReady();
    void housekeeping();
    void flush();
    void setState(State s);
    void notify();
    bool publishRetained(const QByteArray& topic, const QByteArray& payload);

    // What the client's callbacks saw during one call into the library.
    struct Events {
        int connack = -1;
        bool disconnected = false;
        int disconnectRc = 0;
    };

    Settings settings_;
    QByteArray station_; // UTF-8
    QByteArray topicMeasurement_, topicStatus_, topicParameters_;
    QByteArray host_, user_, password_;
    char status_[40] = {};

    mosquitto* mosq_ = nullptr;
    int socket_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    bool writeStalled_ = false;
    QTimer* housekeeping_ = nullptr;
    QTimer* retry_ = nullptr;
    QElapsedTimer connectStarted_;
    Events events_;
    int lookup_ = 0; // host-name lookups that have been given up are told apart by this
    bool flushing_ = false;
    int offlineMid_ = -1;
    bool offlineSent_ = false;

    // The bounded queue: `capacity_` slots of kMeasurementMax bytes in one block.
    std::vector<char> slots_;
    std::vector<int> lengths_;
    int capacity_ = 0;
    int head_ = 0;
    int count_ = 0;

    QByteArray parameters_; // newest parameter set not yet handed over
    bool parametersPending_ = false;

    static constexpr int kMaxInFlight = 20; // QoS 1 messages awaiting the broker's receipt
    struct InFlight {
        int mid = 0;
        bool measurement = false;
    };
    std::array<InFlight, kMaxInFlight> inFlight_{};
    int inFlightCount_ = 0;

    State state_ = State::Off;
    QString lastError_;
    std::uint64_t seq_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t sent_ = 0;
    int firstRetryMs_ = kFirstRetryMs;
    int retryMs_ = kFirstRetryMs;
    bool inCall_ = false; // inside a call into the client library
};

} // namespace kavex::mqtt

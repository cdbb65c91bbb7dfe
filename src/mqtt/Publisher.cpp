/*
 * Keeps one libmosquitto client connected to a broker from Qt's event loop, without a network
 * thread or locks. publishMeasurement formats into a ring of fixed slots, and flush hands them to
 * the client while it is connected and its socket takes data. Socket notifiers and a timer drive
 * the library, and afterCall turns the events its callbacks noted into state changes. A failure
 * ends in lost, which destroys the client and schedules a retry. configure has to come first, as
 * it sets the topics, the ring and the settings.
 */
#include "mqtt/Publisher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kavex::mqtt {

namespace {

constexpr int kHousekeepingMs = 250;
constexpr qint64 kConnectTimeoutMs = 10000; // no CONNACK by then: the broker does not answer

void initLibrary() {
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

// A key file with a passphrase is refused instead of asking on the terminal.
int noKeyPassword(char*, int, int, void*) {
    return 0;
}

// savedErrno is taken right after the library call, since later calls may overwrite errno; it
// matters only for MOSQ_ERR_ERRNO.
QString reasonOf(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    if (rc == MOSQ_ERR_KEEPALIVE)
        return QStringLiteral("the broker stopped answering");
    if (rc == MOSQ_ERR_CONN_LOST)
        return QStringLiteral("the connection was lost");
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("the TLS handshake failed (check the CA file and the broker's "
                              "certificate)");
    return QString::fromLatin1(mosquitto_strerror(rc));
}

} // namespace

const char* StateName(State s) {
    switch (s) {
    case State::Connecting:
        return "connecting";
    case State::Connected:
        return "connected";
    case State::Unreachable:
        return "broker unreachable";
    case State::Off:
        break;
    }
    return "off";
}

Publisher::Publisher() {
    initLibrary();
    housekeeping_ = new QTimer(this);
    housekeeping_->setInterval(kHousekeepingMs);
    connect(housekeeping_, &QTimer::timeout, this, [this] { housekeeping(); });
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] { connectNow(); });
}

// Closes without an offline message or a call to Changed; an orderly end needs stop() first.
Publisher::~Publisher() {
    closeClient();
}

void Publisher::configure(const Settings& settings) {
    // stop() has to run while station_ and topicStatus_ hold the old values, so that the offline
    // status reaches the old topic. Without a client a retry may still be pending, hence the
    // separate timer stop.
    if (mosq_)
        stop();
    retry_->stop();
    settings_ = settings;
    station_ = settings.stationName().toUtf8();
    const QByteArray prefix = settings.topicPrefix().toUtf8();
    topicMeasurement_ = prefix + "/measurement";
    topicStatus_ = prefix + "/status";
    topicParameters_ = prefix + "/parameters";
    host_ = settings.host.toUtf8();
    user_ = settings.user.toUtf8();
    password_ = settings.password.toUtf8();
    capacity_ = std::clamp(settings.queue, 1, Settings::kMaxQueue);
    // One block holds the ring, kMeasurementMax bytes a slot: a queue of 10 takes 10240 bytes and
    // slot 3 starts at 3072. Messages still waiting are discarded, while parameters_ is kept for
    // the next connect.
    slots_.assign(static_cast<std::size_t>(capacity_) * kMeasurementMax, '\0');
    lengths_.assign(static_cast<std::size_t>(capacity_), 0);
    head_ = count_ = 0;
    lastError_.clear();
    retryMs_ = firstRetryMs_;
    if (!settings.enabled) {
        setState(State::Off);
        return;
    }
    connectNow();
}

void Publisher::setSensorStatus(const QByteArray& status) {
    const QByteArray text = status.left(36);
    const bool changed = std::strcmp(status_, text.constData()) != 0;
    std::memcpy(status_, text.constData(), static_cast<std::size_t>(text.size()));
    status_[text.size()] = '\0';
    // The retained status follows the sensor: a sensor read after the broker connected.
    if (changed && state_ == State::Connected && mosq_) {
        publishRetained(topicStatus_, StatusPayload(true, station_, QByteArray(status_), NowMs()));
        // publishRetained neither updates the notifiers nor acts on events raised during its call;
        // flush does both.
        flush();
    }
}

void Publisher::publishMeasurement(Source source, const Values& values) {
    ++seq_; // never repeats within a run, whatever is dropped
    if (state_ == State::Off || capacity_ == 0)
        return;
    // A full ring gives up its oldest message. With capacity 4, head_ 3 and count_ 4, head_ moves
    // to 0 and count_ to 3, and the new slot is (0 + 3) % 4 = 3, the one just freed.
    if (count_ == capacity_) {
        head_ = (head_ + 1) % capacity_;
        --count_;
        ++dropped_;
    }
    const int slot = (head_ + count_) % capacity_;
    MeasurementMessage m;
    m.station = station_.constData();
    m.status = status_;
    m.source = source;
    m.seq = seq_;
    m.timeMs = NowMs();
    m.values = values;
    const int n =
        FormatMeasurement(slots_.data() + std::size_t(slot) * kMeasurementMax, kMeasurementMax, m);
    if (n < 0)
        return;
    lengths_[std::size_t(slot)] = n;
    ++count_;
    flush();
}

void Publisher::publishParameters(const params::Words& words) {
    if (state_ == State::Off)
        return;
    // Only the latest set is kept, so it replaces one still waiting. afterCall queues it again
    // after each reconnect.
    parameters_ = ParametersPayload(station_, words, NowMs());
    parametersPending_ = true;
    flush();
}

void Publisher::connectNow() {
    closeClient();
    if (!settings_.enabled)
        return;
    setState(State::Connecting);
    const QString host = settings_.host;
    if (QHostAddress(host).isNull()) {
        // A name is looked up without blocking the thread; the client then gets the address.
        const int generation = ++lookup_;
        QHostInfo::lookupHost(host, this, [this, generation](const QHostInfo& info) {
            if (generation != lookup_ || state_ != State::Connecting || mosq_)
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                lost(QStringLiteral("the broker's host name %1 was not found")
                         .arg(settings_.host.left(80)));
                return;
            }
            // TLS checks the broker's certificate against the name, so it keeps the name.
            connectTo(settings_.caFile.isEmpty() ? info.addresses().front().toString().toUtf8()
                                                 : host_);
        });
        return;
    }
    connectTo(host_);
}

void Publisher::connectTo(const QByteArray& address) {
    // The process id keeps two programs with the same station name apart; a broker drops the older
    // connection when a client id appears twice.
    const QByteArray id = "kavex-" + station_ + '-' + QByteArray::number(::getpid());
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (!mosq_) {
        lost(QStringLiteral("the MQTT client could not be made"));
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &Publisher::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &Publisher::onDisconnect);
    mosquitto_publish_callback_set(mosq_, &Publisher::onPublish);
    mosquitto_max_inflight_messages_set(mosq_, kMaxInFlight);
    // The broker publishes this will itself when the connection ends without a DISCONNECT, and
    // being retained it replaces the online status on the same topic. Will, login and TLS have to
    // be set before the connect, which uses them.
    const QByteArray will = StatusPayload(false, station_, {}, 0);
    mosquitto_will_set(mosq_, topicStatus_.constData(), static_cast<int>(will.size()),
                       will.constData(), 1, true);
    if (!user_.isEmpty())
        mosquitto_username_pw_set(mosq_, user_.constData(),
                                  password_.isEmpty() ? nullptr : password_.constData());
    if (!settings_.caFile.isEmpty()) {
        const QByteArray ca = settings_.caFile.toLocal8Bit();
        const QByteArray cert = settings_.certFile.toLocal8Bit();
        const QByteArray key = settings_.keyFile.toLocal8Bit();
        const int rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), noKeyPassword);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(QStringLiteral("the TLS files cannot be read (CA file, certificate or key)"));
            return;
        }
    }
    connectStarted_.start();
    events_ = Events{};
    inCall_ = true;
    const int rc =
        mosquitto_connect_async(mosq_, address.constData(), settings_.port, settings_.keepAlive);
    const int savedErrno = errno;
    inCall_ = false;
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(reasonOf(rc, savedErrno));
        return;
    }
    housekeeping_->start();
    // No answer has been handled yet; this call makes the notifiers for the new socket, and they
    // drive the rest of the handshake.
    afterCall(MOSQ_ERR_SUCCESS, 0);
}

// The client's callbacks only record what happened; the call into the library that ran them
// acts on it once it has returned (afterCall), since the client may be destroyed then.
void Publisher::onConnect(mosquitto*, void* self, int rc) {
    static_cast<Publisher*>(self)->events_.connack = rc;
}

void Publisher::onDisconnect(mosquitto*, void* self, int rc) {
    auto* p = static_cast<Publisher*>(self);
    p->events_.disconnected = true;
    p->events_.disconnectRc = rc;
}

void Publisher::onPublish(mosquitto*, void* self, int mid) {
    auto* p = static_cast<Publisher*>(self);
    // The last entry moves into the gap, so the table stays dense but loses its order: ids 5, 6, 7
    // become 7, 6 when 5 is confirmed. At QoS 0 nothing was entered.
    for (int i = 0; i < p->inFlightCount_; ++i) {
        if (p->inFlight_[std::size_t(i)].mid == mid) {
            p->inFlight_[std::size_t(i)] = p->inFlight_[std::size_t(p->inFlightCount_ - 1)];
            --p->inFlightCount_;
            break;
        }
    }
    if (mid == p->offlineMid_)
        p->offlineSent_ = true;
}

void Publisher::afterCall(int rc, int savedErrno) {
    if (!mosq_)
        return;
    // Taken and cleared first, because the publishing below can raise new events, which flush then
    // handles.
    const Events e = events_;
    events_ = Events{};
    // A refusal is checked before rc, as a general connection error from the same call would hide
    // the broker's reason.
    if (e.connack > 0) {
        lost(QStringLiteral("the broker refused the connection: %1")
                 .arg(QString::fromLatin1(mosquitto_connack_string(e.connack))));
        return;
    }
    if (e.connack == 0 && state_ != State::Connected) {
        retryMs_ = firstRetryMs_;
        lastError_.clear();
        inFlightCount_ = 0;
        setState(State::Connected);
        char status[40];
        std::memcpy(status, status_, sizeof status);
        publishRetained(topicStatus_, StatusPayload(true, station_, QByteArray(status), NowMs()));
        // The broker may no longer hold the retained set, so a known one is queued again.
        if (!parameters_.isEmpty())
            parametersPending_ = true;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(reasonOf(rc, savedErrno));
        return;
    }
    if (e.disconnected) {
        lost(reasonOf(e.disconnectRc == 0 ? MOSQ_ERR_CONN_LOST : e.disconnectRc, savedErrno));
        return;
    }
    flush();
    syncNotifiers();
}

bool Publisher::publishRetained(const QByteArray& topic, const QByteArray& payload) {
    int mid = 0;
    inCall_ = true;
    const int rc =
        mosquitto_publish(mosq_, &mid, topic.constData(), static_cast<int>(payload.size()),
                          payload.constData(), settings_.qos, true);
    inCall_ = false;
    // Marked false so that closeClient does not count a lost status as a dropped measurement. With
    // the table full the id goes untracked.
    if (rc == MOSQ_ERR_SUCCESS && settings_.qos > 0 && inFlightCount_ < kMaxInFlight)
        inFlight_[std::size_t(inFlightCount_++)] = {mid, false};
    return rc == MOSQ_ERR_SUCCESS;
}

void Publisher::flush() {
    if (state_ != State::Connected || !mosq_ || flushing_)
        return;
    flushing_ = true;
    int rc = MOSQ_ERR_SUCCESS;
    int savedErrno = 0;
    // A message goes to the client only while its socket takes data: what the client holds
    // stays small, and everything else waits in the bounded queue.
    while (rc == MOSQ_ERR_SUCCESS && !mosquitto_want_write(mosq_) &&
           inFlightCount_ < kMaxInFlight && (parametersPending_ || count_ > 0)) {
        int mid = 0;
        const bool measurement = !parametersPending_;
        inCall_ = true;
        // Parameters go ahead of waiting measurements. A message leaves its queue only after the
        // client accepted it, so a failed one is tried again after the reconnect.
        if (parametersPending_) {
            rc = mosquitto_publish(mosq_, &mid, topicParameters_.constData(),
                                   static_cast<int>(parameters_.size()), parameters_.constData(),
                                   settings_.qos, true);
            if (rc == MOSQ_ERR_SUCCESS)
                parametersPending_ = false;
        } else {
            const char* data = slots_.data() + std::size_t(head_) * kMeasurementMax;
            rc = mosquitto_publish(mosq_, &mid, topicMeasurement_.constData(),
                                   lengths_[std::size_t(head_)], data, settings_.qos, false);
            if (rc == MOSQ_ERR_SUCCESS) {
                head_ = (head_ + 1) % capacity_;
                --count_;
            }
        }
        savedErrno = errno;
        inCall_ = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            ++sent_;
            // The loop condition has made sure of room for this entry. At QoS 0 no confirmation is
            // tracked, and sent_ counts messages merely handed to the client.
            if (settings_.qos > 0)
                inFlight_[std::size_t(inFlightCount_++)] = {mid, measurement};
        }
        if (events_.disconnected || events_.connack > 0)
            break;
    }
    flushing_ = false;
    if (rc != MOSQ_ERR_SUCCESS || events_.disconnected)
        afterCall(rc, savedErrno);
    else
        syncNotifiers();
}

void Publisher::syncNotifiers() {
    const int sock = mosq_ ? mosquitto_socket(mosq_) : -1;
    // After closeClient socket_ is -1, so a new client gets new notifiers even when the system
    // reuses the descriptor's number.
    if (sock != socket_) {
        dropNotifiers();
        socket_ = sock;
        if (sock >= 0) {
            readNotifier_ = new QSocketNotifier(sock, QSocketNotifier::Read, this);
            connect(readNotifier_, &QSocketNotifier::activated, this, [this] { readReady(); });
            writeNotifier_ = new QSocketNotifier(sock, QSocketNotifier::Write, this);
            connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { writeReady(); });
        }
    }
    // A connected socket is writable nearly all the time, so a write notifier left enabled with
    // nothing to send would keep firing.
    if (writeNotifier_)
        writeNotifier_->setEnabled(mosq_ && mosquitto_want_write(mosq_) && !writeStalled_);
}

void Publisher::dropNotifiers() {
    // The library closes the socket itself; a notifier never watches a closed descriptor.
    for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
        if (n) {
            n->setEnabled(false);
            // Deleted later, because this may be the notifier whose signal is being handled:
            // readReady leads here through afterCall, lost and closeClient.
            n->deleteLater();
        }
    }
    readNotifier_ = writeNotifier_ = nullptr;
    socket_ = -1;
}

void Publisher::readReady() {
    if (!mosq_)
        return;
    inCall_ = true;
    const int rc = mosquitto_loop_read(mosq_, 16);
    const int savedErrno = errno;
    inCall_ = false;
    afterCall(rc, savedErrno);
}

void Publisher::writeReady() {
    if (!mosq_)
        return;
    inCall_ = true;
    const int rc = mosquitto_loop_write(mosq_, 16);
    const int savedErrno = errno;
    inCall_ = false;
    // A write that moved nothing (the connect still pending) waits for the next housekeeping
    // tick instead of spinning on a socket that stays writable.
    writeStalled_ =
        rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_) && state_ != State::Connected;
    afterCall(rc, savedErrno);
}

void Publisher::housekeeping() {
    if (!mosq_)
        return;
    writeStalled_ = false;
    if (state_ == State::Connecting && connectStarted_.elapsed() > kConnectTimeoutMs) {
        lost(QStringLiteral("the broker did not answer the connect"));
        return;
    }
    inCall_ = true;
    const int rc = mosquitto_loop_misc(mosq_);
    const int savedErrno = errno;
    inCall_ = false;
    // While the connect is pending, having no connection is not a failure yet; the timeout above
    // ends the wait.
    afterCall(rc == MOSQ_ERR_NO_CONN && state_ == State::Connecting ? MOSQ_ERR_SUCCESS : rc,
              savedErrno);
}

void Publisher::lost(const QString& reason) {
    closeClient();
    // Set before setState, which calls Changed, so a listener already reads the new reason.
    lastError_ = reason;
    setState(State::Unreachable);
    // The current wait is used, then doubled up to kMaxRetryMs: a first wait of 1000 would be
    // followed by 2000 and 4000. A successful connect resets it.
    retry_->start(retryMs_);
    retryMs_ = std::min(retryMs_ * 2, kMaxRetryMs);
    notify();
}

void Publisher::closeClient() {
    // The notifiers go first, since mosquitto_destroy closes the socket they watch. The state is
    // left to the caller.
    dropNotifiers();
    if (housekeeping_)
        housekeeping_->stop();
    if (mosq_) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    // A new client starts a clean session: what the broker never confirmed is gone with this
    // one, and is told as dropped rather than as sent.
    for (int i = 0; i < inFlightCount_; ++i) {
        if (inFlight_[std::size_t(i)].measurement) {
            --sent_;
            ++dropped_;
        }
    }
    inFlightCount_ = 0;
    events_ = Events{};
    writeStalled_ = false;
}

// Blocks the calling thread for roughly waitMs at most, until the broker confirms the offline
// status. Queued measurements are not sent.
void Publisher::stop(int waitMs) {
    retry_->stop();
    ++lookup_;
    if (mosq_ && state_ == State::Connected) {
        // The offline status goes out before the goodbye, so it stays on the broker.
        const QByteArray offline = StatusPayload(false, station_, {}, 0);
        offlineSent_ = false;
        offlineMid_ = -1;
        int mid = 0;
        if (mosquitto_publish(mosq_, &mid, topicStatus_.constData(),
                              static_cast<int>(offline.size()), offline.constData(), 1,
                              true) == MOSQ_ERR_SUCCESS) {
            offlineMid_ = mid;
            QDeadlineTimer deadline(waitMs);
            // The notifiers cannot run while this loop holds the thread, so it drives the library
            // itself, in passes of up to 50 ms. onPublish ends it by matching offlineMid_.
            while (!offlineSent_ && !deadline.hasExpired() && mosquitto_socket(mosq_) >= 0) {
                if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS)
                    break;
            }
        }
        // After a DISCONNECT the broker discards the will, hence the explicit offline message
        // above. The write pushes the packet out before closeClient closes the socket.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_write(mosq_, 1);
    }
    closeClient();
    setState(State::Off);
}

void Publisher::setState(State s) {
    if (s == state_)
        return;
    state_ = s;
    notify();
}

// Changed may be empty, and it runs synchronously inside the caller. A measurement dropped from a
// full ring does not trigger it, so dropped_ has to be polled.
void Publisher::notify() {
    if (Changed)
        Changed();
}

} // namespace kavex::mqtt

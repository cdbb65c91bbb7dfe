#include "platform/io/TcpClient.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

namespace kavex::platform {

namespace {

int connectErrorCode(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::HostNotFoundError:
        return TcpClient::UnableToEstablishConnection;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::NetworkError:
        return TcpClient::FailedToConnect;
    case QAbstractSocket::SocketTimeoutError:
        return TcpClient::TimeOutError;
    default:
        return TcpClient::GeneralIOErr;
    }
}

} // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
    while (!conversations_.empty())
        release(conversations_.back());
}

TcpClient::Conversation* TcpClient::find(int handle) {
    for (auto& c : conversations_) {
        if (c.handle == handle && handle > 0)
            return &c;
    }
    return nullptr;
}

const TcpClient::Conversation* TcpClient::find(int handle) const {
    return const_cast<TcpClient*>(this)->find(handle);
}

int TcpClient::connect(const QString& host, int port, Callback callback, void* data,
                       int timeoutMs) {
    const int handle = startConnect(host, port, std::move(callback), data);
    if (handle <= 0)
        return handle;
    find(handle)->socket->waitForConnected(std::max(timeoutMs, 1));
    const int r = connectProgress(handle);
    return r == 0 ? giveUpConnect(handle) : r;
}

int TcpClient::startConnect(const QString& host, int port, Callback callback, void* data) {
    if (host.trimmed().isEmpty() || port < 1 || port > 65535)
        return InvalidParameter;
    const int handle = nextHandle_++;
    Conversation c;
    c.handle = handle;
    c.socket = new QTcpSocket();
    // Qt stops taking bytes from the system when this much is unread, so a flooding peer is
    // held back by the connection itself instead of growing the program.
    c.socket->setReadBufferSize(kReadBufferSize);
    c.again = new QTimer();
    c.again->setSingleShot(true);
    c.again->setInterval(0);
    c.callback = std::move(callback);
    c.data = data;
    QTcpSocket* socket = c.socket;
    QObject::connect(socket, &QTcpSocket::connected, socket, [this, handle] {
        if (Conversation* x = find(handle)) {
            x->established = true;
            // Frames are small and answered at once: send them without delay.
            x->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [this, handle] { deliverData(handle); });
    QObject::connect(c.again, &QTimer::timeout, c.again, [this, handle] { deliverData(handle); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket,
                     [this, handle] { onDisconnected(handle); });
    conversations_.push_back(std::move(c));
    socket->connectToHost(host.trimmed(), static_cast<quint16>(port));
    return handle;
}

int TcpClient::connectProgress(int handle) {
    Conversation* c = find(handle);
    if (!c)
        return NoConnectionEstablished;
    if (c->established)
        return c->socket->state() == QAbstractSocket::ConnectedState ? handle : ConnectionClosed;
    switch (c->socket->state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return 0;
    default: {
        const int code = connectErrorCode(c->socket->error());
        release(*c);
        return code;
    }
    }
}

int TcpClient::giveUpConnect(int handle) {
    Conversation* c = find(handle);
    if (!c)
        return NoConnectionEstablished;
    // The handshake may have completed (or been refused) since events were last processed: a
    // last look that costs at most a millisecond. A name still being looked up is not waited
    // for.
    if (!c->established && c->socket->state() == QAbstractSocket::ConnectingState)
        c->socket->waitForConnected(1);
    const int r = connectProgress(handle);
    if (r != 0)
        return r;
    if ((c = find(handle)))
        release(*c);
    return TimeOutError;
}

void TcpClient::deliverData(int handle) {
    Conversation* c = find(handle);
    if (!c || !c->established || c->socket->bytesAvailable() <= 0)
        return;
    // A copy: the callback may end this conversation while it runs.
    const std::uint64_t consumedBefore = c->consumed;
    const Callback cb = c->callback;
    void* data = c->data;
    if (cb)
        cb(handle, DataReady, 0, data);
    // Bytes left unread get another event, as long as the reader makes progress (a reader
    // that takes nothing would otherwise be called in a busy loop).
    c = find(handle);
    if (c) {
        if (c->socket->bytesAvailable() > 0 && c->consumed != consumedBefore &&
            !c->again->isActive())
            c->again->start();
    }
}

void TcpClient::onDisconnected(int handle) {
    Conversation* c = find(handle);
    if (!c)
        return;
    const Callback cb = c->callback;
    void* data = c->data;
    release(*c);
    if (cb)
        cb(handle, Disconnect, 0, data);
}

void TcpClient::release(Conversation& c) {
    QObject::disconnect(c.socket, nullptr, nullptr, nullptr);
    c.socket->abort();
    c.socket->deleteLater(); // may be inside one of its own signals
    c.again->stop();
    c.again->deleteLater();
    const int handle = c.handle;
    conversations_.erase(
        std::remove_if(conversations_.begin(), conversations_.end(),
                       [handle](const Conversation& x) { return x.handle == handle; }),
        conversations_.end());
}

int TcpClient::disconnect(int handle) {
    Conversation* c = find(handle);
    if (!c)
        return NoConnectionEstablished;
    release(*c);
    return 0;
}

int TcpClient::write(int handle, const std::uint8_t* bytes, int n, int timeoutMs) {
    Conversation* c = find(handle);
    if (!c || c->socket->state() != QAbstractSocket::ConnectedState)
        return NoConnectionEstablished;
    if (n < 0)
        return InvalidParameter;
    if (n == 0)
        return 0;
    QTcpSocket* s = c->socket;
    // Straight to the system when nothing waits before these bytes: Qt's own path switches
    // the socket's write notifier on and off again for every frame, which wakes the event
    // loop twice and costs more than the exchange itself.
    int sent = 0;
    if (s->bytesToWrite() == 0) {
        const ssize_t w = ::send(static_cast<int>(s->socketDescriptor()), bytes,
                                 static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return WriteFailed;
        sent = w > 0 ? static_cast<int>(w) : 0;
        if (sent == n)
            return n;
    }
    // The rest when the system cannot take it at once.
    if (s->write(reinterpret_cast<const char*>(bytes) + sent, n - sent) != n - sent)
        return WriteFailed;
    s->flush();
    // Only when the system cannot take the bytes at once.
    if (s->bytesToWrite() > 0 && !s->waitForBytesWritten(std::max(timeoutMs, 1)))
        return s->error() == QAbstractSocket::SocketTimeoutError ? TimeOutError : WriteFailed;
    return n;
}

int TcpClient::read(int handle, std::uint8_t* buf, int max, int /*timeoutMs*/) {
    Conversation* c = find(handle);
    if (!c)
        return NoConnectionEstablished;
    if (max < 0)
        return InvalidParameter;
    QTcpSocket* s = c->socket;
    if (s->bytesAvailable() <= 0)
        return s->state() == QAbstractSocket::ConnectedState ? 0 : ConnectionClosed;
    if (max == 0)
        return 0;
    const qint64 r = s->read(reinterpret_cast<char*>(buf), max);
    if (r < 0)
        return ReadFailed;
    c->consumed += static_cast<std::uint64_t>(r);
    return static_cast<int>(r);
}

int TcpClient::discardInput(int handle) {
    Conversation* c = find(handle);
    if (!c || !c->established)
        return NoConnectionEstablished;
    if (scratch_.empty())
        scratch_.resize(kReadBufferSize);
    QTcpSocket* s = c->socket;
    // Qt takes what the system holds whenever events run and the socket reports data, so with
    // nothing left in Qt's buffer nothing waits behind it but bytes that are arriving right
    // now; the system is asked only when stray bytes are there (a flood, say).
    const bool more = s->bytesAvailable() > 0;
    long long dropped = 0;
    while (s->bytesAvailable() > 0 && dropped < kDiscardMax) {
        const qint64 r = s->read(scratch_.data(), static_cast<qint64>(scratch_.size()));
        if (r <= 0)
            break;
        dropped += r;
    }
    // And what the system holds behind them. Taken straight from the socket so no
    // data-ready event runs; Qt finds nothing there afterwards and waits for new bytes.
    const qintptr fd = more ? s->socketDescriptor() : -1;
    while (fd >= 0 && dropped < kDiscardMax) {
        const ssize_t r =
            ::recv(static_cast<int>(fd), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (r <= 0)
            break;
        dropped += r;
    }
    return static_cast<int>(dropped);
}

bool TcpClient::isConnected(int handle) const {
    const Conversation* c = find(handle);
    return c && c->established && c->socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace kavex::platform

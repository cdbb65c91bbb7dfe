#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QTcpSocket;
class QTimer;

namespace kavex::platform {

// TCP client conversations, each known by a handle > 0. Events of a conversation reach its
// callback through the Qt event loop, so they run nested inside whatever pump is processing
// events (the waits of the sensor link).
//
// Reads never block: a read copies what has arrived and returns at once (0 when nothing has).
// Data-ready is level-triggered: while unread bytes remain after the callback returned, it is
// called again from the event loop, so a reader may take only part of what arrived.
// Connecting and writing block the thread (no events are processed) for at most their
// time-out; a connect to a local or refusing server returns at once.
class TcpClient {
public:
    // A client never gets Connect: connect() itself returns the outcome.
    enum Event { Connect = 1, Disconnect = 2, DataReady = 3 };
    enum Code {
        UnableToEstablishConnection = -2, // the server name cannot be resolved
        FailedToConnect = -4,             // the server refused, or is unreachable
        ReadFailed = -7,
        WriteFailed = -8,
        InvalidParameter = -9,         // empty server name, port outside 1..65535, bad size
        TimeOutError = -11,            // no connection or write within the time-out
        NoConnectionEstablished = -12, // unknown handle (0 included)
        GeneralIOErr = -13,            // any other failure of the system's sockets
        ConnectionClosed = -14,        // the server closed the conversation
    };
    // (handle, event, error, callback data) -> 0.
    using Callback = std::function<int(int handle, int event, int error, void* data)>;

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Connects to `host` (name or address) at `port`; returns the handle or a negative code.
    int connect(const QString& host, int port, Callback callback, void* data, int timeoutMs);
    // Ends the conversation; its callback gets no Disconnect event. 0 or a negative code.
    int disconnect(int handle);
    // Sends `n` bytes; returns n or a negative code.
    int write(int handle, const std::uint8_t* bytes, int n, int timeoutMs);
    // Copies at most `max` arrived bytes into `buf`: a count (0 when nothing has arrived) or a
    // negative code (unknown handle, or closed with nothing left to read). Never waits, so
    // `timeoutMs` only keeps the call's shape.
    int read(int handle, std::uint8_t* buf, int max, int timeoutMs);
    bool isConnected(int handle) const;

private:
    struct Conversation {
        int handle = 0;
        QTcpSocket* socket = nullptr;
        QTimer* again = nullptr; // re-delivers data-ready while bytes remain
        Callback callback;
        void* data = nullptr;
        std::uint64_t consumed = 0; // bytes read so far
    };
    Conversation* find(int handle);
    const Conversation* find(int handle) const;
    void deliverData(int handle);
    void onDisconnected(int handle);
    void release(Conversation& c);

    std::vector<Conversation> conversations_;
    int nextHandle_ = 1;
};

} // namespace kavex::platform

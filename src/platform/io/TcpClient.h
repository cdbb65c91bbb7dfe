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
// What a conversation holds of a peer's bytes is bounded (kReadBufferSize); beyond that the
// system's socket buffer fills and the peer is held back, whatever it sends.
// Writing blocks the thread only when the system cannot take the bytes at once. connect()
// blocks too; a program with a window connects with startConnect() and waits for
// connectProgress() inside its event loop.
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
    // Bytes of a peer a conversation holds at most before the system's buffer.
    static constexpr int kReadBufferSize = 16 * 1024;
    // Bytes discardInput() takes off a conversation at most in one call.
    static constexpr int kDiscardMax = 1024 * 1024;

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Connects to `host` (name or address) at `port`, blocking for at most `timeoutMs`; returns
    // the handle or a negative code.
    int connect(const QString& host, int port, Callback callback, void* data, int timeoutMs);
    // Starts connecting without waiting: the handle of the conversation being set up, or a
    // negative code. Events let it progress; connectProgress() tells the outcome.
    int startConnect(const QString& host, int port, Callback callback, void* data);
    // 0 while the conversation is still being set up, its handle once connected, or a negative
    // code once the attempt failed (the conversation is then gone).
    int connectProgress(int handle);
    // Gives up on a conversation still being set up after a last look: its handle if it has
    // just connected, TimeOutError otherwise (the conversation is then gone).
    int giveUpConnect(int handle);
    // Ends the conversation; its callback gets no Disconnect event. 0 or a negative code.
    int disconnect(int handle);
    // Sends `n` bytes; returns n or a negative code.
    int write(int handle, const std::uint8_t* bytes, int n, int timeoutMs);
    // Copies at most `max` arrived bytes into `buf`: a count (0 when nothing has arrived) or a
    // negative code (unknown handle, or closed with nothing left to read). Never waits, so
    // `timeoutMs` only keeps the call's shape.
    int read(int handle, std::uint8_t* buf, int max, int timeoutMs);
    // Drops every byte that has arrived so far (at most kDiscardMax), without a data-ready
    // event: those Qt has taken and, when there were such, those the system holds behind them.
    // The count dropped or a negative code.
    int discardInput(int handle);
    bool isConnected(int handle) const;

private:
    struct Conversation {
        int handle = 0;
        QTcpSocket* socket = nullptr;
        QTimer* again = nullptr; // re-delivers data-ready while bytes remain
        Callback callback;
        void* data = nullptr;
        std::uint64_t consumed = 0; // bytes read so far
        bool established = false;   // connected at least once
    };
    Conversation* find(int handle);
    const Conversation* find(int handle) const;
    void deliverData(int handle);
    void onDisconnected(int handle);
    void release(Conversation& c);
    int established(Conversation& c);
    int failed(Conversation& c, int code);

    std::vector<Conversation> conversations_;
    int nextHandle_ = 1;
    std::vector<char> scratch_; // discarded bytes land here; sized once
};

} // namespace kavex::platform

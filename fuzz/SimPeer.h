#pragma once

// A client of the simulator's TCP line in the same process: bytes go out with a plain socket
// and the simulator, running on this thread's event loop, is pumped until it has answered.

#include "FuzzSupport.h"

#include "Simulator.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavex::fuzz {

class SimPeer {
public:
    explicit SimPeer(sim::Simulator& s) : sim_(s) {
        if (!sim_.listenTcp(QHostAddress::LocalHost, 0))
            fail(__FILE__, __LINE__, "the simulator cannot listen");
    }
    ~SimPeer() { hangUp(); }

    // A new client; the simulator drops the one before.
    void connect() {
        hangUp();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(sim_.tcpPort());
        if (fd_ < 0 || !connected(reinterpret_cast<sockaddr*>(&a), sizeof a)) {
            // Which of the system's limits it was: ports, descriptors, the listen queue.
            char what[128];
            std::snprintf(what, sizeof what, "cannot connect to the simulator: %s",
                          std::strerror(errno));
            fail(__FILE__, __LINE__, what);
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pump();
    }
    void hangUp() {
        if (fd_ >= 0) {
            // Reset, not closed in order: tens of thousands of inputs a minute would otherwise
            // leave as many ports waiting out their close, until no new connect gets one.
            const linger reset{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd_);
        }
        fd_ = -1;
        pump();
    }
    // Sends without blocking; what the system does not take is left out (the simulator reads
    // everything it is given, so this only cuts floods short).
    void send(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w <= 0) {
                pump();
                if (::send(fd_, data, 1, MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
                    return;
                ++data;
                --n;
                continue;
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    // Runs the event loop until neither side has anything left to move.
    void pump() {
        int quiet = 0;
        while (quiet < 3) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            quiet = take() > 0 ? 0 : quiet + 1;
        }
    }
    // What the simulator sent since the last clear.
    QByteArray received;
    bool closedBySim = false;

private:
    // A connect the fuzzer's alarm cuts short (a handshake the system retries after a second)
    // goes on in the background: it is waited for, a few seconds at most.
    bool connected(const sockaddr* a, socklen_t n) {
        if (::connect(fd_, a, n) == 0)
            return true;
        if (errno != EINTR)
            return false;
        pollfd p{fd_, POLLOUT, 0};
        int r;
        while ((r = ::poll(&p, 1, 5000)) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (r <= 0 || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            errno = r == 0 ? ETIMEDOUT : error != 0 ? error : errno;
            return false;
        }
        return true;
    }

    int take() {
        if (fd_ < 0)
            return 0;
        int got = 0;
        char buf[4096];
        for (;;) {
            const ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (r == 0)
                closedBySim = true;
            if (r <= 0)
                return got;
            // Keep a bounded tail only: a streaming simulator sends without end.
            received.append(buf, r);
            if (received.size() > 64 * 1024)
                received.remove(0, received.size() - 64 * 1024);
            got += static_cast<int>(r);
        }
    }

    sim::Simulator& sim_;
    int fd_ = -1;
};

// A request frame: 00 55, the command, P0 and P1, zeros.
inline QByteArray request(std::uint16_t command, std::uint16_t p0 = 0, std::uint16_t p1 = 0) {
    QByteArray f(36, '\0');
    f[1] = 0x55;
    f[2] = static_cast<char>(command >> 8);
    f[3] = static_cast<char>(command & 0xFF);
    f[4] = static_cast<char>(p0 >> 8);
    f[5] = static_cast<char>(p0 & 0xFF);
    f[6] = static_cast<char>(p1 >> 8);
    f[7] = static_cast<char>(p1 & 0xFF);
    return f;
}

} // namespace kavex::fuzz

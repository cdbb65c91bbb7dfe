#pragma once

// A hostile TCP peer for memory tests, and the process's memory figures.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kavex::test {

// A hostile peer on its own thread: it acknowledges every request and after every 50th sends
// 4 MiB of bytes nobody asked for, straight from the system, as fast as they are taken; after
// `maxFloods` floods it only acknowledges.
class FloodingPeer {
public:
    static constexpr int kFloodEvery = 50;
    static constexpr int kFloodBytes = 4 * 1024 * 1024;

    explicit FloodingPeer(int maxFloods = 1 << 30) : maxFloods_(maxFloods) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodingPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    int floods() const { return floods_.load(); }

private:
    bool wait(int fd, short events) {
        while (!stop_.load()) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    void run() {
        if (!wait(listener_, POLLIN))
            return;
        const int c = ::accept(listener_, nullptr, nullptr);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        static char flood[64 * 1024];
        std::memset(flood, 0x5A, sizeof flood);
        std::uint8_t frame[36];
        int have = 0;
        int requests = 0;
        while (wait(c, POLLIN)) {
            const ssize_t r = ::recv(c, frame + have, sizeof frame - static_cast<size_t>(have), 0);
            if (r <= 0)
                break;
            have += static_cast<int>(r);
            if (have < 36)
                continue;
            have = 0;
            frame[0] = 0x00;
            frame[1] = 0xAA;
            if (::send(c, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame))
                break;
            if (++requests % kFloodEvery != 0 || floods_.load() >= maxFloods_)
                continue;
            ++floods_;
            for (int sent = 0; sent < kFloodBytes && wait(c, POLLOUT);) {
                const ssize_t w = ::send(c, flood, sizeof flood, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0)
                    sent += static_cast<int>(w);
            }
        }
        ::close(c);
    }

    const int maxFloods_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> floods_{0};
    std::thread thread_;
};

// A field of /proc/self/status in kB (VmRSS, VmHWM), -1 when it cannot be read.
inline long statusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0)
            kb = std::atol(line + n + 1);
    }
    std::fclose(f);
    return kb;
}

// Resets the peak memory figure (VmHWM) to the current size.
inline void resetPeakMemory() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

} // namespace kavex::test

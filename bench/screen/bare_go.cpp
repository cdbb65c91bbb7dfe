// The reference for GO on a real screen: a bare blocking client that does what a GO pass does
// on the wire (one measurement request, its 36-byte answer, a 10 ms pause counted from the end
// of the exchange) against a sensor at 127.0.0.1:PORT for SECONDS, and prints the passes per
// second and its own CPU time per pass.
//   bare_go PORT SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_go PORT SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    if (port < 1 || port > 65535 || !(seconds > 0.0)) {
        std::fprintf(stderr, "bare_go: bad port or duration\n");
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bare_go: connect");
        return 1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t request[36] = {0x00, 0x55, 0x00, 0x05};
    std::uint8_t answer[36];
    const double cpu0 = cpuSeconds();
    const double start = now();
    long passes = 0;
    while (now() - start < seconds) {
        if (::write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
            std::perror("bare_go: write");
            return 1;
        }
        size_t have = 0;
        while (have < sizeof answer) {
            const ssize_t r = ::read(fd, answer + have, sizeof answer - have);
            if (r <= 0) {
                std::fprintf(stderr, "bare_go: the sensor closed the connection\n");
                return 1;
            }
            have += static_cast<size_t>(r);
        }
        ++passes;
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    const double elapsed = now() - start;
    std::printf("%.2f %.1f\n", passes / elapsed, 1e6 * (cpuSeconds() - cpu0) / passes);
    ::close(fd);
    return 0;
}

// How many frames the simulator handles per second: model only, and a full TCP round trip with
// the simulator on its own event loop and a plain blocking socket as the client.

#include "Simulator.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <future>

using namespace kavex::sim;

namespace {

// Builds a 36-byte frame with 16-bit values high byte first and the rest zero. request(5) starts
// 00 55 00 05, followed by zeros.
std::array<std::uint8_t, 36> request(std::uint16_t command, std::uint16_t p0 = 0) {
    std::array<std::uint8_t, 36> f{};
    f[1] = 0x55;
    f[2] = static_cast<std::uint8_t>(command >> 8);
    f[3] = static_cast<std::uint8_t>(command);
    f[4] = static_cast<std::uint8_t>(p0 >> 8);
    f[5] = static_cast<std::uint8_t>(p0);
    return f;
}

void BM_ModelCommand(benchmark::State& state) {
    SimOptions o;
    SensorModel m(o);
    if (state.range(0) == 1)
        m.ram()[param::Trigger] = trigger::Self;
    const auto req = request(static_cast<std::uint16_t>(state.range(1)));
    std::uint8_t answer[36];
    for (auto _ : state) {
        // Both the return value and the answer bytes are kept observable, so the compiler cannot
        // drop the work being timed.
        benchmark::DoNotOptimize(m.handle(req.data(), answer));
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}
// {trigger mode (0 CONT, 1 SELF), command}
BENCHMARK(BM_ModelCommand)->Args({0, 5})->Args({1, 5})->Args({0, 1})->Args({0, 3})->Args({0, 9});

void BM_ModelPieces(benchmark::State& state) {
    SensorModel m(SimOptions{});
    m.ram()[param::Trigger] = trigger::Self;
    // Rate times step must stay at 1 for items to mean pieces: 100 per second times 0.01 s. Change
    // one and the other has to follow.
    m.setPieceRate(100.0);
    for (auto _ : state)
        m.advance(0.01); // one piece with its profile
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelPieces);

// The simulator with its own thread and event loop, serving loopback TCP.
class SimThread : public QThread {
public:
    // Starts the thread and blocks until run() has delivered the port. Call it once per object,
    // since a promise gives out its future only once.
    quint16 port() {
        start();
        return ready_.get_future().get();
    }

protected:
    // The simulator is created here, not in the constructor, so that it belongs to this thread and
    // exec() serves its sockets. The port is published after listening begins; a client that
    // connects before exec() waits in the listen backlog.
    void run() override {
        SimOptions o;
        Simulator sim(o);
        sim.listenTcp(QHostAddress::LocalHost, 0);
        ready_.set_value(sim.tcpPort());
        exec();
    }

private:
    std::promise<quint16> ready_;
};

// TCP may deliver an answer in parts, say 20 and then 16 bytes, so it reads on until n have come.
// A closed connection or an error returns false.
bool readAll(int fd, std::uint8_t* buf, int n) {
    int got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, static_cast<size_t>(n - got), 0);
        if (r <= 0)
            return false;
        got += static_cast<int>(r);
    }
    return true;
}

void BM_TcpRoundTrip(benchmark::State& state) {
    SimThread thread;
    const quint16 port = thread.port();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("connect failed");
        ::close(fd);
        // The thread has to finish before its object is destroyed, because Qt aborts when a
        // running QThread is destroyed.
        thread.quit();
        thread.wait();
        return;
    }
    // Without this, small requests could be held back to be merged, and the delay would be timed
    // as well.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto req = request(static_cast<std::uint16_t>(state.range(0)));
    std::uint8_t answer[36];
    for (auto _ : state) {
        // A failure leaves the loop by break, not return, so the socket and thread are still
        // cleaned up below.
        if (::send(fd, req.data(), req.size(), 0) != 36 || !readAll(fd, answer, 36)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
    thread.quit();
    thread.wait();
}
// Wall time is used because this thread mostly blocks while the simulator's thread works; its own
// CPU time would make the rate look too high.
BENCHMARK(BM_TcpRoundTrip)->Arg(5)->Arg(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

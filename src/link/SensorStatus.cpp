/*
 * Reads the sensor's status text in separate steps over one Link: stop the streaming, write the
 * request, then wait and judge. Request and answer live in the link's own buffers and counters, so
 * no other exchange may use that link between BeginStatusRead and EndStatusRead.
 */
#include "link/SensorStatus.h"

#include "link/Link.h"
#include "platform/io/SerialPort.h"

#include <algorithm>
#include <cstring>

namespace kavex::link {

namespace {
constexpr std::uint16_t kStatusCommand = 7;
}

void SetUpOpenedPort(platform::SerialPort& port) {
    port.setTimeout(2.0);
    port.flushInput();
    port.flushOutput();
    port.setCtsMode(false);
}

void StopSensorSending(Link& link) {
    link.StopStreaming();
}

void BeginStatusRead(Link& link) {
    link.CurrentCommand = kStatusCommand;
    link.BuildFrame(link.CurrentCommand, 0, 0, 0);
    link.BeginExchange();
}

double StatusTimeout(const Link& link) {
    return link.LinkProtocol == 1 ? kTcpStatusTimeout : kSerialStatusTimeout;
}

bool EndStatusRead(Link& link, QString& text, double timeoutSeconds) {
    // Any negative time-out, such as the default, selects the link's own; 0.0 is passed on
    // unchanged.
    link.EndExchange(timeoutSeconds < 0.0 ? StatusTimeout(link) : timeoutSeconds);
    // The status text has no answer mark: whatever came in time is its answer.
    if (link.TraceExchange)
        link.TraceExchange(link.BytesMissing == 0 ? TraceOutcome::Answered : TraceOutcome::Timeout,
                           kStatusCommand, link.RxBuffer.data(),
                           std::max(0, Link::kFrameBytes - link.BytesMissing));
    // With 26 of 36 bytes received, BytesMissing is 10 and `text` keeps its old value.
    if (link.BytesMissing != 0)
        return false;
    char status[Link::kFrameBytes + 1];
    std::memcpy(status, link.RxBuffer.data(), Link::kFrameBytes);
    status[Link::kFrameBytes] = '\0';
    text = QString::fromLatin1(status, static_cast<qsizetype>(std::strlen(status)));
    return true;
}

} // namespace kavex::link

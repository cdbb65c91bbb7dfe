#pragma once

// The sensor's status text, read as TRY TO CONNECT reads it: the sensor's own sending is
// switched off, a short pause lets what it still sent arrive, then command 7 asks for the text.
// In halves, so the status of several sensors is read at the same time.

#include <QString>

#include <cstdint>

namespace kavex::platform {
class SerialPort;
}

namespace kavex::link {

class Link;

constexpr int kTcpConnectTimeoutMs = 5000; // a TCP connect gives up after this

constexpr double kStatusPause = 0.1; // seconds between the stop and the request
constexpr double kSerialStatusTimeout = 3.0;
constexpr double kTcpStatusTimeout = 5.0;

// The settings of a serial port the link has just opened: write time-out, empty queues, no
// hardware handshake.
void SetUpOpenedPort(platform::SerialPort& port);
// Switches the sensor's own sending off (command 50); the caller then waits kStatusPause with
// its events running.
void StopSensorSending(Link& link);
// Writes the status request.
void BeginStatusRead(Link& link);
// The status read's time-out on this link (TCP/IP waits longer).
double StatusTimeout(const Link& link);
// Waits for the status text at most `timeoutSeconds` (by default the status time-out); true when
// it came (`text` then holds it: plain text up to its first zero byte, at most 36 characters).
// A missing answer leaves the TIMEOUT state to the caller.
bool EndStatusRead(Link& link, QString& text, double timeoutSeconds = -1.0);

} // namespace kavex::link

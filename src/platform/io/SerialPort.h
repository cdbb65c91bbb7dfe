#pragma once

#include <QString>

#include <cstdint>

class QSerialPort;

namespace kavex::platform {

// One RS-232 port addressed by its number (1 = first port), 8 data bits, no parity, 1 stop bit,
// no handshake. Every operation returns a count or one of the negative codes below, whose
// texts the connection panel shows.
//
// Port n is the device /dev/ttyS<n-1>, unless "SerialPorts.cfg" in the program's directory
// maps n to another device with a line "n /dev/ttyUSB0" ('#' starts a comment; the first
// mapping of a number wins; damaged lines are ignored). The device path comes from nowhere
// else. A FIFO or a device at the mapping file's path maps no port at all.
class SerialPort {
public:
    enum Code {
        UnknownSystemError = -1, // anything the system reports that fits nowhere else
        InvalidPortNumber = -2,  // number outside 1..kMaxPort
        PortNotOpen = -3,        // operation on a port that is not open
        UnknownIoError = -4,     // the device failed while open (unplugged, read/write error)
        NoSerialPortFound = -6,  // the device of that number does not exist
        CannotOpenPort = -7,     // exists, but no permission, or in use by another program
        Timeout = -99,           // a write did not finish within the port's time-out
    };
    static constexpr int kMaxPort = 256;
    // Characters of a line of SerialPorts.cfg (line end included) taken as a mapping; a longer
    // line is damaged and maps nothing: cut short it would name another device.
    static constexpr int kMaxMappingLine = 511;

    // `programDir` holds the optional "SerialPorts.cfg".
    explicit SerialPort(const QString& programDir);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens port `port` at `baud`; the input queue holds at most `inputQueue` bytes (the rest
    // waits in the system until read). Closes a port opened before. 0 or a negative code.
    int open(int port, int baud, int inputQueue = 1024, int outputQueue = 1024);
    // Opens the device at `path` itself, without the port numbers and their mapping file (the
    // command line names devices); it then counts as port 1. 0 or a negative code.
    int openDevice(const QString& path, int baud, int inputQueue = 1024);
    // Closes the port if `port` is the open one (0 = whichever is open). 0 or a negative code.
    int close(int port = 0);
    bool isOpen() const;
    int openPort() const { return openPort_; }

    // Queues `n` bytes for sending and pushes them to the device; waits (blocking, bounded by
    // the time-out) only if the system cannot take them at once. Bytes written or a code.
    int write(const std::uint8_t* bytes, int n);
    // Copies at most `n` queued bytes into `buf`; returns at once (0 when nothing is queued).
    int read(std::uint8_t* buf, int n);
    // Bytes waiting to be read (those the system holds count too, up to the queue size).
    // `enough`: once Qt holds this many bytes the system is not asked for more, which saves a
    // system call on every answer (bytes that come after it are stale for the next request).
    int inputQueueLength(int enough = 0);
    int flushInput();
    int flushOutput();
    // Write time-out in seconds.
    int setTimeout(double seconds);
    // Hardware handshake (CTS/RTS) on or off.
    int setCtsMode(bool on);

    // The device a port number opens: the mapping file first, then /dev/ttyS<n-1>. Empty for
    // an invalid number, and when something other than a regular file is at the mapping
    // file's path (it is never opened then).
    QString devicePath(int port) const;
    const QString& mappingFile() const { return configPath_; }

private:
    int codeOfLastError() const;
    int openPath(const QString& path, int baud, int inputQueue);

    QString configPath_;
    QSerialPort* port_ = nullptr;
    int openPort_ = 0;
    int inputQueue_ = 1024;
    int writeTimeoutMs_ = 2000;
};

} // namespace kavex::platform

#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kavex::platform {
class EventPump;
class SerialPort;
class TcpClient;
} // namespace kavex::platform

namespace kavex::link {

// What became of a frame on the link, as the communication trace lists it.
enum class TraceOutcome : std::uint8_t {
    Sent,        // a request written whole
    WriteFailed, // a request not written whole; count: the write's result
    Answered,    // the request's answer taken
    Timeout,     // no complete answer in time; count: the bytes that came (more than 36: too many)
    Foreign,     // a frame with the answer mark that answers something else, discarded
    Unmarked,    // an answer without the answer mark, discarded
    WrongEcho,   // an acknowledgement that does not repeat the request, refused
    StrayBytes,  // bytes nobody awaited, dropped unread; count: how many
    Streamed,    // a frame the sensor sent by itself
};

// Frames, command set and exchange engine of the sensor link: the buffers and words of the
// link and every way a frame travels to the sensor and its answer comes back. One instance
// lives for the whole run; nothing here allocates per exchange. It needs no window: it waits on
// the event pump, and what it has to show goes out through hooks.
class Link {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kFrameBytes = 36;
    static constexpr double AnswerTimeout = 3.0; // seconds

    Link(platform::EventPump& pump, platform::SerialPort& serial, platform::TcpClient& tcp);

    // --- frame state --------------------------------------------------------------------
    std::array<std::uint8_t, kBufferSize> TxBuffer{};
    std::array<std::uint8_t, kBufferSize> RxBuffer{};
    std::array<std::uint16_t, 140> ParameterWords{};
    std::array<std::uint16_t, 18> MeasurementWords{};
    std::array<std::int16_t, 100> CalibTableWords{};
    std::array<std::uint16_t, 1001> CalibStoreWords{};
    std::uint16_t SyncWord = 0;
    std::uint16_t FrameWordCount = 0;
    std::uint16_t ParameterWordCount = 0;
    std::uint16_t CurrentCommand = 0;
    std::uint16_t AckFlag = 0;

    // --- link state ---------------------------------------------------------------------
    std::uint16_t LinkProtocol = 0; // 0 RS-232, 1 TCP/IP
    std::uint16_t ComPort = 1;
    int TcpHandle = 0;
    std::int16_t TcpConnected = 0;
    std::int16_t BytesWritten = 0;
    std::int32_t BytesExpected = 0;
    std::int32_t BytesMissing = 0;
    std::int16_t RunFlag = 0;
    // Answers taken for no request: frames with the answer mark that name another command, or
    // this command with another row, block or address (a repeated or late answer), and bytes
    // that were waiting before a request was written (TCP/IP). Never reset; read it as a
    // difference.
    std::uint32_t StrayFrames = 0;

    // --- frames -------------------------------------------------------------------------
    void BuildFrame(std::uint32_t command, std::uint32_t index, std::uint32_t value,
                    std::uint32_t count);
    void AnswerToParameterWords();
    void AnswerToMeasurementWords();

    // --- exchange -----------------------------------------------------------------------
    // Every request is written after the bytes that arrived before it were dropped, on both
    // links, so an answer is read from its first byte. A data exchange whose answer lacks the
    // answer mark 00 AA counts as missing (BytesMissing = 36). Every wait takes a frame only
    // when it answers the request in TxBuffer: a frame with the answer mark that names another
    // command, or the same command with another index (commands 2, 4, 32, 33 and 182 repeat
    // the request's row, block or address in word 2), is dropped as stray and the wait goes
    // on until the right answer or its deadline.
    void FlushLink(); // RS-232: both queues emptied; TCP/IP: arrived bytes dropped
    void SendFrame();
    void WaitForAck(int words, bool justWritten = false); // justWritten: see AwaitAnswer
    void SendFrameWithAck(int words);
    void ExchangeParameterFrame();
    void ExchangeDataFrame();
    void StopStreaming();
    // An exchange in two halves, so that the links of several sensors wait in one thread at
    // the same time: BeginExchange drops what came before, sets the counters and writes the
    // request in TxBuffer, so its answer is taken as it arrives while another link waits; an
    // End call waits for the rest at most `timeoutSeconds` (a caller that waited elsewhere
    // passes what is left of the answer time-out) and judges it as WaitForAck (acknowledging
    // `words`) or ExchangeDataFrame (BytesMissing 0 = the answer is in RxBuffer). EndExchange
    // waits as AwaitAnswer and judges nothing (the status text has no answer mark).
    void BeginExchange();
    void EndExchange(double timeoutSeconds);
    void EndAckExchange(int words, double timeoutSeconds = AnswerTimeout);
    void EndDataExchange(double timeoutSeconds = AnswerTimeout);
    void EnterTimeoutState();
    // Steps W1..W3 of every exchange on the active link, giving up after `timeoutSeconds`:
    // RS-232 reads everything queued into RxBuffer; TCP/IP waits for the data-ready handling
    // to bring BytesMissing to 0. Used with AnswerTimeout, and by the status read.
    // `justWritten`: the request left a moment ago, so nothing of its answer can be queued
    // yet and the first look at the serial queue is skipped.
    void AwaitAnswer(double timeoutSeconds, bool justWritten = false);
    // Streaming receive (monitor, triggered recording): waits without a time-out until a
    // frame's worth of bytes came or RunFlag is found cleared after a pump; sets
    // BytesExpected and BytesMissing (0 = exactly one frame in RxBuffer).
    void ReceiveStreamedFrame();
    // TCP callback: connect, disconnect and data-ready events of the conversation.
    int TcpClientCallback(int handle, int event, int error, void* callbackData);

    // Wired by the composition root.
    std::function<void()> AnswerToParameters;  // after a complete parameter answer
    std::function<void()> ShowConnectionPanel; // work area to the connection panel
    std::function<void()> ShowTimeout;         // TIMEOUT into the status displays
    // A message for the operator: the sensor closed the TCP connection.
    std::function<void(const QString& title, const QString& text)> ShowMessage;
    // Set by Connection: shows, beside TIMEOUT, why the link failed and what to try.
    std::function<void()> ExplainTimeout;
    // Every frame written or taken and what became of it: `command` is the request's (a
    // streamed frame's own), `bytes` the frame or what came of it (`count` bytes came, the
    // first 36 of them are there; null for stray bytes dropped unread). Empty costs one test
    // per report point.
    std::function<void(TraceOutcome outcome, std::uint16_t command, const std::uint8_t* bytes,
                       int count)>
        TraceExchange;

private:
    bool overTcp() const { return LinkProtocol == 1; }
    void WriteFrame();
    void DiscardInput();
    bool AnswerFitsRequest() const;
    bool StrayAnswer() const;
    void ReadSerialQueue();
    void AcknowledgementTest(int words);
    void ReceiveTcpData();
    // Reports for the trace, called only when TraceExchange is set.
    void traceRequest(TraceOutcome outcome, const std::uint8_t* bytes, int count) const;
    // How the exchange of the request in TxBuffer ended; `refused` names an answer with the
    // mark that was not `taken`.
    void traceAnswer(bool taken, TraceOutcome refused) const;
    void traceStreamed() const;

    platform::EventPump& pump_;
    platform::SerialPort& serial_;
    platform::TcpClient& tcp_;
    bool streamReceiving_ = false; // a streaming loop runs: unawaited TCP bytes are kept
    bool answerAwaited_ = false;   // an exchange waits: bytes behind a stray frame are kept
};

} // namespace kavex::link

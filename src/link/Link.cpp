#include "link/Link.h"

#include "platform/io/EventPump.h"
#include "platform/io/SerialPort.h"
#include "platform/io/TcpClient.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kavex::link {

namespace {

constexpr int kTcpWriteTimeoutMs = 2000;
constexpr int kTcpReadTimeoutMs = 5000;
// A streaming wait has no deadline; it only wakes this often when nothing happens at all.
constexpr double kIdleWakeSeconds = 0.5;
// Added to a deadline so a wait ends strictly after it.
constexpr double kPastDeadline = 0.001;

constexpr int kVectorCount = 31;
constexpr int kPayloadWords = 16;

} // namespace

Link::Link(platform::EventPump& pump, platform::SerialPort& serial, platform::TcpClient& tcp)
    : pump_(pump), serial_(serial), tcp_(tcp) {
    SyncWord = 0x0055;
    FrameWordCount = 18;
    ParameterWordCount = 140;
    CurrentCommand = 1;
}

// ---- frames ------------------------------------------------------------------------------

void Link::BuildFrame(std::uint32_t command, std::uint32_t index, std::uint32_t value,
                      std::uint32_t count) {
    const auto cmd = static_cast<std::uint16_t>(command);
    const auto idx = static_cast<std::uint16_t>(index);
    const auto val = static_cast<std::uint16_t>(value);
    const auto cnt = static_cast<std::uint16_t>(count);
    // Word w of the frame; P0 is word 2. Bytes a layout does not write keep the last frame's.
    auto put = [this](int w, std::uint16_t v) {
        TxBuffer[2 * w] = static_cast<std::uint8_t>(v >> 8);
        TxBuffer[2 * w + 1] = static_cast<std::uint8_t>(v & 0xFF);
    };
    put(0, SyncWord);
    put(1, cmd);
    switch (cmd) {
    case 2:
        put(2, idx);
        // Only vectors that exist; another number carries zeros rather than foreign memory.
        for (int k = 0; k < 4; ++k)
            put(3 + k, idx < kVectorCount ? ParameterWords[16 + 4 * idx + k] : 0);
        break;
    case 4:
    case 9:
    case 33:
    case 50:
    case 190:
        put(2, idx);
        break;
    case 32: {
        put(2, idx);
        // At most the 15 words left in the frame; table words past its end are sent as 0.
        const int n = std::min<int>(cnt, kPayloadWords - 1);
        for (int j = 0; j < n; ++j) {
            const long src = 10L * idx + j;
            const std::int16_t w = src < static_cast<long>(CalibTableWords.size())
                                       ? CalibTableWords[static_cast<size_t>(src)]
                                       : 0;
            put(3 + j, static_cast<std::uint16_t>(w));
        }
        break;
    }
    case 180:
        put(2, val);
        break;
    case 182: {
        put(2, val);
        put(3, cnt);
        const int n = std::min<int>(cnt, kPayloadWords - 2);
        for (int j = 0; j < n; ++j) {
            const long src = static_cast<long>(idx) + j;
            put(4 + j, src < static_cast<long>(CalibStoreWords.size())
                           ? CalibStoreWords[static_cast<size_t>(src)]
                           : 0);
        }
        break;
    }
    default:
        for (int w = 0; w < kPayloadWords; ++w)
            put(2 + w, ParameterWords[static_cast<size_t>(w)]);
        break;
    }
}

void Link::AnswerToParameterWords() {
    for (int i = 0; i < 18; ++i)
        ParameterWords[static_cast<size_t>(i)] =
            static_cast<std::uint16_t>(RxBuffer[2 * i] * 256 + RxBuffer[2 * i + 1]);
}

void Link::AnswerToMeasurementWords() {
    for (int i = 0; i < 18; ++i)
        MeasurementWords[static_cast<size_t>(i)] =
            static_cast<std::uint16_t>(RxBuffer[2 * i] * 256 + RxBuffer[2 * i + 1]);
}

// ---- exchange ----------------------------------------------------------------------------

void Link::FlushLink() {
    if (overTcp()) {
        DiscardInput();
        return;
    }
    if (TraceExchange)
        traceRequest(TraceOutcome::StrayBytes, nullptr, serial_.inputQueueLength());
    serial_.flushInput();
    serial_.flushOutput();
}

void Link::DiscardInput() {
    if (overTcp()) {
        // A frame's worth waiting here answers no request still to come: a repeated or late
        // answer (a few bytes behind an answer are noise, not a frame).
        const int dropped = TcpHandle > 0 ? tcp_.discardInput(TcpHandle) : 0;
        if (dropped >= kFrameBytes)
            ++StrayFrames;
        if (TraceExchange)
            traceRequest(TraceOutcome::StrayBytes, nullptr, dropped);
    } else {
        if (TraceExchange)
            traceRequest(TraceOutcome::StrayBytes, nullptr, serial_.inputQueueLength());
        serial_.flushInput();
    }
}

bool Link::AnswerFitsRequest() const {
    return RxBuffer[0] == 0x00 && RxBuffer[1] == 0xAA && RxBuffer[2] == TxBuffer[2] &&
           RxBuffer[3] == TxBuffer[3];
}

bool Link::StrayAnswer() const {
    if (RxBuffer[0] != 0x00 || RxBuffer[1] != 0xAA)
        return false; // not an answer frame at all: the exchange judges it
    if (RxBuffer[2] != TxBuffer[2] || RxBuffer[3] != TxBuffer[3])
        return true;
    // Commands whose answer repeats the request's row, block or address in word 2.
    switch (TxBuffer[2] << 8 | TxBuffer[3]) {
    case 2:
    case 4:
    case 32:
    case 33:
    case 182:
        return RxBuffer[4] != TxBuffer[4] || RxBuffer[5] != TxBuffer[5];
    default:
        return false;
    }
}

void Link::WriteFrame() {
    streamReceiving_ = false; // a new request: whatever still streams in is stale
    const int r = overTcp()
                      ? tcp_.write(TcpHandle, TxBuffer.data(), kFrameBytes, kTcpWriteTimeoutMs)
                      : serial_.write(TxBuffer.data(), kFrameBytes);
    BytesWritten = static_cast<std::int16_t>(std::clamp(r, -32768, 32767));
    if (TraceExchange)
        traceRequest(r == kFrameBytes ? TraceOutcome::Sent : TraceOutcome::WriteFailed,
                     TxBuffer.data(), kFrameBytes);
}

void Link::SendFrame() {
    // Whatever came before this request is no part of its answer.
    DiscardInput();
    WriteFrame();
}

void Link::AwaitAnswer(double timeoutSeconds, bool justWritten) {
    platform::Clock& clock = pump_.clock();
    const double start = clock.now();
    if (overTcp()) {
        // Bytes that arrive between a stray frame and the next read are the rest of the
        // exchange, not noise: the loop judges them in order.
        const struct Restore {
            bool& flag;
            bool was;
            ~Restore() { flag = was; }
        } restore{answerAwaited_, std::exchange(answerAwaited_, true)};
        for (;;) {
            // A wait runs what is already pending before it blocks, the data-ready event of an
            // answer that is already here included.
            while (BytesMissing > 0) {
                const double elapsed = clock.now() - start;
                if (elapsed > timeoutSeconds)
                    break;
                // Blocks until something happens: the socket's data wakes it at once.
                pump_.waitEvents(timeoutSeconds - elapsed + kPastDeadline);
            }
            if (BytesMissing != 0 || !StrayAnswer())
                return;
            // An answer to something else: the request's own comes behind it, maybe already.
            // A peer that sends nothing but strays still meets the deadline.
            ++StrayFrames;
            if (TraceExchange)
                traceRequest(TraceOutcome::Foreign, RxBuffer.data(), kFrameBytes);
            BytesExpected = BytesMissing = kFrameBytes;
            if (clock.now() - start > timeoutSeconds)
                return;
            ReceiveTcpData();
        }
    }
    // Right after the request nothing of its answer can be queued: the wait comes first and
    // returns at once when bytes arrive. A look at the queue counts what the system holds and
    // Qt has not fetched yet, so it needs no event pump before it.
    if (justWritten)
        pump_.waitEvents(timeoutSeconds + kPastDeadline);
    int held = 0; // bytes that came behind a stray frame, already at the start of RxBuffer
    for (;;) {
        const int queued = std::max(0, serial_.inputQueueLength(kFrameBytes - held));
        BytesExpected = held + queued;
        const double elapsed = clock.now() - start;
        if (elapsed > timeoutSeconds || BytesExpected >= kFrameBytes) {
            // Everything queued, possibly none, possibly more than a frame (the buffer holds
            // the whole input queue).
            const int n = std::min(queued, kBufferSize - held);
            if (n > 0)
                serial_.read(RxBuffer.data() + held, n);
            BytesExpected = held + n;
            if (BytesExpected < kFrameBytes || !StrayAnswer())
                break;
            ++StrayFrames;
            if (TraceExchange)
                traceRequest(TraceOutcome::Foreign, RxBuffer.data(), kFrameBytes);
            if (clock.now() - start > timeoutSeconds) {
                BytesExpected = 0; // nothing but strays: no answer
                break;
            }
            held = BytesExpected - kFrameBytes;
            std::memmove(RxBuffer.data(), RxBuffer.data() + kFrameBytes,
                         static_cast<std::size_t>(held));
            continue;
        }
        pump_.waitEvents(timeoutSeconds - elapsed + kPastDeadline);
    }
    BytesMissing = kFrameBytes - BytesExpected;
}

void Link::ReadSerialQueue() {
    // Everything queued, possibly none, possibly more than a frame (the buffer holds the
    // whole input queue).
    const int n = std::min(BytesExpected, kBufferSize);
    if (n > 0)
        serial_.read(RxBuffer.data(), n);
    BytesMissing = kFrameBytes - BytesExpected;
}

void Link::AcknowledgementTest(int words) {
    if (BytesMissing != 0) {
        if (TraceExchange)
            traceAnswer(false, TraceOutcome::WrongEcho);
        EnterTimeoutState();
        return;
    }
    const int n = std::clamp(words, 1, kFrameBytes / 2);
    AckFlag = 1;
    if (RxBuffer[0] != 0x00)
        AckFlag = 0;
    if (RxBuffer[1] != 0xAA)
        AckFlag = 0;
    for (int i = 2; i <= 2 * n - 1; ++i) {
        if (RxBuffer[static_cast<size_t>(i)] != TxBuffer[static_cast<size_t>(i)])
            AckFlag = 0;
    }
    if (TraceExchange)
        traceAnswer(AckFlag == 1, TraceOutcome::WrongEcho);
    if (AckFlag == 0)
        EnterTimeoutState();
}

void Link::WaitForAck(int words, bool justWritten) {
    if (overTcp())
        BytesExpected = BytesMissing = kFrameBytes;
    AwaitAnswer(AnswerTimeout, justWritten);
    AcknowledgementTest(words);
}

void Link::SendFrameWithAck(int words) {
    SendFrame();
    WaitForAck(words, true);
}

void Link::ExchangeParameterFrame() {
    ExchangeDataFrame();
    if (BytesMissing == 0) {
        AnswerToParameterWords();
        if (AnswerToParameters)
            AnswerToParameters();
    } else {
        EnterTimeoutState();
    }
}

void Link::ExchangeDataFrame() {
    if (overTcp())
        BytesExpected = BytesMissing = kFrameBytes;
    FlushLink();
    WriteFrame();
    AwaitAnswer(AnswerTimeout, true);
    if (TraceExchange)
        traceAnswer(AnswerFitsRequest(), TraceOutcome::Foreign);
    // Bytes of something else are no measurement: they count as a missing answer.
    if (BytesMissing == 0 && !AnswerFitsRequest())
        BytesMissing = kFrameBytes;
}

void Link::BeginExchange() {
    if (overTcp())
        BytesExpected = BytesMissing = kFrameBytes;
    FlushLink();
    WriteFrame();
    // Until the End call, bytes behind a stray frame are kept for it, as inside a wait.
    answerAwaited_ = true;
}

void Link::EndExchange(double timeoutSeconds) {
    // The answer may be queued already: the serial queue is looked at before any wait.
    AwaitAnswer(timeoutSeconds);
    answerAwaited_ = false;
}

void Link::EndAckExchange(int words, double timeoutSeconds) {
    EndExchange(timeoutSeconds);
    AcknowledgementTest(words);
}

void Link::EndDataExchange(double timeoutSeconds) {
    EndExchange(timeoutSeconds);
    if (TraceExchange)
        traceAnswer(AnswerFitsRequest(), TraceOutcome::Foreign);
    if (BytesMissing == 0 && !AnswerFitsRequest())
        BytesMissing = kFrameBytes;
}

void Link::StopStreaming() {
    CurrentCommand = 50;
    BuildFrame(CurrentCommand, 0, 0, 0);
    if (!overTcp())
        FlushLink();
    SendFrame();
}

void Link::EnterTimeoutState() {
    RunFlag = 0;
    AckFlag = 0;
    if (ShowTimeout)
        ShowTimeout();
    if (ExplainTimeout)
        ExplainTimeout();
    if (ShowConnectionPanel)
        ShowConnectionPanel();
}

void Link::ReceiveStreamedFrame() {
    if (overTcp()) {
        // Counters first, then whatever is already waiting: frames that came while the last
        // one was handled were left in the socket for this call.
        BytesExpected = BytesMissing = kFrameBytes;
        streamReceiving_ = true;
        ReceiveTcpData();
        while (BytesMissing > 0 && RunFlag != 0) {
            // The sensor closed the connection: no frame can come any more, so the run ends
            // now rather than at STOP (the closed message has been shown by the callback).
            if (TcpHandle <= 0) {
                EnterTimeoutState();
                break;
            }
            pump_.waitEvents(kIdleWakeSeconds);
        }
        if (TraceExchange && BytesMissing == 0)
            traceStreamed();
        return;
    }
    pump_.processEvents();
    for (;;) {
        BytesExpected = std::max(0, serial_.inputQueueLength());
        if (RunFlag == 0 || BytesExpected >= kFrameBytes)
            break;
        pump_.waitEvents(kIdleWakeSeconds);
    }
    // Frames that piled up while the program was busy are taken one by one, not dropped all
    // together. One that does not start with the answer mark means the line is out of step:
    // the rest of the queue goes too, so the next frame starts clean.
    if (BytesExpected > kFrameBytes) {
        serial_.read(RxBuffer.data(), kFrameBytes);
        BytesExpected = kFrameBytes;
        BytesMissing = 0;
        if (RxBuffer[0] != 0x00 || RxBuffer[1] != 0xAA) {
            serial_.flushInput();
            BytesMissing = -1;
        }
        if (TraceExchange)
            traceStreamed();
        return;
    }
    ReadSerialQueue();
    if (TraceExchange && BytesMissing == 0)
        traceStreamed();
}

// ---- trace ------------------------------------------------------------------------------

void Link::traceRequest(TraceOutcome outcome, const std::uint8_t* bytes, int count) const {
    if (outcome == TraceOutcome::StrayBytes && count <= 0)
        return;
    TraceExchange(outcome, static_cast<std::uint16_t>(TxBuffer[2] << 8 | TxBuffer[3]), bytes,
                  count);
}

void Link::traceAnswer(bool taken, TraceOutcome refused) const {
    TraceOutcome outcome = TraceOutcome::Answered;
    if (BytesMissing != 0)
        outcome = TraceOutcome::Timeout;
    else if (RxBuffer[0] != 0x00 || RxBuffer[1] != 0xAA)
        outcome = TraceOutcome::Unmarked;
    else if (!taken)
        outcome = refused;
    traceRequest(outcome, RxBuffer.data(), std::max(0, kFrameBytes - BytesMissing));
}

void Link::traceStreamed() const {
    const bool marked = BytesMissing == 0 && RxBuffer[0] == 0x00 && RxBuffer[1] == 0xAA;
    TraceExchange(marked ? TraceOutcome::Streamed : TraceOutcome::Unmarked,
                  static_cast<std::uint16_t>(RxBuffer[2] << 8 | RxBuffer[3]), RxBuffer.data(),
                  kFrameBytes);
}

// ---- TCP callback ------------------------------------------------------------------------

void Link::ReceiveTcpData() {
    // The answer continues where the last piece ended. Counters left by a serial exchange
    // can point outside the buffer; bytes are awaited only when they land inside it.
    auto awaited = [this] {
        const int offset = BytesExpected - BytesMissing;
        return BytesMissing > 0 && offset >= 0 && BytesMissing <= kBufferSize - offset;
    };
    if (!awaited()) {
        if (streamReceiving_ || answerAwaited_)
            return; // between two frames of one exchange: the next receive takes them
        // Nothing is awaited: dropped, all of it.
        const int dropped = tcp_.discardInput(TcpHandle);
        if (dropped >= kFrameBytes)
            ++StrayFrames;
        if (TraceExchange)
            traceRequest(TraceOutcome::StrayBytes, nullptr, dropped);
        return;
    }
    while (awaited()) {
        const int r = tcp_.read(TcpHandle, RxBuffer.data() + (BytesExpected - BytesMissing),
                                BytesMissing, kTcpReadTimeoutMs);
        // Nothing more has arrived, or the conversation is gone: the next data-ready event
        // brings the rest, and the waiting exchange keeps its own deadline.
        if (r <= 0)
            return;
        BytesMissing -= r;
        // Pump only while the frame is incomplete: bytes that come after a complete frame
        // belong to the next one and must wait for it, not be dropped as unawaited.
        if (BytesMissing > 0)
            pump_.processEvents();
    }
}

int Link::TcpClientCallback(int /*handle*/, int event, int /*error*/, void* /*callbackData*/) {
    switch (event) {
    case platform::TcpClient::DataReady:
        ReceiveTcpData();
        break;
    case platform::TcpClient::Disconnect:
        if (ShowMessage)
            ShowMessage(QStringLiteral("TCP Client"),
                        QStringLiteral("Server has closed connection!"));
        TcpHandle = 0;
        TcpConnected = 0;
        break;
    default:
        break;
    }
    return 0;
}

} // namespace kavex::link

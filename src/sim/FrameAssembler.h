#pragma once

#include "Wire.h"

#include <cstdint>
#include <cstring>

namespace kavex::sim {

// Cuts the byte stream of one link into 36-byte requests. Bytes before a 0x00 0x55 sync word are
// skipped; a candidate frame whose command is unknown is taken for garbage and the search for the
// next sync word goes on inside it; a partial frame left standing longer than kStaleMs is dropped,
// so a torn request cannot swallow the start of the next one.
class FrameAssembler {
public:
    static constexpr std::int64_t kStaleMs = 200;

    template <typename OnFrame>
    void feed(const std::uint8_t* data, int n, std::int64_t nowMs, OnFrame&& onFrame) {
        if (fill_ > 0 && nowMs - lastMs_ > kStaleMs) {
            skipped_ += static_cast<std::uint64_t>(fill_);
            fill_ = 0;
        }
        lastMs_ = nowMs;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = data[i];
            if (fill_ == 0) {
                if (b == 0x00)
                    buf_[fill_++] = b;
                else
                    ++skipped_;
            } else if (fill_ == 1) {
                if (b == wire::kRequestMark) {
                    buf_[fill_++] = b;
                } else if (b != 0x00) {
                    skipped_ += 2;
                    fill_ = 0;
                } else {
                    ++skipped_; // 00 00: the second zero may start the frame
                }
            } else {
                buf_[fill_++] = b;
                if (fill_ == wire::kFrameBytes) {
                    if (wire::knownCommand(wire::command(buf_))) {
                        fill_ = 0;
                        onFrame(static_cast<const std::uint8_t*>(buf_));
                    } else {
                        resync();
                    }
                }
            }
        }
    }

    void reset() { fill_ = 0; }
    int pending() const { return fill_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    // Keep the buffer from the next possible sync word on.
    void resync() {
        int start = 1;
        for (; start < wire::kFrameBytes; ++start) {
            if (buf_[start] == 0x00 &&
                (start + 1 == wire::kFrameBytes || buf_[start + 1] == wire::kRequestMark))
                break;
        }
        skipped_ += static_cast<std::uint64_t>(start);
        fill_ = wire::kFrameBytes - start;
        std::memmove(buf_, buf_ + start, static_cast<std::size_t>(fill_));
    }

    std::uint8_t buf_[wire::kFrameBytes]{};
    int fill_ = 0;
    std::int64_t lastMs_ = 0;
    std::uint64_t skipped_ = 0;
};

} // namespace kavex::sim

#pragma once

// What every fuzz target shares: the one application object, a scratch directory for the files
// a target writes, a reader over the fuzz input and the check that stops a run on a broken
// invariant.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kavex::fuzz {

// Creates the one QApplication (offscreen) of the process and everything Qt sets up once, so
// no one-time allocation is counted against an input.
void ensureApplication();

// A directory of this process, removed at exit.
QString scratchDir();

// Replaces `path` with exactly these bytes; aborts when that fails (not the input's fault).
void writeFile(const QString& path, const std::uint8_t* data, std::size_t size);
void writeFile(const QString& path, const QByteArray& bytes);

// Prints what broke and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* file, int line, const char* what);

// Takes the fuzz input apart front to back; past its end every read gives 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    std::size_t left() const { return left_; }
    std::uint8_t byte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    // At most n bytes; `got` tells how many.
    const std::uint8_t* take(std::size_t n, std::size_t& got) {
        got = n < left_ ? n : left_;
        const std::uint8_t* at = p_;
        p_ += got;
        left_ -= got;
        return at;
    }
    QByteArray rest() {
        std::size_t got = 0;
        const std::uint8_t* at = take(left_, got);
        return QByteArray(reinterpret_cast<const char*>(at), static_cast<qsizetype>(got));
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

} // namespace kavex::fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::kavex::fuzz::fail(__FILE__, __LINE__, #cond);                                        \
    } while (0)

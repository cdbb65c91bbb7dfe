// The parameter file: 140 words, one a line, nothing else.
#include "params/ParameterSet.h"

#include "platform/io/Files.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kavex::params {

namespace {

// Counts the characters before the line feed, a carriage return included.
constexpr int kLineMax = 256; // longer lines are no number of ours
constexpr std::uint32_t kWordMax = 65535;

enum class Parsed { Blank, Number, NotANumber, TooLarge };

// One line: an unsigned decimal number with blanks around it.
Parsed parseLine(const char* s, int n, std::uint16_t& value) {
    // Trims from both ends without copying: "   42\r\n" leaves b at 3 and e at 5. A line of blanks
    // only ends with b equal to e.
    int b = 0;
    int e = n;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    if (b == e)
        return Parsed::Blank;
    std::uint32_t v = 0;
    bool large = false;
    for (int i = b; i < e; ++i) {
        // Signs, decimal points and blanks between digits end here too, so "-5", "1.5" and "1 2"
        // are not numbers.
        if (s[i] < '0' || s[i] > '9')
            return Parsed::NotANumber;
        v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
        // The scan goes on after the limit is passed, so "70000x" is reported as not a number
        // rather than too large. The cap keeps v at 65536 at most, and the next step then reaches
        // at most 655369, far inside 32 bits.
        if (v > kWordMax) {
            large = true;
            v = kWordMax + 1; // stays above the limit without overflowing
        }
    }
    if (large)
        return Parsed::TooLarge;
    // The caller's value is set on this path only; the other results leave it alone.
    value = static_cast<std::uint16_t>(v);
    return Parsed::Number;
}

} // namespace

QString FileResult::describe(const QString& path) const {
    const QString file = QStringLiteral("The parameter file \n %1 \n").arg(path);
    // Stays empty without a reason, so the sentence closes up to "cannot be opened." with no empty
    // brackets.
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    switch (status) {
    case Ok:
        return QString();
    case CannotOpen:
        return file + QStringLiteral("cannot be opened%1. Nothing was loaded.").arg(why);
    case CannotWrite:
        return file + QStringLiteral("cannot be written%1. No file was changed.").arg(why);
    case TooFew:
        return file + QStringLiteral("holds only %1 of the %2 numbers of a parameter set. "
                                     "Nothing was loaded.")
                          .arg(count)
                          .arg(kParameterWords);
    case TooMany:
        return file + QStringLiteral("holds more than the %1 numbers of a parameter set "
                                     "(line %2). Nothing was loaded.")
                          .arg(kParameterWords)
                          .arg(line);
    case NotANumber:
        return file + QStringLiteral("holds something that is not a number in line %1. "
                                     "Nothing was loaded.")
                          .arg(line);
    case TooLarge:
        return file + QStringLiteral("holds a number above 65535 in line %1. Nothing was loaded.")
                          .arg(line);
    }
    // Reached only if status holds a value outside the enumeration.
    return QString();
}

// The widest word, 65535, fills the five places exactly, so each line has 7 characters: 42 becomes
// three blanks, "42", CR and LF. Each call overwrites the closing zero of the one before. The last
// line starts at 973 and has 8 bytes left, just enough for itself and the zero.
int FormatParameterFile(const Words& words, ParameterFileText& text) {
    int size = 0;
    for (std::uint16_t w : words)
        size += std::snprintf(text.data() + size, text.size() - static_cast<std::size_t>(size),
                              "%5u\r\n", static_cast<unsigned>(w));
    return size;
}

FileResult WriteParameterFile(const QString& path, const Words& words) {
    ParameterFileText text;
    // The length leaves out snprintf's closing zero, so that zero does not reach the file.
    const int size = FormatParameterFile(words, text);
    // Written beside the old file and put in its place at the end, so a failed save leaves
    // the old file whole.
    const platform::FileError e = platform::replaceFile(path, QByteArrayView(text.data(), size));
    if (e)
        return {FileResult::CannotWrite, 0, 0, e.text()};
    return {FileResult::Ok};
}

FileResult ReadParameterFile(const QString& path, Words& words) {
    // Only a regular file: a FIFO or a device at the path would block the program.
    platform::FileError e;
    const int fd = platform::openRegularFile(QFile::encodeName(path).constData(), O_RDONLY, &e);
    QFile file;
    // Once open succeeds, AutoCloseHandle makes the QFile close the descriptor on each return
    // below. If it fails, the descriptor is closed by hand here.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        // e is set when the descriptor could not be had; otherwise the QFile knows the cause.
        return {FileResult::CannotOpen, 0, 0, e ? e.text() : file.errorString()};
    }
    // The numbers gather in a local set, which is what leaves the caller's words untouched on each
    // early return.
    Words read{};
    int count = 0;
    // Counts blank lines as well, so a reported line matches the one a text editor shows; count
    // moves only with numbers.
    int lineNo = 0;
    char line[kLineMax + 2];
    while (!file.atEnd()) {
        const qint64 n = file.readLine(line, sizeof line);
        if (n < 0)
            return {FileResult::CannotOpen, 0, 0, file.errorString()};
        ++lineNo;
        // readLine keeps one byte for its closing zero and so returns at most 257 characters. A
        // full buffer without a line feed is a line cut short; read on, its rest would pass for a
        // line of its own and could split one long number into two.
        if (n == static_cast<qint64>(sizeof line) - 1 && line[n - 1] != '\n')
            return {FileResult::NotANumber, lineNo};
        std::uint16_t v = 0;
        switch (parseLine(line, static_cast<int>(n), v)) {
        case Parsed::Blank:
            // Goes on with the while loop, so blank lines are skipped anywhere, even after the
            // last number.
            continue;
        case Parsed::NotANumber:
            return {FileResult::NotANumber, lineNo};
        case Parsed::TooLarge:
            return {FileResult::TooLarge, lineNo};
        case Parsed::Number:
            break;
        }
        // Tested before storing, so the 141st number is refused instead of written past the end of
        // the array.
        if (count == kParameterWords)
            return {FileResult::TooMany, lineNo};
        read[static_cast<std::size_t>(count++)] = v;
    }
    if (count < kParameterWords)
        return {FileResult::TooFew, lineNo, count};
    words = read;
    return {FileResult::Ok};
}

} // namespace kavex::params

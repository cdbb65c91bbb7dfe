#include "recorder/RecordFile.h"

#include "measure/Measure.h"
#include "platform/io/Files.h"

#include <QFile>

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kavex::recorder {

namespace {

// Appends to a line being built; `ok` turns false once something does not fit.
struct LineBuilder {
    char* buf;
    int size;
    int len = 0;
    bool ok = true;

    void text(const char* fmt, auto... args) {
        if (!ok)
            return;
        const int n = std::snprintf(buf + len, static_cast<std::size_t>(size - len), fmt, args...);
        ok = n >= 0 && n < size - len;
        if (ok)
            len += n;
    }
    // Six decimals with a point whatever the locale: the file is read by spreadsheets
    // everywhere, and Qt applications take the system's locale.
    void fixed6(double v) {
        if (!ok)
            return;
        const auto r = std::to_chars(buf + len, buf + size, v, std::chars_format::fixed, 6);
        ok = r.ec == std::errc() && r.ptr < buf + size;
        if (ok)
            len = static_cast<int>(r.ptr - buf);
    }
};

} // namespace

int FormatDataLine(char* buf, int size, const std::tm& when, const measure::MeasurementRecord& r) {
    if (!buf || size <= 0)
        return -1;
    LineBuilder line{buf, size};
    line.text("%02d-%02d-%04d\t%02d:%02d:%02d\t%u\t%u\t%u\t%u\t%u\t", when.tm_mon + 1, when.tm_mday,
              when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec, unsigned{r.ChRef},
              unsigned{r.ChDir}, unsigned{r.ChDif}, unsigned{r.Norm}, unsigned{r.Int});
    line.fixed6(r.Gf);
    line.text("\t");
    line.fixed6(r.Pp);
    line.text("\t%u\t%u\r\n", unsigned{r.VNo}, unsigned{r.Temp});
    // A cut line would end without its CR LF: it is not written at all.
    return line.ok ? line.len : -1;
}

RecordTime ComputeRecordTime(std::uint16_t interval, std::uint16_t values) {
    // Unsigned: 65535 values at 65535 s do not fit a signed 32-bit product.
    const std::uint32_t total = std::uint32_t{interval} * std::uint32_t{values};
    RecordTime t;
    t.days = total / 86400;
    std::uint32_t rest = total - t.days * 86400;
    t.hours = rest / 3600;
    rest -= t.hours * 3600;
    t.minutes = rest / 60;
    t.seconds = rest - t.minutes * 60;
    return t;
}

bool WriteToFile(const char* path, const char* data, int len, bool replace) {
    if (!path || !*path || !data || len < 0)
        return false;
    const auto n = static_cast<std::size_t>(len);
    if (replace)
        return !platform::replaceFile(QFile::decodeName(path), QByteArrayView(data, len));
    // Only a regular file: a FIFO at the path would block the run in open().
    struct stat st {};
    const int fd = platform::openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, nullptr, &st);
    if (fd < 0)
        return false;
    bool ok = platform::writeFully(fd, data, n);
    // Disk full or a write error: take the partial line back so the file stays clean.
    if (!ok)
        (void)::ftruncate(fd, st.st_size);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace kavex::recorder

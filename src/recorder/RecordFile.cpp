#include "recorder/RecordFile.h"

#include "measure/Measure.h"

#include <cstdio>
#include <unistd.h>

namespace kavex::recorder {

int FormatDataLine(char* buf, int size, const std::tm& when, const measure::MeasurementRecord& r) {
    if (!buf || size <= 0)
        return -1;
    const int n = std::snprintf(
        buf, static_cast<std::size_t>(size),
        "%02d-%02d-%04d\t%02d:%02d:%02d\t%u\t%u\t%u\t%u\t%u\t%f\t%f\t%u\t%u\r\n", when.tm_mon + 1,
        when.tm_mday, when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec,
        unsigned{r.ChRef}, unsigned{r.ChDir}, unsigned{r.ChDif}, unsigned{r.Norm}, unsigned{r.Int},
        r.Gf, r.Pp, unsigned{r.VNo}, unsigned{r.Temp});
    // A cut line would end without its CR LF: it is not written at all.
    return n >= 0 && n < size ? n : -1;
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
    std::FILE* f = std::fopen(path, replace ? "wb" : "ab");
    if (!f)
        return false;
    long start = 0;
    if (!replace && (std::fseek(f, 0, SEEK_END) != 0 || (start = std::ftell(f)) < 0))
        start = -1;
    const auto n = static_cast<std::size_t>(len);
    bool ok = std::fwrite(data, 1, n, f) == n;
    ok = std::fflush(f) == 0 && ok;
    // Disk full or a write error: take the partial line back so the file stays clean.
    if (!ok && start >= 0)
        (void)::ftruncate(::fileno(f), static_cast<off_t>(start));
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace kavex::recorder

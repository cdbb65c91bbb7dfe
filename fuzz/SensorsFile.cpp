// The sensors file of kavex-cli: any bytes either give sensors whose names are safe file names,
// unique, each with a link that can be opened as it is, and that read back the same when
// written out again; or a refusal with the line and reason and no sensor at all.
#include "FuzzSupport.h"

#include "cli/ExitCodes.h"
#include "cli/SensorList.h"

#include <QSet>

using namespace kavex;

namespace {

bool printable(const QString& s) {
    for (QChar c : s)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool knownBaud(std::int32_t baud) {
    for (std::int32_t r : cli::kBaudRates)
        if (r == baud)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const cli::SensorListResult r = cli::ParseSensorList(content);
    const int lines = static_cast<int>(content.count('\n')) + 1;

    if (r.status != cli::SensorListResult::Ok) {
        FUZZ_CHECK(r.sensors.isEmpty());
        const QString message = r.describe(QStringLiteral("sensors.txt"));
        FUZZ_CHECK(!message.isEmpty() && printable(message));
        FUZZ_CHECK(r.exitCode() == cli::kExitUsage || r.exitCode() == cli::kExitFileError);
        if (r.status == cli::SensorListResult::BadLine) {
            FUZZ_CHECK(r.line >= 1 && r.line <= lines);
            FUZZ_CHECK(!r.reason.isEmpty());
        }
        return 0;
    }

    FUZZ_CHECK(!r.sensors.isEmpty());
    QSet<QString> names;
    QByteArray again;
    int lastLine = 0;
    for (const cli::Sensor& s : r.sensors) {
        // A name is one file name: no folder, no control character, room for ".ini".
        FUZZ_CHECK(cli::CheckSensorName(s.name.toUtf8()).isEmpty());
        FUZZ_CHECK(!s.name.contains('/') && s.name != "." && s.name != "..");
        FUZZ_CHECK(printable(s.name) && !s.name.contains(' ') && !s.name.contains('#'));
        FUZZ_CHECK(s.name.toUtf8().size() + 4 <= 255);
        FUZZ_CHECK(!names.contains(s.name));
        names.insert(s.name);
        FUZZ_CHECK(s.line > lastLine && s.line <= lines);
        lastLine = s.line;
        if (s.target.kind == cli::Target::Tcp) {
            FUZZ_CHECK(!s.target.host.isEmpty() && printable(s.target.host));
            FUZZ_CHECK(!s.target.host.contains(' ') && s.target.port >= 1);
        } else {
            FUZZ_CHECK(!s.target.device.isEmpty() && printable(s.target.device));
            FUZZ_CHECK(!s.target.device.contains(' '));
            FUZZ_CHECK(knownBaud(s.target.baud));
        }
        again += s.name.toUtf8() + ' ' + s.target.describe().toUtf8() + '\n';
    }

    // Written out again, the list reads back the same.
    const cli::SensorListResult back = cli::ParseSensorList(again);
    FUZZ_CHECK(back.status == cli::SensorListResult::Ok);
    FUZZ_CHECK(back.sensors.size() == r.sensors.size());
    for (qsizetype i = 0; i < r.sensors.size(); ++i) {
        const cli::Target& a = r.sensors[i].target;
        const cli::Target& b = back.sensors[i].target;
        FUZZ_CHECK(back.sensors[i].name == r.sensors[i].name);
        FUZZ_CHECK(a.kind == b.kind && a.host == b.host && a.port == b.port &&
                   a.device == b.device && a.baud == b.baud);
    }
    return 0;
}

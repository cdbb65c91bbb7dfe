// Mqtt.cfg: any bytes give settings in range (a damaged line keeps its default and is named),
// and settings that can be stored read back the same after they were written out.
#include "FuzzSupport.h"

#include "mqtt/Settings.h"

using namespace kavex;

namespace {

bool noControl(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList problems;
    const mqtt::Settings s = mqtt::ParseSettings(content, &problems);
    FUZZ_CHECK(problems.size() <= content.count('\n') + 1);
    FUZZ_CHECK(s.port >= 1 && s.port <= 65535);
    FUZZ_CHECK(s.qos == 0 || s.qos == 1);
    FUZZ_CHECK(s.keepAlive >= mqtt::Settings::kMinKeepAlive && s.keepAlive <= 65535);
    FUZZ_CHECK(s.queue >= 1 && s.queue <= mqtt::Settings::kMaxQueue);
    FUZZ_CHECK(!s.host.isEmpty() && !s.host.contains(' '));
    for (const QString* t :
         {&s.host, &s.user, &s.password, &s.station, &s.prefix, &s.caFile, &s.certFile, &s.keyFile})
        FUZZ_CHECK(noControl(*t));
    for (const QString* t : {&s.station, &s.prefix})
        FUZZ_CHECK(!t->contains('+') && !t->contains('#'));
    FUZZ_CHECK(!s.station.contains('/'));
    const QString station = s.stationName();
    FUZZ_CHECK(!station.isEmpty() && !station.contains('/') && !station.contains('#'));
    FUZZ_CHECK(!s.topicPrefix().contains('+') && !s.topicPrefix().contains('#'));

    // What the file can hold comes back as it was.
    mqtt::Settings storable = s;
    if (storable.certFile.isEmpty() != storable.keyFile.isEmpty())
        storable.certFile = storable.keyFile = QString();
    FUZZ_CHECK(mqtt::SettingsProblem(storable).isEmpty());
    const QByteArray written = mqtt::FormatSettings(storable);
    QStringList again;
    const mqtt::Settings back = mqtt::ParseSettings(written, &again);
    FUZZ_CHECK(again.isEmpty());
    FUZZ_CHECK(back == storable);
    FUZZ_CHECK(mqtt::FormatSettings(back) == written);
    return 0;
}

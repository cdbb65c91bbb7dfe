// The command line of kavex-cli: any arguments either give options that make sense together
// (one way to the sensor, ranges kept, what each command needs present), a help text, or a
// refusal with a reason; never a crash, and the same arguments always the same outcome.
#include "FuzzSupport.h"

#include "cli/CommandLine.h"

#include <cmath>

using namespace kavex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The arguments are separated by zero bytes.
    QStringList args{QStringLiteral("kavex-cli")};
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& a : bytes.split('\0'))
        args << QString::fromUtf8(a);
    if (args.size() > 64)
        return 0;

    const cli::CommandLine c = cli::ParseCommandLine(args);
    const cli::CommandLine again = cli::ParseCommandLine(args);
    FUZZ_CHECK(c.status == again.status && c.text == again.text);
    if (c.status != cli::CommandLine::Run) {
        FUZZ_CHECK(!c.text.isEmpty());
        return 0;
    }
    const cli::Options& o = c.options;
    FUZZ_CHECK(o.hasTarget != !o.sensorsFile.isEmpty());
    if (o.hasTarget && o.target.kind == cli::Target::Tcp)
        FUZZ_CHECK(!o.target.host.isEmpty() && o.target.port >= 1);
    if (o.hasTarget && o.target.kind == cli::Target::Serial)
        FUZZ_CHECK(!o.target.device.isEmpty() && o.target.baudSelection() >= 0);
    FUZZ_CHECK(o.jobs >= 1 && o.jobs <= cli::kMaxJobs);
    FUZZ_CHECK(!(o.quiet && o.verbose));
    FUZZ_CHECK(o.count >= 0 && o.count <= cli::kMaxCount);
    FUZZ_CHECK(std::isfinite(o.seconds) && o.seconds >= 0.0 && o.seconds <= cli::kMaxSeconds);
    FUZZ_CHECK(!(o.count > 0 && o.seconds > 0.0));
    switch (o.command) {
    case cli::Command::Put:
        FUZZ_CHECK(!(o.verify && o.dryRun));
        [[fallthrough]];
    case cli::Command::Diff:
        FUZZ_CHECK(!o.file.isEmpty());
        break;
    case cli::Command::Get:
        FUZZ_CHECK(o.hasTarget || !o.output.isEmpty());
        FUZZ_CHECK(o.file.isEmpty());
        break;
    case cli::Command::Status:
    case cli::Command::Measure:
        FUZZ_CHECK(o.file.isEmpty() && o.output.isEmpty());
        break;
    case cli::Command::Publish:
        // One sensor, a broker from somewhere, a port when a host is named, QoS 0 or 1.
        FUZZ_CHECK(o.hasTarget && o.file.isEmpty() && o.output.isEmpty());
        FUZZ_CHECK(!o.brokerHost.isEmpty() || !o.mqttConfig.isEmpty());
        FUZZ_CHECK(o.brokerHost.isEmpty() ? o.brokerPort == 0
                                          : o.brokerPort >= 1 && o.brokerPort <= 65535);
        FUZZ_CHECK(o.qos >= -1 && o.qos <= 1);
        break;
    }
    return 0;
}

// ComSettings.cfg as the program reads it at start: whatever the file holds, the settings are
// in their ranges and on the panel; saving them and reading again gives the same settings.
#include "ConnectionEnv.h"

using namespace kavex;

namespace {

struct Settings {
    int protocol, port, baud;
    QString address, portText;
};

Settings settingsOf(const fuzz::ConnectionEnv& e) {
    return {e.link.LinkProtocol, e.link.ComPort, e.connection.BaudSelection, e.connection.IpAddress,
            e.connection.PortNumberText};
}

void checkLoaded(fuzz::ConnectionEnv& e) {
    const Settings s = settingsOf(e);
    FUZZ_CHECK(s.protocol == 0 || s.protocol == 1);
    FUZZ_CHECK(s.port >= 1 && s.port <= platform::SerialPort::kMaxPort);
    FUZZ_CHECK(s.baud >= 0 && s.baud <= 4);
    FUZZ_CHECK(s.address.size() <= link::Connection::kIpAddressMax);
    FUZZ_CHECK(s.portText.size() <= link::Connection::kPortTextMax);
    // The panel shows what was read.
    FUZZ_CHECK(e.ui.intValue(e.protocol) == s.protocol);
    FUZZ_CHECK(e.ui.intValue(e.comPort) == s.port);
    FUZZ_CHECK(e.ui.intValue(e.baud) == s.baud);
    if (fuzz::printable(s.address))
        FUZZ_CHECK(e.ui.text(e.address) == s.address);
    if (fuzz::printable(s.portText))
        FUZZ_CHECK(e.ui.text(e.portText) == s.portText);
}

} // namespace

namespace {
fuzz::ConnectionEnv* env = nullptr;
}

// Qt, the fonts and the panels are set up once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    env = new fuzz::ConnectionEnv();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ConnectionEnv& e = *env;
    fuzz::writeFile(e.connection.comSettingsPath(), data, size);
    e.connection.LoadComSettings();
    checkLoaded(e);
    const Settings first = settingsOf(e);

    FUZZ_CHECK(e.connection.SaveComSettings());
    e.connection.LoadComSettings();
    checkLoaded(e);
    const Settings second = settingsOf(e);
    FUZZ_CHECK(second.protocol == first.protocol && second.port == first.port &&
               second.baud == first.baud);
    if (fuzz::printable(first.address))
        FUZZ_CHECK(second.address == first.address);
    if (fuzz::printable(first.portText))
        FUZZ_CHECK(second.portText == first.portText);
    return 0;
}

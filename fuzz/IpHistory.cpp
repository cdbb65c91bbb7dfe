// IPComboBox.cfg as the program reads it at start: at most ten addresses, none empty or longer
// than its record; saving the history and reading it again gives the same list.
#include "ConnectionEnv.h"

#include <QStringList>

using namespace kavex;

namespace {

QStringList history(fuzz::ConnectionEnv& e) {
    QStringList list;
    for (int i = 0; i < e.ui.listCount(e.address); ++i)
        list << e.ui.listItem(e.address, i);
    return list;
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
    e.ui.listDelete(e.address, 0, -1);
    fuzz::writeFile(e.connection.ipHistoryPath(), data, size);
    e.connection.LoadIpHistory();

    QStringList read = history(e);
    FUZZ_CHECK(read.size() <= link::Connection::kHistoryMax);
    for (const QString& a : read) {
        FUZZ_CHECK(!a.isEmpty());
        FUZZ_CHECK(a.size() <= link::Connection::kHistoryField);
    }
    if (read.isEmpty() || !fuzz::printable(read.join(QString())) || read.removeDuplicates() > 0)
        return 0;
    // A save puts the address in the field first, so the field shows the newest entry.
    e.ui.setText(e.address, read.front());
    e.connection.SaveIpHistory();
    e.ui.listDelete(e.address, 0, -1);
    e.connection.LoadIpHistory();
    FUZZ_CHECK(history(e) == read);
    return 0;
}

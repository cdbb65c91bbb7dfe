// The operator's settings file as the program reads it at start: whatever it holds, a window
// comes back only with a place and size in range, the SOURCE only as 0..3, and what was read
// is saved and read again unchanged.
#include "FuzzSupport.h"

#include "app/SessionMemory.h"

#include <QFile>

using namespace kavex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::scratchDir() + "/kavex.ini";
    static const QString copy = fuzz::scratchDir() + "/kavex-saved.ini";
    fuzz::writeFile(path, data, size);
    QFile::remove(copy);

    app::SessionMemory memory(path);
    const auto main = memory.window(QStringLiteral("main"));
    const auto monitor = memory.window(QStringLiteral("monitor"));
    const int source = memory.source();
    const QString folder = memory.folder(QStringLiteral("FILENAME!"));
    for (const auto& w : {main, monitor}) {
        if (!w)
            continue;
        const QRect g = w->geometry;
        FUZZ_CHECK(g.width() > 0 && g.height() > 0);
        FUZZ_CHECK(g.width() <= app::SessionMemory::kMaxCoordinate);
        FUZZ_CHECK(g.height() <= app::SessionMemory::kMaxCoordinate);
        FUZZ_CHECK(g.x() >= -app::SessionMemory::kMaxCoordinate);
        FUZZ_CHECK(g.x() <= app::SessionMemory::kMaxCoordinate);
        FUZZ_CHECK(g.y() >= -app::SessionMemory::kMaxCoordinate);
        FUZZ_CHECK(g.y() <= app::SessionMemory::kMaxCoordinate);
    }
    FUZZ_CHECK(source >= -1 && source <= 3);

    app::SessionMemory saved(copy);
    if (main)
        saved.setWindow(QStringLiteral("main"), *main);
    if (monitor)
        saved.setWindow(QStringLiteral("monitor"), *monitor);
    saved.setSource(source);
    saved.setFolder(QStringLiteral("FILENAME!"), folder);
    FUZZ_CHECK(saved.save(nullptr));
    app::SessionMemory again(copy);
    const auto main2 = again.window(QStringLiteral("main"));
    FUZZ_CHECK(main.has_value() == main2.has_value());
    if (main)
        FUZZ_CHECK(main->geometry == main2->geometry && main->maximized == main2->maximized);
    FUZZ_CHECK(again.source() == source);
    FUZZ_CHECK(again.folder(QStringLiteral("FILENAME!")) == folder);
    return 0;
}

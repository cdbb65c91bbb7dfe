// Loading the panels from the resource: the loader makes every widget of our panels itself, so
// Designer's widget plugins (one of them pulls in the whole of Qt Quick) stay unloaded and the
// start stays short; the library paths are left as they were for the plugins we do use.
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>

#include <gtest/gtest.h>

using namespace kavex;

namespace {

// The libraries mapped into this process whose path lies in a "designer" plugin folder.
QStringList loadedDesignerPlugins() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("/proc/self/maps unreadable")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.contains("/designer/"))
            found << QString::fromLocal8Bit(line);
    }
    return found;
}

bool designerPluginInstalled() {
    for (const QString& path : QCoreApplication::libraryPaths()) {
        if (!QDir(path + QStringLiteral("/designer")).entryList(QDir::Files).isEmpty())
            return true;
    }
    return false;
}

} // namespace

TEST(PanelLoading, LoadsNoDesignerPluginAndKeepsTheLibraryPaths) {
    if (!designerPluginInstalled())
        GTEST_SKIP() << "no Designer widget plugin installed that could be loaded";
    test::PanelEnv env;
    ASSERT_TRUE(env.loaded);
    EXPECT_EQ(loadedDesignerPlugins(), QStringList());
    // Image formats and styles still come from Qt's plugin folder.
    EXPECT_TRUE(
        QCoreApplication::libraryPaths().contains(QLibraryInfo::path(QLibraryInfo::PluginsPath)))
        << qPrintable(QCoreApplication::libraryPaths().join(QLatin1Char(' ')));
}

#include "app/App.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    kavex::app::Config config;
    config.programDir = QCoreApplication::applicationDirPath();
    // The operator's own settings, apart from the program's directory that a site shares.
    const QString userConfig =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!userConfig.isEmpty())
        config.settingsFile = userConfig + QStringLiteral("/KAVEX/kavex-rudaz.ini");
    kavex::app::App program(config);
    if (program.start() != 0)
        return -1;
    return program.exec();
}

#include "app/App.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    kavex::app::Config config;
    config.programDir = QCoreApplication::applicationDirPath();
    kavex::app::App program(config);
    if (program.start() != 0)
        return -1;
    return program.exec();
}

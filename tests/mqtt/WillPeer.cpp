// Publishes as station T1 to the broker on the port given, until it is killed.
#include "mqtt/Publisher.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    kavex::mqtt::Settings s;
    s.enabled = true;
    s.port = std::atoi(argv[1]);
    s.station = QStringLiteral("T1");
    s.keepAlive = 5;
    kavex::mqtt::Publisher pub;
    pub.setSensorStatus("WILL PEER");
    pub.configure(s);
    return app.exec();
}

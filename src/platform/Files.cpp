/*
 * Stateless helpers over Qt and C stdio that locate and measure files, read text lines from an
 * open stream and format the current date and time.
 */
#include "platform/Files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

namespace kavex::platform {

QString programDirectory() {
    return QCoreApplication::applicationDirPath();
}

bool fileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

long long fileSize(const QString& path) {
    QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

int readLine(std::FILE* file, char* buf, int max) {
    int n = 0;
    int ch = std::fgetc(file);
    if (ch == EOF) {
        buf[0] = '\0';
        return -1;
    }
    while (ch != EOF && ch != '\n') {
        if (n < max)
            buf[n++] = static_cast<char>(ch);
        ch = std::fgetc(file);
    }
    // The CR is dropped only when it was stored: "ab\r\n" gives 2 with max 3, and with max 2 it
    // never reached buf.
    if (n > 0 && n <= max && buf[n - 1] == '\r')
        --n;
    buf[n] = '\0';
    return n;
}

QString dateText() {
    return QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
}

QString timeText() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace kavex::platform

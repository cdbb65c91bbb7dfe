// kavex-factory-password: the service technician's tool that sets the factory password of the
// KAVEX program. It writes a salted slow hash of the password into FactoryPassword.cfg in the
// program's directory; the password itself is never stored, shown or logged.
#include "calib/FactoryPassword.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using kavex::calib::FactoryPassword;

const char kUsage[] =
    "usage: kavex-factory-password [--dir DIR] [--iterations N] [--remove]\n"
    "\n"
    "Sets the factory password of the KAVEX program: writes a salted PBKDF2-HMAC-SHA256 key\n"
    "of it into DIR/FactoryPassword.cfg (default DIR: the directory of this tool, which is\n"
    "the directory of the kavex program). On a terminal the password is asked twice without\n"
    "echo; otherwise the first line of standard input is the password.\n"
    "\n"
    "  --dir DIR        the program's directory\n"
    "  --iterations N   PBKDF2 iterations (default 100000)\n"
    "  --remove         delete the setting: the factory area is closed\n";

// One line from standard input without echo on a terminal; false at end of input.
bool readSecret(const char* prompt, std::string& out) {
    // Prompting and switching the echo apply to a terminal only; piped input is read as it comes.
    const bool tty = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        // Prompts go to stderr, so stdout carries just the result line.
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // TCSAFLUSH also drops input that was typed but not yet read, so keys pressed before the
        // prompt do not end up in the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    out.clear();
    int ch = 0;
    // Tells an empty line from the end of input: a lone newline returns true with an empty string,
    // while no character at all returns false.
    bool any = false;
    while ((ch = std::fgetc(stdin)) != EOF) {
        any = true;
        if (ch == '\n')
            break;
        // Carriage returns are dropped, so a piped line "abc\r\n" gives the same password as
        // "abc\n".
        if (ch != '\r')
            out.push_back(static_cast<char>(ch));
    }
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The operator's Enter was not echoed, so the line break is written here.
        std::fputs("\n", stderr);
    }
    return any;
}

void wipe(std::string& s) {
    // The zeros must come before clear(), after which size() is 0 and nothing would be
    // overwritten.
    std::memset(s.data(), 0, s.size());
    s.clear();
}

} // namespace

// Exits with 0 on success, 1 when the work could not be done and 2 for a wrong command line.
// Arguments are taken from left to right, so a repeated option keeps its last value and --help
// ends the run as soon as it is reached.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString dir = QCoreApplication::applicationDirPath();
    int iterations = FactoryPassword::kDefaultIterations;
    bool remove = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Without a following argument, --dir falls through to the last branch, which prints the
        // usage and exits with 2. The same goes for --iterations.
        if (a == QLatin1String("--dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (a == QLatin1String("--iterations") && i + 1 < args.size()) {
            bool ok = false;
            iterations = args[++i].toInt(&ok);
            if (!ok) {
                std::fputs("kavex-factory-password: --iterations needs a number\n", stderr);
                return 2;
            }
        } else if (a == QLatin1String("--remove")) {
            remove = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!QDir(dir).exists()) {
        std::fprintf(stderr, "kavex-factory-password: no directory %s\n", qPrintable(dir));
        return 1;
    }
    const QString path = QDir(dir).filePath(QLatin1String(FactoryPassword::kFileName));
    if (remove) {
        // A setting that does not exist counts as removed, so --remove can be repeated without an
        // error.
        if (QFile::exists(path) && !QFile::remove(path)) {
            std::fprintf(stderr, "kavex-factory-password: cannot delete %s\n", qPrintable(path));
            return 1;
        }
        std::printf("factory password removed: %s\n", qPrintable(path));
        return 0;
    }

    std::string first;
    std::string second;
    if (!readSecret("New factory password: ", first)) {
        std::fputs("kavex-factory-password: no password given\n", stderr);
        return 1;
    }
    // Piped input supplies one line only, so the repetition is asked on a terminal alone. If input
    // ends here, second stays empty and differs from any non-empty first entry.
    if (isatty(STDIN_FILENO)) {
        readSecret("Repeat the factory password: ", second);
        const bool same = first == second;
        wipe(second);
        if (!same) {
            wipe(first);
            std::fputs("kavex-factory-password: the two entries differ; nothing changed\n", stderr);
            return 1;
        }
    }
    // The byte array holds its own copy, so first can be wiped right away.
    QByteArray password(first.data(), static_cast<qsizetype>(first.size()));
    wipe(first);
    QString error;
    const bool ok = FactoryPassword::write(path, password, iterations, &error);
    // Done before the result is looked at, so that the failure path passes through it too.
    password.fill('\0');
    if (!ok) {
        std::fprintf(stderr, "kavex-factory-password: %s; nothing changed\n", qPrintable(error));
        return 1;
    }
    std::printf("factory password set: %s\n", qPrintable(path));
    return 0;
}

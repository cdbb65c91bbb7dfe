#pragma once

#include "MeasureEnv.h"
#include "recorder/Recorder.h"

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace kavex::test {

// The measurement environment with the recorder wired to it the way the program wires it, a
// temporary folder for record files and a fixed clock for the lines' date and time.
struct RecorderEnv {
    explicit RecorderEnv(platform::Clock* clock = nullptr, const QString& programDir = QString())
        : m(clock, programDir.isEmpty() ? files.path() : programDir), rec(m.env.ui, m.link, m.m) {
        rec.attach(m.env.panels);
        rec.bindCallbacks(m.env.callbacks);
        rec.BusyLock = [this](int on) { m.locks.push_back(on); };
        rec.ShowChildPanel = [this](int c, int fromButton) {
            navigations.push_back(c * 10 + fromButton);
        };
        rec.Now = [] {
            std::tm t{};
            t.tm_year = 2024 - 1900;
            t.tm_mon = 0;
            t.tm_mday = 31;
            t.tm_hour = 14;
            t.tm_min = 5;
            t.tm_sec = 9;
            return t;
        };
    }

    platform::Ui& ui() { return m.env.ui; }
    platform::ScriptedResponder& popups() { return m.env.responder; }
    const recorder::Recorder::Ids& ids() const { return rec.ids(); }
    QString file(const char* name) const { return files.filePath(QString::fromLatin1(name)); }
    // Record file chosen directly, with its header, as a selection of a new file leaves it.
    QString useNewFile(const char* name = "rec.dat") {
        const QString p = file(name);
        popups().files.push_back({platform::FileSelection::New, p});
        ui().fire(ids().ButtonSelRecFile, platform::Event::Commit);
        return p;
    }
    static QByteArray content(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Data lines of a record file (the header, if any, left out).
    static QList<QByteArray> dataLines(const QString& path) {
        QList<QByteArray> lines = content(path).split('\n');
        lines.removeAll(QByteArray());
        if (!lines.isEmpty() && lines.front().startsWith("DATE\t"))
            lines.removeFirst();
        return lines;
    }
    // Texts of the popups shown so far.
    std::vector<QString> texts() const {
        std::vector<QString> t;
        for (const auto& p : m.env.responder.popups)
            t.push_back(p.text);
        return t;
    }

    QTemporaryDir files;
    MeasureEnv m;
    recorder::Recorder rec;
    std::vector<int> navigations;
};

} // namespace kavex::test

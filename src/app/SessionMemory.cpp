/*
 * Keeps window places, the chart source and dialog folders in an INI file through QSettings. An
 * empty path creates no settings object: reads then report nothing kept, writes do nothing and
 * save succeeds. The setters change the values held by QSettings, and save forces them to disk and
 * reports a failure. Reads check what they find, since the file may hold anything.
 * RememberingResponder looks up a folder before the inner dialog runs and stores the new one after
 * it.
 */
#include "app/SessionMemory.h"

#include <QDir>
#include <QFileInfo>

namespace kavex::app {

namespace {

// A dialog's title as a key: a slash would open a group.
QString dialogKey(const QString& dialog) {
    // "Load/Save" becomes "folders/Load_Save", so it shares its entry with a dialog titled
    // "Load_Save". An empty title gets the key "_", as a key needs a name after the group.
    QString key = dialog;
    key.replace(u'/', u'_').replace(u'\\', u'_');
    return QStringLiteral("folders/") + (key.isEmpty() ? QStringLiteral("_") : key);
}

// Negative values are allowed because a screen left of or above the main one has negative
// coordinates.
bool sane(int v) {
    return v >= -SessionMemory::kMaxCoordinate && v <= SessionMemory::kMaxCoordinate;
}

// A missing or unreadable number clears ok, and a later good one does not set it again, so the
// caller tests once after several reads.
int intValue(const QSettings& s, const QString& key, bool& ok) {
    bool here = false;
    const int v = s.value(key).toInt(&here);
    ok = ok && here;
    return v;
}

} // namespace

SessionMemory::SessionMemory(const QString& path) {
    if (!path.isEmpty())
        settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString SessionMemory::path() const {
    return settings_ ? settings_->fileName() : QString();
}

std::optional<SessionMemory::Window> SessionMemory::window(const QString& name) const {
    if (!settings_)
        return std::nullopt;
    const QString g = QStringLiteral("windows/") + name + u'/';
    bool ok = true;
    const int x = intValue(*settings_, g + QStringLiteral("x"), ok);
    const int y = intValue(*settings_, g + QStringLiteral("y"), ok);
    const int w = intValue(*settings_, g + QStringLiteral("width"), ok);
    const int h = intValue(*settings_, g + QStringLiteral("height"), ok);
    // One bad value rejects the whole window: x = -1920 passes, a width of 0 does not.
    if (!ok || !sane(x) || !sane(y) || w <= 0 || h <= 0 || w > kMaxCoordinate || h > kMaxCoordinate)
        return std::nullopt;
    Window win;
    win.geometry = QRect(x, y, w, h);
    // Not covered by ok: a missing entry simply reads as false.
    win.maximized = settings_->value(g + QStringLiteral("maximized")).toBool();
    return win;
}

void SessionMemory::setWindow(const QString& name, const Window& window) {
    // A valid QRect is at least 1 wide and high, which matches the check on reading.
    if (!settings_ || !window.geometry.isValid())
        return;
    const QString g = QStringLiteral("windows/") + name + u'/';
    settings_->setValue(g + QStringLiteral("x"), window.geometry.x());
    settings_->setValue(g + QStringLiteral("y"), window.geometry.y());
    settings_->setValue(g + QStringLiteral("width"), window.geometry.width());
    settings_->setValue(g + QStringLiteral("height"), window.geometry.height());
    settings_->setValue(g + QStringLiteral("maximized"), window.maximized);
}

int SessionMemory::source() const {
    if (!settings_)
        return -1;
    bool ok = false;
    const int v = settings_->value(QStringLiteral("chart/source")).toInt(&ok);
    return ok && v >= 0 && v <= 3 ? v : -1;
}

void SessionMemory::setSource(int source) {
    if (settings_ && source >= 0 && source <= 3)
        settings_->setValue(QStringLiteral("chart/source"), source);
}

QString SessionMemory::folder(const QString& dialog) const {
    if (!settings_)
        return {};
    const QVariant v = settings_->value(dialogKey(dialog));
    // A missing key gives an invalid value, and an unquoted comma in the INI file gives a list;
    // both count as no folder.
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

void SessionMemory::setFolder(const QString& dialog, const QString& folder) {
    if (settings_ && !folder.isEmpty())
        settings_->setValue(dialogKey(dialog), folder);
}

bool SessionMemory::save(QString* error) {
    if (!settings_)
        return true;
    // The status tells about the write only after sync has tried it.
    settings_->sync();
    if (settings_->status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("%1 could not be written").arg(settings_->fileName());
    return false;
}

platform::FileSelection RememberingResponder::selectFile(const platform::FileRequest& request) {
    // Only the start folder of this copy changes; title, filter and name reach the inner dialog as
    // requested.
    platform::FileRequest r = request;
    const QString kept = memory_.folder(request.title);
    // A folder that is gone (a removed stick) leaves the dialog where the program starts it.
    if (!kept.isEmpty() && QFileInfo(kept).isDir())
        r.startDir = kept;
    const platform::FileSelection chosen = inner_.selectFile(r);
    if ((chosen.status == platform::FileSelection::Existing ||
         chosen.status == platform::FileSelection::New) &&
        !chosen.path.isEmpty()) {
        memory_.setFolder(request.title, QFileInfo(chosen.path).absolutePath());
        QString error;
        // A failed save is reported, but the operator's choice is still returned.
        if (!memory_.save(&error) && ReportSaveError)
            ReportSaveError(error);
    }
    return chosen;
}

} // namespace kavex::app

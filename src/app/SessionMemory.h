#pragma once

#include "platform/ui/Responder.h"

#include <QRect>
#include <QSet>
#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kavex::app {

// What the program keeps for the operator of this computer between runs: the windows' places,
// the chart's signal SOURCE and the folder each file dialog was last left in. It lives in the
// user's configuration folder, never in the program's directory, whose files a site shares.
class SessionMemory {
public:
    // `path` is the settings file; empty keeps nothing.
    explicit SessionMemory(const QString& path);
    bool enabled() const { return settings_ != nullptr; }
    QString path() const;

    struct Window {
        QRect geometry; // when not maximised
        bool maximized = false;
    };
    // A window as last kept; nothing when none was kept or what the file holds makes no sense.
    std::optional<Window> window(const QString& name) const;
    void setWindow(const QString& name, const Window& window);
    // The signal source 0..3, or -1.
    int source() const;
    void setSource(int source);
    // The folder the dialog titled `dialog` was last left in; empty when none.
    QString folder(const QString& dialog) const;
    void setFolder(const QString& dialog, const QString& folder);

    // Writes the file; false, with the reason, when it could not be written (the old file then
    // stays as it was).
    bool save(QString* error);

    static constexpr int kMaxCoordinate = 100000;

private:
    std::unique_ptr<QSettings> settings_;
};

// Hands every file dialog to `inner`, started in the folder the same dialog was last left in,
// and keeps the folder of every file chosen.
class RememberingResponder final : public platform::Responder {
public:
    RememberingResponder(SessionMemory& memory, platform::Responder& inner)
        : memory_(memory), inner_(inner) {}
    void message(const QString& title, const QString& text) override {
        inner_.message(title, text);
    }
    void help(const QString& title, const QString& text) override { inner_.help(title, text); }
    bool confirm(const QString& title, const QString& text) override {
        return inner_.confirm(title, text);
    }
    platform::FileSelection selectFile(const platform::FileRequest& request) override;

    // Called when keeping a folder failed, with the reason.
    std::function<void(const QString&)> ReportSaveError;

private:
    SessionMemory& memory_;
    platform::Responder& inner_;
};

} // namespace kavex::app

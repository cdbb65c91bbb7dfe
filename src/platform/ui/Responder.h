#pragma once

#include <QString>

#include <deque>
#include <vector>

namespace kavex::platform {

struct FileRequest {
    QString startDir;    // directory or full path the dialog starts from
    QString defaultName; // offered file name
    QString filter;      // e.g. "*.ini"
    QString title;
    bool allowCancel = true;
    bool allowCreateDir = true;
    bool open = false; // a load: pick an existing file, with an Open button
};

struct FileSelection {
    enum Status { Failed = -1, Cancelled = 0, Existing = 1, New = 2 };
    Status status = Cancelled;
    QString path;
};

// Answers the modal popups. On screen these are real dialogs; tests script them.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void message(const QString& title, const QString& text) = 0;
    // A help text: on screen it does not hold the caller; scripted, it is a message.
    virtual void help(const QString& title, const QString& text) { message(title, text); }
    virtual bool confirm(const QString& title, const QString& text) = 0;
    virtual FileSelection selectFile(const FileRequest& request) = 0;
};

class DialogResponder final : public Responder {
public:
    void message(const QString& title, const QString& text) override;
    void help(const QString& title, const QString& text) override;
    bool confirm(const QString& title, const QString& text) override;
    FileSelection selectFile(const FileRequest& request) override;
};

// Records every popup and gives the scripted answers (yes and cancel when none is queued).
class ScriptedResponder final : public Responder {
public:
    enum class Kind { Message, Confirm, File };
    struct Popup {
        Kind kind;
        QString title;
        QString text;
    };

    void message(const QString& title, const QString& text) override {
        popups.push_back({Kind::Message, title, text});
    }
    bool confirm(const QString& title, const QString& text) override {
        popups.push_back({Kind::Confirm, title, text});
        if (confirms.empty())
            return true;
        bool answer = confirms.front();
        confirms.pop_front();
        return answer;
    }
    FileSelection selectFile(const FileRequest& request) override {
        popups.push_back({Kind::File, request.title, request.defaultName});
        lastFileRequest = request;
        if (files.empty())
            return {FileSelection::Cancelled, QString()};
        FileSelection answer = files.front();
        files.pop_front();
        return answer;
    }
    void clear() { popups.clear(); }

    std::vector<Popup> popups;
    std::deque<bool> confirms;
    std::deque<FileSelection> files;
    FileRequest lastFileRequest;
};

} // namespace kavex::platform

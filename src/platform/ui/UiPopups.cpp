// Popups and file dialogs: the real dialogs, and the responder that answers them in tests.
#include "platform/ui/Ui.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace kavex::platform {

// ---- real dialogs ------------------------------------------------------------------------

void DialogResponder::message(const QString& title, const QString& text) {
    // exec() runs its own event loop, so this call returns only after the operator has closed the
    // box, and a stack object is enough.
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

// Unlike message(), this returns at once, so the caller must not take the return as a sign that
// the text was read.
void DialogResponder::help(const QString& title, const QString& text) {
    // Modal for the operator, yet the caller's loop goes on while it is open.
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok,
                                QApplication::activeWindow());
    // The box outlives this call and no pointer to it is kept: closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

// Closing the box or pressing Escape counts as No, because Qt takes the only button with a "no"
// role as the escape button.
bool DialogResponder::confirm(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    return box.exec() == QMessageBox::Yes;
}

FileSelection DialogResponder::selectFile(const FileRequest& r) {
    // startDir may name a directory or a file. A directory is used itself; for anything else the
    // directory part is taken, so the file "/data/run.txt" starts the dialog in "/data".
    QFileInfo start(r.startDir);
    QString dir = start.isDir() ? start.absoluteFilePath() : start.absolutePath();
    // filePath() joins a relative name to the directory, but returns an absolute defaultName
    // unchanged, which then overrides startDir.
    QString initial = QDir(dir).filePath(r.defaultName);
    // Qt separates filters with ";;", so "*.dat" becomes "*.dat;;*" and the operator can still
    // switch to all files.
    QString filter = r.filter.isEmpty() ? QString() : QStringLiteral("%1;;*").arg(r.filter);
    // The dialog does not ask before a file is overwritten. The caller learns of it from the
    // Existing result and has to ask if it matters.
    QFileDialog::Options opts = QFileDialog::DontConfirmOverwrite;
    // A load picks a file that is there, with an Open button; a save may name a new one.
    QString path = r.open ? QFileDialog::getOpenFileName(QApplication::activeWindow(), r.title,
                                                         initial, filter, nullptr, opts)
                          : QFileDialog::getSaveFileName(QApplication::activeWindow(), r.title,
                                                         initial, filter, nullptr, opts);
    // Qt reports a cancelled dialog as an empty path.
    if (path.isEmpty())
        return {FileSelection::Cancelled, QString()};
    return {QFileInfo::exists(path) ? FileSelection::Existing : FileSelection::New, path};
}

// ---- popups ------------------------------------------------------------------------------

void Ui::setResponder(Responder* responder) {
    // Null hands the popups back to dialogs_. The methods below test responder_ on each call, so a
    // change takes effect from the next popup on.
    responder_ = responder;
}

void Ui::message(const QString& title, const QString& text) {
    (responder_ ? static_cast<Responder&>(*responder_) : dialogs_).message(title, text);
}

void Ui::help(const QString& title, const QString& text) {
    (responder_ ? static_cast<Responder&>(*responder_) : dialogs_).help(title, text);
}

bool Ui::confirm(const QString& title, const QString& text) {
    return (responder_ ? static_cast<Responder&>(*responder_) : dialogs_).confirm(title, text);
}

FileSelection Ui::selectFile(const FileRequest& request) {
    return (responder_ ? static_cast<Responder&>(*responder_) : dialogs_).selectFile(request);
}

} // namespace kavex::platform

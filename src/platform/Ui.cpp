/*
 * Runs an operator interface of Qt widgets in which panels and controls are addressed by 1-based
 * integer handles instead of pointers. Panels are built from .ui resources and their controls
 * looked up by name; the signals connected at that moment and an application-wide event filter
 * both end in one dispatch to a single handler. Handles index panels_ and controls_, whose entries
 * are emptied but not erased, so a stale handle finds no widget rather than a wrong one. Values
 * the program sets raise no handler events, which keeps operator entries apart from program
 * updates. The program pumps Qt's event loop itself through the wait methods, which first run
 * queued actions and then report the waited time to the clock.
 */
#include "platform/Ui.h"

#include "platform/Led.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include <sys/timerfd.h>
#include <unistd.h>

namespace kavex::platform {

namespace {

// Waits at least this long end on a Qt timer, shorter ones on the timer descriptor.
constexpr double kPreciseWakeSeconds = 0.05;

// The colour is packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128 and blue 0. Higher bits are
// ignored.
QColor toColor(Rgb rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Creates the widgets our panels use beyond Qt's own set.
class PanelLoader final : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    // The loader calls this for the widgets a .ui file names. Widgets created here bypass the base
    // class, so they get their object name here; control() could not find them without it.
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        if (className == QLatin1String("QCustomPlot"))
            w = new QCustomPlot(parent);
        else if (className == QLatin1String("KLed"))
            w = new KLed(parent);
        else
            return QUiLoader::createWidget(className, parent, name);
        w->setObjectName(name);
        return w;
    }
};

// Anchor flags from a resource's kavexAnchor text ("left|top|right|bottom").
int parseAnchors(const QString& text) {
    // Case and blanks do not matter and unknown words are skipped: "Left | bottom" gives
    // AnchorLeft | AnchorBottom. A result of 0 still marks the widget as anchored, and
    // applyAnchors() then holds it at its designed rectangle.
    int flags = 0;
    for (const QString& part : text.split('|', Qt::SkipEmptyParts)) {
        const QString edge = part.trimmed().toLower();
        if (edge == QLatin1String("left"))
            flags |= AnchorLeft;
        else if (edge == QLatin1String("top"))
            flags |= AnchorTop;
        else if (edge == QLatin1String("right"))
            flags |= AnchorRight;
        else if (edge == QLatin1String("bottom"))
            flags |= AnchorBottom;
    }
    return flags;
}

const char* const kAnchors = "kavexAnchors";       // int: the widget's Anchor flags
const char* const kDesignRect = "kavexDesignRect"; // QRect: geometry in a parent of design size
const char* const kDesignSize = "kavexDesignSize"; // QSize: a parent's designed size

// Fixed notation keeps large values out of exponent form: 12345678 with 1 decimal gives
// "12345678.0".
QString cellText(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// The range a numeric control or slider was designed with, kept while a program-set value
// widens it.
constexpr const char* kDesignMin = "kavexDesignMin";
constexpr const char* kDesignMax = "kavexDesignMax";
// Marks a selector entry added only to show a value that has none of its own.
constexpr int kExtraEntryRole = Qt::UserRole + 1;

// The wheel over a spin box or selector without the focus, or over a chart (which has no wheel
// action of its own), scrolls the nearest scroll area that can still move instead: turning the
// wheel through a panel never changes a value unseen. True when the widget does not take it.
bool wheelScrollsInstead(QObject* watched, QEvent* event) {
    // The filter sits on the application, so objects that are not widgets pass through here as
    // well.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w)
        return false;
    const bool field = qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w);
    if (!(field && !w->hasFocus()) && !qobject_cast<QCustomPlot*>(w))
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint d = wheel->angleDelta();
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(p);
        if (!area)
            continue;
        QScrollBar* bar = std::abs(d.x()) > std::abs(d.y()) ? area->horizontalScrollBar()
                                                            : area->verticalScrollBar();
        // The flag is cleared first so that the test below tells whether this bar moved. A bar
        // already at its end leaves the event ignored, and the search goes on with the next outer
        // scroll area.
        wheel->ignore();
        QCoreApplication::sendEvent(bar, wheel);
        if (wheel->isAccepted())
            break;
    }
    // Also returned when no area could move: the event is swallowed then, and the field keeps its
    // value.
    return true;
}

// Runs backwards because removing an entry shifts those behind it. `keep` is an index as it stood
// before the call, and -1 keeps no extra entry; a caller that needs an index afterwards has to
// look it up again.
void dropExtraEntries(QComboBox* cb, int keep) {
    for (int k = cb->count() - 1; k >= 0; --k)
        if (k != keep && cb->itemData(k, kExtraEntryRole).toBool())
            cb->removeItem(k);
}

} // namespace

// ---- responder ---------------------------------------------------------------------------

void DialogResponder::message(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // exec() runs an event loop of its own: the caller waits here until the box is closed, while
    // timers and other events are still served.
    box.exec();
}

void DialogResponder::help(const QString& title, const QString& text) {
    // Modal for the operator, yet the caller's loop goes on while it is open.
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok,
                                QApplication::activeWindow());
    // No caller holds on to the box, so it has to delete itself once it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

bool DialogResponder::confirm(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    // Escape and the window's close button count as No, so just an explicit Yes confirms.
    return box.exec() == QMessageBox::Yes;
}

FileSelection DialogResponder::selectFile(const FileRequest& r) {
    QFileInfo start(r.startDir);
    // A start path that is a file, or does not exist, falls back to the directory part:
    // "/data/run.txt" starts in "/data".
    QString dir = start.isDir() ? start.absoluteFilePath() : start.absolutePath();
    QString initial = QDir(dir).filePath(r.defaultName);
    // The second entry lets the operator see every file: "*.txt" becomes "*.txt;;*".
    QString filter = r.filter.isEmpty() ? QString() : QStringLiteral("%1;;*").arg(r.filter);
    // The dialog asks no overwrite question of its own; the Existing or New result lets the caller
    // decide about that.
    QFileDialog::Options opts = QFileDialog::DontConfirmOverwrite;
    // A load picks a file that is there, with an Open button; a save may name a new one.
    QString path = r.open ? QFileDialog::getOpenFileName(QApplication::activeWindow(), r.title,
                                                         initial, filter, nullptr, opts)
                          : QFileDialog::getSaveFileName(QApplication::activeWindow(), r.title,
                                                         initial, filter, nullptr, opts);
    // An empty path is how Qt's file dialogs report a cancel.
    if (path.isEmpty())
        return {FileSelection::Cancelled, QString()};
    return {QFileInfo::exists(path) ? FileSelection::Existing : FileSelection::New, path};
}

// ---- Ui ----------------------------------------------------------------------------------

Ui::Ui(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {
    // replotSoon() measures frame times on this clock, and elapsed() has no defined value before
    // start().
    frameClock_.start();
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    // The slot is empty on purpose: the arrival of the timeout is what ends a blocking
    // processEvents() in waitEvents().
    connect(&wake_, &QTimer::timeout, this, [] {});
    // A wait ends at its deadline to the microsecond: the millisecond timers of the event loop
    // would stretch a 10 ms pause by up to a millisecond.
    wakeFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without a descriptor armWake() uses wake_ for short waits too, which costs precision but
    // nothing else.
    if (wakeFd_ >= 0) {
        wakeNotifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
        // An expired descriptor stays readable until it is read or set again; without disarmWake()
        // the notifier would fire on each pass of the event loop.
        connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] { disarmWake(); });
    }
    loader_ = new PanelLoader();
    // Right clicks and context menus of every widget of our panels, also of those a control
    // creates later (a table's cell editor), pass through one filter.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

Ui::~Ui() {
    // The filter goes first, so events raised while the panels are being destroyed no longer reach
    // the handle tables.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    // The notifier must go before its descriptor is closed, or it would watch a number the system
    // may hand out again.
    delete wakeNotifier_;
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    for (auto& p : panels_) {
        // Only top-level panels are deleted by hand; a child panel is a Qt child of its parent's
        // widget and goes with it.
        if (p.widget && p.parent == 0)
            delete p.widget;
    }
    delete loader_;
    // An override cursor belongs to the application and would otherwise outlive this object.
    if (waitCursor_)
        QApplication::restoreOverrideCursor();
}

bool Ui::loadResourceFile(const QString& path) {
    if (!QFile::exists(path))
        return false;
    // Registering makes the file's contents readable under ":/", where loadPanel() looks for its
    // panels, so this has to come before loading a panel stored in that file.
    return QResource::registerResource(path);
}

// Returns the new panel's handle, -1 for a parent that does not exist or was discarded, -2 when
// the resource cannot be opened and -3 when no widget can be built from it. Parent 0 makes a
// window of its own.
int Ui::loadPanel(int parent, const QString& name) {
    QWidget* parentWidget = nullptr;
    if (parent != 0) {
        if (parent < 1 || parent > static_cast<int>(panels_.size()) || !panels_[parent - 1].widget)
            return -1;
        // In a scrolling parent this is the canvas, so the child panel scrolls together with the
        // controls around it.
        parentWidget = panels_[parent - 1].content;
    }
    QFile file(QStringLiteral(":/panels/%1.ui").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return -2;
    QWidget* w = loader_->load(&file, parentWidget);
    if (!w)
        return -3;
    if (parentWidget)
        w->setParent(parentWidget);
    // Hidden explicitly: Qt shows a child along with its parent unless the child itself was
    // hidden, and a child panel has to wait for displayPanel().
    w->hide();
    // Anchored controls remember where the resource put them.
    w->setProperty(kDesignSize, w->size());
    // This must run before makeScrollable() and before any resize, while geometry() still is the
    // designed rectangle.
    for (QWidget* child : w->findChildren<QWidget*>()) {
        const QVariant a = child->property("kavexAnchor");
        if (a.isValid()) {
            child->setProperty(kAnchors, parseAnchors(a.toString()));
            child->setProperty(kDesignRect, child->geometry());
        }
    }
    QWidget* content = w;
    if (w->property("kavexScrollable").toBool()) {
        makeScrollable(w);
        // From here on controls and child panels are placed on the canvas instead of the panel
        // widget.
        content = w->findChild<QScrollArea*>(QStringLiteral("kavexScroll"))->widget();
    }
    // A handle is the position in panels_ plus one, so handle 3 stays panels_[2] for the life of
    // this object.
    panels_.push_back({w, name, parent, content});
    const int handle = static_cast<int>(panels_.size());
    objectPanel_.insert(w, handle);
    return handle;
}

void Ui::discardPanel(int panel) {
    if (panel < 1 || panel > static_cast<int>(panels_.size()))
        return;
    QWidget* w = panels_[panel - 1].widget;
    if (!w)
        return;
    // Child panels and controls go with their parent.
    for (auto& p : panels_) {
        // The slot is emptied, not erased, since erasing would shift the handles of all later
        // panels. The loop also covers w's own entry and nested child panels.
        if (p.widget && (p.widget == w || w->isAncestorOf(p.widget))) {
            objectPanel_.remove(p.widget);
            p.widget = nullptr;
        }
    }
    for (auto& c : controls_) {
        // Done while w still lives, because isAncestorOf() walks the real widget tree.
        if (c.widget && (w->isAncestorOf(c.widget))) {
            c.widget = nullptr;
        }
    }
    // Runs after the controls were emptied and removes the entries of their inner widgets too. A
    // pointer left behind could later match a new widget at the same address and be taken for the
    // old control.
    for (auto it = objectControl_.begin(); it != objectControl_.end();) {
        if (!controls_[it.value() - 1].widget)
            it = objectControl_.erase(it);
        else
            ++it;
    }
    w->removeEventFilter(this);
    // The widgets are gone as soon as this returns, not at the next pass of the event loop.
    delete w;
}

QWidget* Ui::panelWidget(int panel) const {
    // The common check of panel handles: 0, negative, too large and discarded ones all give
    // nullptr, which the public methods turn into doing nothing or returning a default.
    if (panel < 1 || panel > static_cast<int>(panels_.size()))
        return nullptr;
    return panels_[panel - 1].widget;
}

void Ui::displayPanel(int panel) {
    if (QWidget* w = panelWidget(panel)) {
        const int parent = panels_[panel - 1].parent;
        // A scrolling panel's controls lie on a canvas of their own.
        const bool scrolls = panels_[panel - 1].content != w;
        // Fitting happens only on the way from hidden to shown, so a second call for a visible
        // window leaves the operator's size alone.
        const bool fit = parent == 0 && scrolls && w->isHidden() && !w->isMaximized();
        w->show();
        if (fit)
            fitToScreen(w); // after show: the frame's size is known only then
        if (parent != 0)
            w->raise(); // on top of the other panels sharing its area
    }
}

void Ui::hidePanel(int panel) {
    if (QWidget* w = panelWidget(panel))
        w->hide();
}

bool Ui::panelVisible(int panel) const {
    QWidget* w = panelWidget(panel);
    // isHidden() tells the panel's own state: a child panel that was shown counts as visible even
    // while its parent is hidden.
    return w && !w->isHidden();
}

void Ui::setPanelPos(int panel, int top, int left) {
    QWidget* w = panelWidget(panel);
    if (!w)
        return;
    w->move(left, top);
    if (w->property(kAnchors).isValid()) {
        // For an anchored panel the new position also becomes its designed one; otherwise the next
        // applyAnchors() would put it back where it was.
        w->setProperty(kDesignRect, QRect(QPoint(left, top), w->property(kDesignSize).toSize()));
        if (QWidget* parent = w->parentWidget())
            applyAnchors(parent);
    }
}

void Ui::setPanelAnchors(int panel, int anchors) {
    QWidget* w = panelWidget(panel);
    // A top-level window has no parent whose size it could follow.
    if (!w || panels_[panel - 1].parent == 0)
        return;
    w->setProperty(kAnchors, anchors);
    // Its size is what the anchors give it, larger or smaller than designed.
    w->setMinimumSize(QSize(0, 0));
    w->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The present position becomes the base of the anchors, so the panel should be placed first,
    // or moved later with setPanelPos(), which renews this rectangle.
    w->setProperty(kDesignRect, QRect(w->pos(), w->property(kDesignSize).toSize()));
    if (QWidget* parent = w->parentWidget())
        applyAnchors(parent);
}

void Ui::makeScrollable(QWidget* panel) {
    // The panel's controls move onto a canvas of the designed size inside a scroll area. The
    // canvas shrinks down to the resource's kavexMinimumSize (else not at all), its anchored
    // controls giving up the room; a smaller panel scrolls to every control, a larger one
    // stretches the canvas.
    const QSize design = panel->size();
    const QVariant least = panel->property("kavexMinimumSize");
    auto* canvas = new QWidget();
    canvas->setObjectName(QStringLiteral("kavexCanvas"));
    canvas->resize(design);
    // The least size never exceeds the designed one: 800x400 with a design of 640x480 gives
    // 640x400.
    canvas->setMinimumSize(least.isValid() ? least.toSize().boundedTo(design) : design);
    // applyAnchors() works only on a parent with this property, and the canvas is now the parent
    // of the anchored controls.
    canvas->setProperty(kDesignSize, design);
    const QList<QWidget*> children = panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // setParent() hides a widget and may move it, so the geometry and the hidden state are
        // saved before it and put back after it.
        const QRect g = child->geometry();
        const bool hidden = child->isHidden();
        child->setParent(canvas);
        child->setGeometry(g);
        child->setVisible(!hidden);
    }
    auto* area = new QScrollArea(panel);
    area->setObjectName(QStringLiteral("kavexScroll"));
    area->setFrameShape(QFrame::NoFrame);
    // Without this the canvas would stay at its designed size, and neither stretching nor
    // shrinking of the panel would reach the anchored controls.
    area->setWidgetResizable(true);
    // The scroll area takes ownership of the canvas, and with it of the controls moved there.
    area->setWidget(canvas);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    // A child panel takes the size its anchors give it and scrolls inside itself.
    panel->setMinimumSize(panel->parentWidget() ? QSize(0, 0) : QSize(320, 240));
    panel->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// Lays out the anchored direct children from their designed rectangles, not their present ones, so
// repeated resizing adds up no error. In a parent designed 400 wide and now 500, dx is 100: a
// child at x 10 with width 80 gets width 180 with left and right anchors, moves to x 110 with
// right alone, and stays with left alone.
void Ui::applyAnchors(QWidget* parent) {
    const QVariant designSize = parent->property(kDesignSize);
    if (!designSize.isValid())
        return;
    const QSize design = designSize.toSize();
    // The room of a larger parent, or what a smaller one lacks (a scrolling canvas never
    // shrinks below its least size; below it the window scrolls).
    const int dx = parent->width() - design.width();
    const int dy = parent->height() - design.height();
    for (QObject* o : parent->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow() || !child->property(kAnchors).isValid())
            continue;
        const int a = child->property(kAnchors).toInt();
        QRect r = child->property(kDesignRect).toRect();
        if (a & AnchorRight) {
            // Held at 0 when the parent lacks more than the child has: width 80 with dx -120 gives
            // 0, not -40.
            if (a & AnchorLeft)
                r.setWidth(std::max(0, r.width() + dx));
            else
                r.translate(dx, 0);
        }
        if (a & AnchorBottom) {
            if (a & AnchorTop)
                r.setHeight(std::max(0, r.height() + dy));
            else
                r.translate(0, dy);
        }
        // A child panel resized here gets its own Resize event, which leads back to this method
        // through eventFilter(), so anchoring works its way down nested panels.
        if (child->geometry() != r)
            child->setGeometry(r);
    }
}

void Ui::fitToScreen(QWidget* w) {
    // A window of its own that scrolls never opens larger than its screen, so its frame and
    // every scroll bar stay on the screen; otherwise it keeps its size (designed or the
    // operator's).
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // What the window manager adds around the contents; resize() sets the contents only, so this
    // has to be taken off the screen's room.
    const QSize frame = w->frameGeometry().size() - w->geometry().size();
    const QSize room = area.size() - frame;
    // With room for 1000x700, a 1200x600 window is cut to 1000x600. Its width was cut, so a 16
    // pixel scroll bar takes height, and the result is 1000x616.
    QSize fits = w->size().boundedTo(room);
    // The scroll bar that a cut side brings takes room from the other side: give it back.
    const int bar = w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
    if (fits.height() < w->height())
        fits.setWidth(std::min(fits.width() + bar, room.width()));
    if (fits.width() < w->width())
        fits.setHeight(std::min(fits.height() + bar, room.height()));
    // The minimum size wins even over the screen's room.
    fits = fits.expandedTo(w->minimumSize());
    if (w->size() == fits)
        return;
    w->resize(fits);
    // pos() is the corner of the frame, so the rectangle tested has the frame's size as well. A
    // window that fits where it stands is not moved.
    if (!area.contains(QRect(w->pos(), fits + frame)))
        w->move(area.topLeft());
}

void Ui::displayPanelMaximized(int panel) {
    QWidget* w = panelWidget(panel);
    // Child panels are refused, since maximising applies to a window of its own.
    if (!w || panels_[panel - 1].parent != 0)
        return;
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Without a window manager nothing maximises the window: size it ourselves.
        const QRect area = screen->availableGeometry();
        w->move(area.topLeft());
        w->resize(area.size().expandedTo(w->minimumSize()));
    }
    w->showMaximized();
}

int Ui::panelTop(int panel) const {
    QWidget* w = panelWidget(panel);
    return w ? w->y() : 0;
}

int Ui::panelLeft(int panel) const {
    QWidget* w = panelWidget(panel);
    return w ? w->x() : 0;
}

void Ui::setPanelTitle(int panel, const QString& title) {
    if (QWidget* w = panelWidget(panel))
        w->setWindowTitle(title);
}

QString Ui::panelTitle(int panel) const {
    QWidget* w = panelWidget(panel);
    return w ? w->windowTitle() : QString();
}

void Ui::installPopup(int panel) {
    if (QWidget* w = panelWidget(panel)) {
        // Set before show(), because Qt ignores a change of modality on a visible window. Unlike
        // exec(), show() returns at once and the program keeps pumping events while the popup is
        // open.
        w->setWindowModality(Qt::ApplicationModal);
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void Ui::removePopup(int panel) {
    if (QWidget* w = panelWidget(panel)) {
        // Hidden first, so that the modality can be changed and a later displayPanel() shows an
        // ordinary window.
        w->hide();
        w->setWindowModality(Qt::NonModal);
    }
}

// ---- controls ----------------------------------------------------------------------------

Kind Ui::kindOf(QWidget* w) const {
    // Whether a button is checkable and a combo box editable decides between two kinds. control()
    // asks once and stores the answer, so the resource has to carry these settings; changing them
    // later does not change the kind.
    if (qobject_cast<QCustomPlot*>(w))
        return Kind::Chart;
    if (qobject_cast<KLed*>(w))
        return Kind::Led;
    if (qobject_cast<QTableWidget*>(w))
        return Kind::Table;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isCheckable() ? Kind::Toggle : Kind::Button;
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->isEditable() ? Kind::String : Kind::Ring;
    if (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLCDNumber*>(w))
        return Kind::Numeric;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w))
        return Kind::String;
    if (qobject_cast<QSlider*>(w))
        return Kind::Slider;
    if (qobject_cast<QProgressBar*>(w))
        return Kind::Bar;
    if (qobject_cast<QLabel*>(w))
        return Kind::Picture;
    return Kind::Decoration;
}

// Resolves a widget name to a control id and connects its signals. Failures return -1 for an
// unknown panel, -2 when the panel has no such widget and -3 when the widget is of another kind,
// and leave a text in resolveErrors_, so several lookups can be made before the errors are
// examined.
int Ui::control(int panel, const char* name, Kind expect) {
    QWidget* pw = panelWidget(panel);
    const QString qname = QString::fromLatin1(name);
    if (!pw) {
        resolveErrors_.push_back(QStringLiteral("%1: no panel %2").arg(qname).arg(panel));
        return -1;
    }
    // A control already resolved keeps its id.
    for (size_t i = 0; i < controls_.size(); ++i) {
        // The expected kind is checked only at the first lookup. Entries of a discarded panel have
        // no widget and are passed over.
        if (controls_[i].panel == panel && controls_[i].name == qname && controls_[i].widget)
            return static_cast<int>(i) + 1;
    }
    QWidget* w = nullptr;
    const auto found = pw->findChildren<QWidget*>(qname);
    for (QWidget* cand : found) {
        // Skip controls of nested child panels.
        QWidget* p = cand->parentWidget();
        // Climbs to the nearest panel above the candidate. Reaching pw means the widget is this
        // panel's own; stopping at another entry of objectPanel_ means it belongs to a nested
        // panel, which may use the same name. A scroll canvas is no panel and is climbed past.
        while (p && p != pw && !objectPanel_.contains(p))
            p = p->parentWidget();
        if (p == pw) {
            w = cand;
            break;
        }
    }
    if (!w) {
        resolveErrors_.push_back(
            QStringLiteral("%1.%2: missing").arg(panels_[panel - 1].name, qname));
        return -2;
    }
    const Kind k = kindOf(w);
    // Any label passes as Picture and any QFrame as Decoration, but the stored kind is still the
    // one from kindOf(). A label asked for as Decoration is therefore accepted and kept as
    // Picture, which setFrameColor() treats differently.
    const bool ok = expect == Kind::Any || k == expect ||
                    (expect == Kind::Picture && qobject_cast<QLabel*>(w)) ||
                    (expect == Kind::Decoration && qobject_cast<QFrame*>(w)) ||
                    (expect == Kind::Numeric && qobject_cast<QProgressBar*>(w) == nullptr &&
                     k == Kind::Numeric);
    if (!ok) {
        resolveErrors_.push_back(QStringLiteral("%1.%2: wrong kind of widget (%3)")
                                     .arg(panels_[panel - 1].name, qname,
                                          QString::fromLatin1(w->metaObject()->className())));
        return -3;
    }
    Control c;
    c.widget = w;
    c.panel = panel;
    c.name = qname;
    c.kind = k;
    if (auto* ds = qobject_cast<QDoubleSpinBox*>(w))
        c.precision = ds->decimals();
    // A caption comes and goes with its control.
    for (QLabel* label : pw->findChildren<QLabel*>()) {
        // A label is this control's caption when the resource made the control its buddy;
        // setVisible() then switches both.
        if (label->buddy() == w)
            c.captions.push_back(label);
    }
    // Stored before connectControl(), which reads the entry back by its id.
    controls_.push_back(c);
    const int id = static_cast<int>(controls_.size());
    connectControl(id);
    return id;
}

int Ui::panelOf(int control) const {
    const Control* c = ctrl(control);
    return c ? c->panel : 0;
}

QString Ui::controlName(int control) const {
    const Control* c = ctrl(control);
    return c ? c->name : QString();
}

QWidget* Ui::controlWidget(int control) const {
    const Control* c = ctrl(control);
    return c ? c->widget : nullptr;
}

const Ui::Control* Ui::ctrl(int id) const {
    if (id < 1 || id > static_cast<int>(controls_.size()))
        return nullptr;
    const Control& c = controls_[id - 1];
    return c.widget ? &c : nullptr;
}

// The common check of control ids, nullptr for ids out of range and for controls whose panel was
// discarded. Code that runs later keeps the id and asks again instead of keeping the pointer, as
// the timer in replotSoon() does.
Ui::Control* Ui::ctrl(int id) {
    if (id < 1 || id > static_cast<int>(controls_.size()))
        return nullptr;
    Control& c = controls_[id - 1];
    return c.widget ? &c : nullptr;
}

void Ui::connectControl(int id) {
    Control& c = controls_[id - 1];
    QWidget* w = c.widget;
    const int panel = c.panel;
    // One accepted entry gives two events, always ValueChanged before Commit. Only numbers are
    // captured, so the connection does not depend on where the Control entry is stored.
    auto commit = [this, panel, id] {
        dispatch(panel, id, Event::ValueChanged);
        dispatch(panel, id, Event::Commit);
    };
    // Mouse events of the control and of the widgets it is built from (see ownerOf).
    objectControl_.insert(w, id);
    for (QWidget* child : w->findChildren<QWidget*>())
        objectControl_.insert(child, id);
    if (auto* plot = qobject_cast<QCustomPlot*>(w)) {
        // Charts take no entries, so they get drawing hints in place of signal connections; the
        // hints trade line quality for speed.
        plot->setNoAntialiasingOnDrag(true);
        plot->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
        return;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // clicked() comes from an operator's action and not from setChecked(), so setValue()
        // cannot cause a commit. A plain button has no value that could change, hence Commit
        // alone.
        if (b->isCheckable())
            connect(b, &QAbstractButton::clicked, this, commit);
        else
            connect(b, &QAbstractButton::clicked, this,
                    [this, panel, id] { dispatch(panel, id, Event::Commit); });
        return;
    }
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        if (cb->isEditable()) {
            // Designer cannot limit the text of an editable list; the resource says how long.
            if (cb->lineEdit() && cb->property("maxLength").isValid())
                cb->lineEdit()->setMaxLength(cb->property("maxLength").toInt());
            connect(cb, &QComboBox::activated, this, commit);
            if (QLineEdit* le = cb->lineEdit()) {
                // Enter commits at once, even an unchanged text. Clearing the flag keeps
                // editingFinished(), which Qt emits for the same Enter, from committing again.
                connect(le, &QLineEdit::returnPressed, this, [le, commit] {
                    le->setModified(false);
                    commit();
                });
                // A typed entry also counts when the field is left, like any text field.
                connect(le, &QLineEdit::editingFinished, this, [le, commit] {
                    if (!le->isModified())
                        return;
                    le->setModified(false);
                    commit();
                });
            }
        } else {
            // Ring values: item data, from the resource's list or the item's index.
            const QStringList values =
                cb->property("ringValues").toString().split(',', Qt::SkipEmptyParts);
            // With ringValues "10,20" and three entries the values are 10, 20 and 2, the third
            // being its index. Empty parts are dropped and shift the rest: in "10,,30" the second
            // entry gets 30. A part that is no number gives 0.
            for (int i = 0; i < cb->count(); ++i) {
                int v = i;
                if (i < values.size())
                    v = values[i].trimmed().toInt();
                cb->setItemData(i, v);
            }
            connect(cb, &QComboBox::activated, this, [cb, commit] {
                // The entry that only showed a value the program set goes once the operator
                // picks another.
                dropExtraEntries(cb, cb->currentIndex());
                // Comes after the removal, so the handler already finds the final entries and
                // indexes.
                commit();
            });
        }
        return;
    }
    if (auto* sb = qobject_cast<QSpinBox*>(w)) {
        // The value is reported when the entry is finished, not per key: typing 125 commits once,
        // not for 1, 12 and 125.
        sb->setKeyboardTracking(false);
        // Read now, while the range is still the resource's; setValue() may widen it later.
        sb->setProperty(kDesignMin, sb->minimum());
        sb->setProperty(kDesignMax, sb->maximum());
        if (!sb->isReadOnly())
            connect(sb, &QSpinBox::valueChanged, this, [sb, commit] {
                // What the operator enters keeps to the designed range, also when the program
                // has shown a value beyond it.
                if (sb->minimum() != sb->property(kDesignMin).toInt() ||
                    sb->maximum() != sb->property(kDesignMax).toInt()) {
                    // Narrowing the range may clamp the value and emit valueChanged again;
                    // blocked, one entry stays one commit. With a designed 0 to 100 and 250 shown
                    // by the program, a step down to 249 becomes 100, and the handler reads 100.
                    QSignalBlocker block(sb);
                    sb->setRange(sb->property(kDesignMin).toInt(),
                                 sb->property(kDesignMax).toInt());
                }
                commit();
            });
        return;
    }
    if (auto* ds = qobject_cast<QDoubleSpinBox*>(w)) {
        // No designed range is kept for this type, so a value the program sets is clamped to the
        // limits the box already has.
        ds->setKeyboardTracking(false);
        if (!ds->isReadOnly())
            connect(ds, &QDoubleSpinBox::valueChanged, this, commit);
        return;
    }
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        if (!le->isReadOnly()) {
            // A password is confirmed with Enter, even when empty; leaving its field is no
            // attempt.
            connect(le, &QLineEdit::returnPressed, this, [le, commit] {
                // The echo mode is read when the signal arrives, since makePasswordControl() can
                // switch it after the control was connected.
                if (le->echoMode() == QLineEdit::Password)
                    commit();
            });
            connect(le, &QLineEdit::editingFinished, this, [le, commit] {
                // A field that was only visited commits nothing. setText() leaves the flag
                // cleared, so text written by the program is not taken for an entry.
                if (!le->isModified() || le->echoMode() == QLineEdit::Password)
                    return;
                le->setModified(false);
                commit();
            });
        }
        return;
    }
    if (auto* sl = qobject_cast<QSlider*>(w)) {
        // A drag reports its value once, on release, and not for the positions on the way.
        sl->setTracking(false);
        sl->setProperty(kDesignMin, sl->minimum());
        sl->setProperty(kDesignMax, sl->maximum());
        connect(sl, &QSlider::valueChanged, this, [this, sl, commit] {
            // Slider signals are not blocked during program changes. setValue() and the range
            // reset below raise this flag instead, and the nested valueChanged they cause ends
            // here.
            if (settingSlider_)
                return;
            if (sl->minimum() != sl->property(kDesignMin).toInt() ||
                sl->maximum() != sl->property(kDesignMax).toInt()) {
                settingSlider_ = true; // the read-out follows, the callback waits for the end
                sl->setRange(sl->property(kDesignMin).toInt(), sl->property(kDesignMax).toInt());
                settingSlider_ = false;
            }
            commit();
        });
        return;
    }
    if (auto* t = qobject_cast<QTableWidget*>(w)) {
        // An operator's entry becomes the cell's value; the program's own writes keep theirs.
        connect(t, &QTableWidget::cellChanged, this, [t](int row, int column) {
            if (QTableWidgetItem* item = t->item(row, column)) {
                // setData() would emit cellChanged again and enter this slot a second time.
                QSignalBlocker block(t);
                // A text that is no number is stored as 0 while the cell goes on showing it;
                // cellEntry() returns what was typed.
                item->setData(Qt::UserRole, item->text().trimmed().toDouble());
            }
        });
        // Connected second because Qt calls slots in the order of connection: when the handler
        // runs, cell() already returns the new value.
        connect(t, &QTableWidget::cellChanged, this, commit);
        return;
    }
}

void Ui::setValue(int control, double v) {
    Control* c = ctrl(control);
    if (!c)
        return;
    QWidget* w = c->widget;
    // Keeps program updates from being reported as operator entries. The slider branch lifts the
    // block and relies on settingSlider_.
    QSignalBlocker block(w);
    if (auto* sb = qobject_cast<QSpinBox*>(w)) {
        // The program's value is shown as it is: beyond the designed range the range widens
        // for it, and an operator's next entry is held to the designed range again.
        const int iv = static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
        const QVariant lo = sb->property(kDesignMin);
        const QVariant hi = sb->property(kDesignMax);
        if (lo.isValid() && hi.isValid()) {
            // A designed range of 0 to 100 becomes 0 to 250 for the value 250, and the next value
            // 50 brings back 0 to 100 by the same two lines.
            const int min = std::min(lo.toInt(), iv);
            const int max = std::max(hi.toInt(), iv);
            // Only a change of range: setting it relays out the control, and value displays are
            // set on every measurement.
            if (sb->minimum() != min || sb->maximum() != max)
                sb->setRange(min, max);
        }
        // After the range, or the spin box would clamp the value to the old limits.
        sb->setValue(iv);
    } else if (auto* ds = qobject_cast<QDoubleSpinBox*>(w)) {
        ds->setValue(v);
    } else if (auto* lcd = qobject_cast<QLCDNumber*>(w)) {
        // Without a precision the fraction is cut, not rounded: 3.9 shows 3.
        lcd->display(c->precision > 0 ? QString::number(v, 'f', c->precision)
                                      : QString::number(static_cast<long long>(v)));
        // value() reads the number from this property, so what the display cuts off is not lost.
        lcd->setProperty("kavexValue", v);
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        // The fraction is cut, and the entry is then found by its stored value, not by its
        // position.
        const int iv = static_cast<int>(v);
        int i = cb->findData(iv);
        if (!cb->isEditable()) {
            // A value the selector has no entry for stays visible as its number.
            dropExtraEntries(cb, i);
            // The removal may have shifted the entries, hence the second search. With entries 0
            // and 1, the value 7 adds an extra entry "7"; the next value 1 removes it and selects
            // the designed entry.
            i = cb->findData(iv);
            if (i < 0) {
                cb->addItem(QString::number(iv), iv);
                i = cb->count() - 1;
                cb->setItemData(i, true, kExtraEntryRole);
            }
        }
        // An editable list with no entry for the value keeps what it shows.
        if (i >= 0)
            cb->setCurrentIndex(i);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // Has an effect only on checkable buttons; Qt ignores it for the others.
        b->setChecked(v != 0.0);
    } else if (auto* sl = qobject_cast<QSlider*>(w)) {
        // The read-out beside the slider follows it; only the program's callback stays quiet.
        block.unblock();
        settingSlider_ = true;
        const QVariant lo = sl->property(kDesignMin);
        const QVariant hi = sl->property(kDesignMax);
        // The range is widened before the value is set, since a slider clamps to its limits. Both
        // calls can emit valueChanged, which is why the flag is raised around them.
        if (lo.isValid() && hi.isValid())
            sl->setRange(std::min(lo.toInt(), static_cast<int>(v)),
                         std::max(hi.toInt(), static_cast<int>(v)));
        sl->setValue(static_cast<int>(v));
        settingSlider_ = false;
    } else if (auto* pb = qobject_cast<QProgressBar*>(w)) {
        // Clamped here because QProgressBar ignores a value outside its range and would stay at
        // the old one.
        pb->setValue(std::clamp(static_cast<int>(v), pb->minimum(), pb->maximum()));
    } else if (auto* led = qobject_cast<KLed*>(w)) {
        led->setOn(v != 0.0);
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        // Qt's default format has six significant digits: 1234567 becomes "1.23457e+06", and
        // value() reads that text back.
        le->setText(QString::number(v));
    }
}

double Ui::value(int control) const {
    const Control* c = ctrl(control);
    if (!c)
        return 0.0;
    QWidget* w = c->widget;
    if (auto* sb = qobject_cast<QSpinBox*>(w))
        return sb->value();
    if (auto* ds = qobject_cast<QDoubleSpinBox*>(w))
        return ds->value();
    // The property is absent until the first setValue(), which reads as 0.
    if (auto* lcd = qobject_cast<QLCDNumber*>(w))
        return lcd->property("kavexValue").toDouble();
    // An entry without stored data, such as one from listInsert(), gives its index; a selector
    // with no current entry gives -1.
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->currentData().isValid() ? cb->currentData().toInt() : cb->currentIndex();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isChecked() ? 1.0 : 0.0;
    if (auto* sl = qobject_cast<QSlider*>(w))
        return sl->value();
    if (auto* pb = qobject_cast<QProgressBar*>(w))
        return pb->value();
    if (auto* led = qobject_cast<KLed*>(w))
        return led->isOn() ? 1.0 : 0.0;
    if (auto* le = qobject_cast<QLineEdit*>(w))
        return le->text().toDouble();
    return 0.0;
}

void Ui::setText(int control, const QString& text) {
    Control* c = ctrl(control);
    if (!c)
        return;
    QWidget* w = c->widget;
    QSignalBlocker block(w);
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        le->setText(text);
        le->setModified(false);
    } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        // A selector with fixed entries ignores text; setValue() changes its choice.
        if (cb->isEditable())
            cb->setEditText(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
        if (c->name.startsWith(QLatin1String("kavexText")))
            l->adjustSize(); // created text messages fit their text
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* pt = qobject_cast<QPlainTextEdit*>(w)) {
        pt->setPlainText(text);
    }
}

QString Ui::text(int control) const {
    const Control* c = ctrl(control);
    if (!c)
        return QString();
    QWidget* w = c->widget;
    if (auto* le = qobject_cast<QLineEdit*>(w))
        return le->text();
    if (auto* cb = qobject_cast<QComboBox*>(w))
        return cb->currentText();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* pt = qobject_cast<QPlainTextEdit*>(w))
        return pt->toPlainText();
    // The text of a spin box includes its prefix and suffix, unlike value().
    if (auto* sb = qobject_cast<QAbstractSpinBox*>(w))
        return sb->text();
    return QString();
}

void Ui::setDimmed(int control, bool dimmed) {
    if (Control* c = ctrl(control))
        c->widget->setEnabled(!dimmed);
}

bool Ui::dimmed(int control) const {
    const Control* c = ctrl(control);
    // Also true when a widget around the control is disabled, because Qt passes that state down.
    return c && !c->widget->isEnabled();
}

void Ui::setVisible(int control, bool visible) {
    Control* c = ctrl(control);
    if (!c)
        return;
    c->widget->setVisible(visible);
    for (QWidget* caption : c->captions)
        caption->setVisible(visible);
}

bool Ui::visible(int control) const {
    const Control* c = ctrl(control);
    return c && !c->widget->isHidden();
}

// Rebuilds the whole style rule from the colours stored in the control, so each colour setter
// stores its value first and earlier colours survive a later change of another one.
void Ui::applyPalette(int id) {
    Control* c = ctrl(id);
    if (!c)
        return;
    QWidget* w = c->widget;
    QString css;
    if (c->kind == Kind::Button || c->kind == Kind::Toggle)
        css += QStringLiteral("background-color: %1;").arg(toColor(c->buttonColor).name());
    // Black stands for "not set" for text and frame: no rule is written, and the resource's style
    // or the default applies.
    if (c->textColor != 0x000000)
        css += QStringLiteral("color: %1;").arg(toColor(c->textColor).name());
    // Buttons are left out because their background comes from buttonColor; a second rule after it
    // would override that.
    if (c->textBg != kTransparent && c->kind != Kind::Button && c->kind != Kind::Toggle)
        css += QStringLiteral("background-color: %1;").arg(toColor(c->textBg).name());
    if (c->frameColor != 0x000000)
        css += QStringLiteral("border: 2px solid %1;").arg(toColor(c->frameColor).name());
    // Keep the resource's own style and add ours after it.
    QString base = w->property("kavexBaseStyle").toString();
    // The resource's sheet is saved once, before the first change, and later calls start from that
    // copy instead of appending rule after rule. isValid() is asked rather than isEmpty(), since
    // having no sheet is a valid starting point.
    if (!w->property("kavexBaseStyle").isValid()) {
        base = w->styleSheet();
        w->setProperty("kavexBaseStyle", base);
    }
    // The name selector limits the colours to this widget; a bare rule would be passed on to its
    // children as well.
    const QString sel = QStringLiteral("#%1").arg(c->name);
    w->setStyleSheet(css.isEmpty() ? base : base + QStringLiteral("\n%1 { %2 }").arg(sel, css));
}

void Ui::setButtonColor(int control, Rgb color) {
    Control* c = ctrl(control);
    // An unchanged colour stops here, which saves parsing a style sheet on repeated updates.
    if (!c || c->buttonColor == color)
        return;
    c->buttonColor = color;
    applyPalette(control);
}

Rgb Ui::buttonColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->buttonColor : 0;
}

void Ui::setTextColor(int control, Rgb color) {
    Control* c = ctrl(control);
    if (!c || c->textColor == color)
        return;
    c->textColor = color;
    // A QLCDNumber draws its segments in the palette's WindowText colour, so the style sheet is
    // not involved.
    if (auto* lcd = qobject_cast<QLCDNumber*>(c->widget)) {
        QPalette pal = lcd->palette();
        pal.setColor(QPalette::WindowText, toColor(color));
        lcd->setPalette(pal);
        return;
    }
    applyPalette(control);
}

Rgb Ui::textColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->textColor : 0;
}

void Ui::setTextBgColor(int control, Rgb color) {
    Control* c = ctrl(control);
    if (!c)
        return;
    // Setting kTransparent leaves the rule out again, and the background falls back to the
    // resource's. For buttons the colour is only remembered.
    c->textBg = color;
    applyPalette(control);
}

Rgb Ui::textBgColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->textBg : kTransparent;
}

void Ui::setFrameColor(int control, Rgb color) {
    Control* c = ctrl(control);
    if (!c)
        return;
    c->frameColor = color;
    // Scroll areas and labels are QFrames too. They are kept out by the class test and by the
    // stored kind, and get a border from applyPalette() instead of a filled area.
    if (auto* f = qobject_cast<QFrame*>(c->widget);
        f && !qobject_cast<QAbstractScrollArea*>(c->widget) && c->kind == Kind::Decoration) {
        // A band is drawn in its frame colour.
        QPalette pal = f->palette();
        pal.setColor(QPalette::Window, toColor(color));
        f->setAutoFillBackground(true);
        f->setPalette(pal);
        f->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: none; }")
                             .arg(c->name, toColor(color).name()));
        return;
    }
    applyPalette(control);
}

Rgb Ui::frameColor(int control) const {
    const Control* c = ctrl(control);
    return c ? c->frameColor : 0;
}

void Ui::setFont(int control, const QString& family) {
    if (Control* c = ctrl(control)) {
        QFont f = c->widget->font();
        f.setFamily(family);
        c->widget->setFont(f);
    }
}

void Ui::setPointSize(int control, int points) {
    if (Control* c = ctrl(control)) {
        QFont f = c->widget->font();
        f.setPointSize(points);
        c->widget->setFont(f);
        // The widget takes the size its contents need in the new font; otherwise larger text could
        // be cut off.
        c->widget->adjustSize();
    }
}

void Ui::setShortcutKey(int control, const QString& key) {
    Control* c = ctrl(control);
    // Key names have Qt's form, such as "Ctrl+S" or "F1", and shortcutKey() returns that form.
    if (auto* b = c ? qobject_cast<QAbstractButton*>(c->widget) : nullptr)
        b->setShortcut(QKeySequence(key));
}

QString Ui::shortcutKey(int control) const {
    const Control* c = ctrl(control);
    auto* b = c ? qobject_cast<QAbstractButton*>(c->widget) : nullptr;
    return b ? b->shortcut().toString() : QString();
}

void Ui::setControlPos(int control, int top, int left) {
    if (Control* c = ctrl(control))
        c->widget->move(left, top);
}

int Ui::controlTop(int control) const {
    const Control* c = ctrl(control);
    return c ? c->widget->y() : 0;
}

int Ui::controlLeft(int control) const {
    const Control* c = ctrl(control);
    return c ? c->widget->x() : 0;
}

int Ui::newTextMessage(int panel, const QString& label, int top, int left) {
    if (!panelWidget(panel))
        return -1;
    QWidget* pw = panels_[panel - 1].content;
    auto* l = new QLabel(label, pw);
    // The number is the id this control is about to get, so names do not repeat. setText() knows
    // such labels by this prefix, and applyPalette() uses the name as its selector.
    const QString name = QStringLiteral("kavexText%1").arg(controls_.size() + 1);
    l->setObjectName(name);
    l->move(left, top);
    l->setAttribute(Qt::WA_TranslucentBackground);
    // A widget added to a panel that is already visible stays hidden until it is shown itself.
    l->show();
    Control c;
    c.widget = l;
    c.panel = panel;
    c.name = name;
    c.kind = Kind::String;
    controls_.push_back(c);
    const int id = static_cast<int>(controls_.size());
    // Entered here because connectControl() is not called: a label has no entries to report, but
    // its mouse clicks still need an owner.
    objectControl_.insert(l, id);
    return id;
}

bool Ui::displayImageFile(int control, const QString& path) {
    Control* c = ctrl(control);
    auto* l = c ? qobject_cast<QLabel*>(c->widget) : nullptr;
    if (!l)
        return false;
    QPixmap pix;
    // Loaded before the label is touched, so a failure leaves the old picture in place.
    if (!pix.load(path))
        return false;
    l->setPixmap(pix);
    l->resize(pix.size());
    return true;
}

void Ui::setActiveControl(int control) {
    if (Control* c = ctrl(control)) {
        c->widget->setFocus(Qt::OtherFocusReason);
        // Noted on the top-level window, where activeControl() looks when no widget has the focus.
        c->widget->window()->setProperty("kavexActive", control);
    }
}

int Ui::activeControl() const {
    QWidget* f = QApplication::focusWidget();
    // The focus often lies on an inner widget, such as the line edit of a spin box, which
    // connectControl() entered under the control's id. Without a focus widget the lookup simply
    // finds nothing.
    auto it = objectControl_.find(f);
    if (it != objectControl_.end())
        return it.value();
    // Offscreen windows never take focus; fall back to what was last made active.
    for (const auto& p : panels_) {
        if (p.widget && p.parent == 0 && p.widget->property("kavexActive").isValid())
            return p.widget->property("kavexActive").toInt();
    }
    return 0;
}

// ---- rings and lists ---------------------------------------------------------------------

static QComboBox* comboOf(const QWidget* w) {
    return qobject_cast<QComboBox*>(const_cast<QWidget*>(w));
}

int Ui::ringCount(int control) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    return cb ? cb->count() : 0;
}

int Ui::ringValueAt(int control, int index) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    // -1 reports a bad index or control, but an entry may hold the value -1 as well; compare with
    // ringCount() to tell them apart.
    return cb && index >= 0 && index < cb->count() ? cb->itemData(index).toInt() : -1;
}

QString Ui::ringLabelAt(int control, int index) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    return cb ? cb->itemText(index) : QString();
}

void Ui::ringInsert(int control, int index, const QString& label, int value) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb)
        return;
    QSignalBlocker block(cb);
    // An index past the end appends and a negative one inserts in front: 99 in a list of three
    // becomes 3. The value goes where setValue() searches for it.
    cb->insertItem(std::clamp(index, 0, cb->count()), label, value);
}

void Ui::ringDelete(int control, int index, int count) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb || index < 0)
        return;
    QSignalBlocker block(cb);
    // A negative count means everything from index on. The index stays put because each removal
    // moves the next entry up: with five entries, index 1 and count 2 remove the second and third.
    int n = count < 0 ? cb->count() - index : count;
    while (n-- > 0 && index < cb->count())
        cb->removeItem(index);
}

int Ui::listCount(int control) const {
    return ringCount(control);
}

QString Ui::listItem(int control, int index) const {
    return ringLabelAt(control, index);
}

void Ui::listInsert(int control, int index, const QString& text) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb)
        return;
    QSignalBlocker block(cb);
    // The first entry put into an empty list becomes current and replaces the edit text, so what
    // the operator typed is saved and put back.
    const QString current = cb->currentText();
    // QComboBox drops an insertion once maxCount is reached, so room for one more is made first.
    if (cb->maxCount() <= cb->count())
        cb->setMaxCount(cb->count() + 1);
    cb->insertItem(std::clamp(index, 0, cb->count()), text);
    cb->setEditText(current);
}

void Ui::listDelete(int control, int index, int count) {
    Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb || index < 0)
        return;
    QSignalBlocker block(cb);
    // Removing the current entry changes the edit text, which deleting from the list must not do
    // to the operator's input.
    const QString current = cb->currentText();
    int n = count < 0 ? cb->count() - index : count;
    while (n-- > 0 && index < cb->count())
        cb->removeItem(index);
    cb->setEditText(current);
}

int Ui::listFind(int control, const QString& text) const {
    const Control* c = ctrl(control);
    QComboBox* cb = c ? comboOf(c->widget) : nullptr;
    if (!cb)
        return -1;
    // The text must match exactly, case included; of several equal entries the first is found.
    for (int i = 0; i < cb->count(); ++i) {
        if (cb->itemText(i) == text)
            return i;
    }
    return -1;
}

void Ui::makePasswordControl(int control, int maxLength) {
    Control* c = ctrl(control);
    auto* le = c ? qobject_cast<QLineEdit*>(c->widget) : nullptr;
    if (!le)
        return;
    // From here on the field commits on Enter alone, since the slots set up in connectControl()
    // ask for this mode.
    le->setEchoMode(QLineEdit::Password);
    le->setMaxLength(maxLength);
    // Shown as '*' whatever the platform's default mask is.
    le->setStyleSheet(le->styleSheet() + QStringLiteral("\nQLineEdit[echoMode=\"2\"] { "
                                                        "lineedit-password-character: 42; }"));
}

// ---- tables ------------------------------------------------------------------------------

static QTableWidget* tableOf(const QWidget* w) {
    return qobject_cast<QTableWidget*>(const_cast<QWidget*>(w));
}

double Ui::cell(int control, int row, int column) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return 0.0;
    // Rows and columns count from 1 in these methods and from 0 in Qt. A position outside the
    // table gives no item and so 0.
    QTableWidgetItem* item = t->item(row - 1, column - 1);
    if (!item)
        return 0.0;
    // Read on every measurement: no text is parsed or formatted here.
    const QVariant v = item->data(Qt::UserRole);
    // A cell filled by the resource has text but no stored number, and is parsed instead.
    return v.isValid() ? v.toDouble() : item->text().trimmed().toDouble();
}

void Ui::setCell(int control, int row, int column, double value) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t || row < 1 || column < 1 || row > t->rowCount() || column > t->columnCount())
        return;
    // setData() and setText() would each emit cellChanged, which the table's slots take for an
    // operator's entry.
    QSignalBlocker block(t);
    QTableWidgetItem* item = t->item(row - 1, column - 1);
    if (!item) {
        // A cell that was never filled has no item yet; setItem() hands the new one over to the
        // table.
        item = new QTableWidgetItem();
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        t->setItem(row - 1, column - 1, item);
    }
    // The full value is kept; the text shows it with the table's precision.
    item->setData(Qt::UserRole, value);
    // With precision 2 the value 3.14159 shows as "3.14", while cell() still returns 3.14159.
    item->setText(cellText(value, c->precision));
}

QString Ui::cellEntry(int control, int row, int column) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    QTableWidgetItem* item = t ? t->item(row - 1, column - 1) : nullptr;
    return item ? item->text() : QString();
}

void Ui::setColumnLabel(int control, int column, const QString& label) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t || column < 1 || column > t->columnCount())
        return;
    QTableWidgetItem* h = t->horizontalHeaderItem(column - 1);
    if (!h) {
        h = new QTableWidgetItem();
        t->setHorizontalHeaderItem(column - 1, h);
    }
    h->setText(label);
}

QString Ui::columnLabel(int control, int column) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return QString();
    QTableWidgetItem* h = t->horizontalHeaderItem(column - 1);
    return h ? h->text() : QString();
}

void Ui::setRowLabelColor(int control, int row, Rgb color) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t || row < 1 || row > t->rowCount())
        return;
    QTableWidgetItem* h = t->verticalHeaderItem(row - 1);
    if (!h) {
        // The row numbers a table shows by itself are not items, so a new item has to repeat the
        // number or the label would go blank.
        h = new QTableWidgetItem(QString::number(row));
        t->setVerticalHeaderItem(row - 1, h);
    }
    h->setForeground(toColor(color));
    // The number is kept beside the brush so that rowLabelColor() can return it as it was given; a
    // row without it reports 0.
    h->setData(Qt::UserRole, color);
}

Rgb Ui::rowLabelColor(int control, int row) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return 0;
    QTableWidgetItem* h = t->verticalHeaderItem(row - 1);
    return h && h->data(Qt::UserRole).isValid() ? h->data(Qt::UserRole).toUInt() : 0;
}

void Ui::setCellPrecision(int control, int decimals) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return;
    c->precision = decimals;
    // The texts written below are no entries; unblocked, each would be stored as the cell's value,
    // rounded to the new precision.
    QSignalBlocker block(t);
    for (int r = 0; r < t->rowCount(); ++r) {
        for (int col = 0; col < t->columnCount(); ++col) {
            if (QTableWidgetItem* item = t->item(r, col)) {
                // The stored number is formatted, so going from 3 decimals to 1 and back turns
                // 2.345 into "2.3" and into "2.345" again. A cell with text alone loses the digits
                // that were cut.
                const double v = item->data(Qt::UserRole).isValid()
                                     ? item->data(Qt::UserRole).toDouble()
                                     : item->text().toDouble();
                item->setText(cellText(v, decimals));
            }
        }
    }
}

int Ui::cellPrecision(int control) const {
    const Control* c = ctrl(control);
    return c ? c->precision : 0;
}

void Ui::setActiveCell(int control, int row, int column) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (t)
        t->setCurrentCell(row - 1, column - 1);
}

int Ui::activeCellRow(int control) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    // Qt reports -1 when no cell is current, which becomes 0 here.
    return t ? t->currentRow() + 1 : 0;
}

int Ui::activeCellColumn(int control) const {
    const Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    return t ? t->currentColumn() + 1 : 0;
}

void Ui::selectCells(int control, int row, int column, int rows, int columns) {
    Control* c = ctrl(control);
    QTableWidget* t = c ? tableOf(c->widget) : nullptr;
    if (!t)
        return;
    t->clearSelection();
    // Both ends of the range count from 0 and are inclusive: row 2 with 3 rows gives 1 to 3, that
    // is 2 + 3 - 2.
    t->setRangeSelected(
        QTableWidgetSelectionRange(row - 1, column - 1, row + rows - 2, column + columns - 2),
        true);
}

// ---- charts ------------------------------------------------------------------------------

static QCustomPlot* plotOf(const QWidget* w) {
    return qobject_cast<QCustomPlot*>(const_cast<QWidget*>(w));
}

void Ui::plotStrip(int control, const double* values, int count, int traces) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || traces < 1 || count < 0)
        return;
    // The values are interleaved, one per trace for each point: 12 values for 3 traces make 4
    // points, and trace 1 takes the elements 1, 4, 7 and 10. A remainder is left out, so 13 values
    // still make 4 points.
    const int points = count / traces;
    while (plot->graphCount() < traces)
        plot->addGraph();
    for (int t = 0; t < traces; ++t) {
        QCPGraph* g = plot->graph(t);
        auto data = g->data();
        if (data->size() != points) {
            // Only when the number of points changes; later updates write in place.
            QVector<QCPGraphData> fresh(points);
            for (int i = 0; i < points; ++i)
                fresh[i] = QCPGraphData(i, values[i * traces + t]);
            // The keys are the point numbers and already ascend; `true` says so and saves the
            // sort.
            data->set(fresh, true);
        } else {
            int i = 0;
            // Only the values are written, relying on the keys still being 0 to points - 1 from
            // the last full fill.
            for (auto it = data->begin(); it != data->end(); ++it, ++i)
                it->value = values[i * traces + t];
        }
    }
    // A strip chart shows the newest points-per-screen points.
    const int pps = std::max(2, c->pointsPerScreen);
    // With 200 points and 50 per screen the axis covers 150 to 199. With only 10 points it covers
    // 0 to 49, so the line starts at the left and grows.
    const double right = std::max(points - 1, pps - 1);
    plot->xAxis->setRange(right - (pps - 1), right);
    replotSoon(control);
}

void Ui::replotSoon(int id) {
    // A chart fed faster than the eye can follow is drawn at most every kFrameMs, at the update
    // that finds a frame due, so a loop that pumps events after each update draws in its own
    // pause, not while it waits for the sensor. An update held back is drawn by a timer only
    // when no further update has come a frame later: the last update is always drawn.
    constexpr qint64 kFrameMs = 33;
    Control* c = ctrl(id);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot)
        return;
    const qint64 now = frameClock_.elapsed();
    if (now - c->lastReplotMs >= kFrameMs) {
        c->lastReplotMs = now;
        // This drawing includes the update the timer was holding, so the timer has nothing left to
        // do.
        if (c->replotTimer)
            c->replotTimer->stop();
        // The drawing is left to the event loop, which merges several requests made before it runs
        // into one.
        plot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    if (!c->replotTimer) {
        c->replotTimer = new QTimer(this);
        c->replotTimer->setSingleShot(true);
        // The id is captured and looked up again because the chart's panel may be discarded before
        // the timer fires.
        connect(c->replotTimer, &QTimer::timeout, this, [this, id] {
            if (Control* cc = ctrl(id)) {
                cc->lastReplotMs = frameClock_.elapsed();
                if (QCustomPlot* p = plotOf(cc->widget))
                    p->replot(QCustomPlot::rpQueuedReplot);
            }
        });
    }
    // A running timer is left alone, so a stream of updates cannot keep putting it off. If the
    // last drawing was 10 ms ago it waits 66 - 10 = 56 ms; an update arriving after 33 ms draws by
    // itself and stops it.
    if (!c->replotTimer->isActive())
        c->replotTimer->start(static_cast<int>(2 * kFrameMs - (now - c->lastReplotMs)));
}

void Ui::setYRange(int control, double lower, double upper) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        plot->yAxis->setRange(lower, upper);
        replotSoon(control);
    }
}

double Ui::yLower(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->yAxis->range().lower : 0.0;
}

double Ui::yUpper(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->yAxis->range().upper : 0.0;
}

void Ui::setXRange(int control, double lower, double upper) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        plot->xAxis->setRange(lower, upper);
        replotSoon(control);
    }
}

double Ui::xLower(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->xAxis->range().lower : 0.0;
}

double Ui::xUpper(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->xAxis->range().upper : 0.0;
}

void Ui::setPointsPerScreen(int control, int points) {
    // Takes effect at the next plotStrip(), which sets the axis from it.
    if (Control* c = ctrl(control))
        c->pointsPerScreen = points;
}

int Ui::pointsPerScreen(int control) const {
    const Control* c = ctrl(control);
    return c ? c->pointsPerScreen : 0;
}

int Ui::plotXY(int control, const double* x, const double* y, int count, Rgb color) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || count < 0)
        return -1;
    QCPGraph* g = plot->addGraph();
    g->setPen(QPen(toColor(color), 1.5));
    QVector<QCPGraphData> pts(count);
    for (int i = 0; i < count; ++i)
        pts[i] = QCPGraphData(x[i], y[i]);
    // `false` lets the container sort the points, so x may come in any order. plotValue() and
    // plotKey() then count in ascending x, not in the order given.
    g->data()->set(pts, false);
    replotSoon(control);
    // The index names this line in the other plot methods until deletePlots() removes them all.
    return plot->graphCount() - 1;
}

void Ui::deletePlots(int control) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (plot) {
        // Every index handed out for this chart is void from here on, those of newLinePlot()
        // included.
        plot->clearGraphs();
        replotSoon(control);
    }
}

int Ui::plotCount(int control) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    return plot ? plot->graphCount() : 0;
}

int Ui::plotPointCount(int control, int plotIndex) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || plotIndex < 0 || plotIndex >= plot->graphCount())
        return 0;
    return plot->graph(plotIndex)->data()->size();
}

double Ui::plotValue(int control, int plotIndex, int index) const {
    const Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot || plotIndex < 0 || plotIndex >= plot->graphCount())
        return 0.0;
    auto data = plot->graph(plotIndex)->data();
    if (index < 0 || index >= data->size())
        return 0.0;
    return (data->constBegin() + index)->value;
}

// ---- growing lines (recorded-signal graph) -----------------------------------------------

static QCPGraph* graphOf(const QWidget* w, int plotIndex) {
    QCustomPlot* plot = plotOf(w);
    // A bad index and a widget that is no chart both give nullptr, which spares the callers their
    // own checks.
    if (!plot || plotIndex < 0 || plotIndex >= plot->graphCount())
        return nullptr;
    return plot->graph(plotIndex);
}

int Ui::newLinePlot(int control, Rgb color, int capacity) {
    Control* c = ctrl(control);
    QCustomPlot* plot = c ? plotOf(c->widget) : nullptr;
    if (!plot)
        return -1;
    QCPGraph* g = plot->addGraph();
    g->setPen(QPen(toColor(color), 1.5));
    g->setLineStyle(QCPGraph::lsLine);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    // The container takes over this buffer with its room; appends then fill it in place.
    QVector<QCPGraphData> room;
    // The capacity is a hint, not a limit: more points than that only cost a reallocation. A
    // negative one counts as 0.
    room.reserve(std::max(0, capacity));
    g->data()->set(room, true);
    return plot->graphCount() - 1;
}

bool Ui::appendPlotPoint(int control, int plotIndex, double x, double y) {
    const Control* c = ctrl(control);
    QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr;
    if (!g)
        return false;
    // A point whose x is not below the last one is added at the end; a smaller x is inserted in
    // its sorted place. Nothing is redrawn here, so many points can be added before a call such as
    // setXRange() brings up the drawing.
    g->data()->add(QCPGraphData(x, y));
    return true;
}

void Ui::clearPlotPoints(int control, int plotIndex) {
    Control* c = ctrl(control);
    if (QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr) {
        // The line itself stays, so its index and pen remain valid for further points.
        g->data()->clear();
        replotSoon(control);
    }
}

double Ui::plotKey(int control, int plotIndex, int index) const {
    const Control* c = ctrl(control);
    QCPGraph* g = c ? graphOf(c->widget, plotIndex) : nullptr;
    if (!g || index < 0 || index >= g->data()->size())
        return 0.0;
    return (g->data()->constBegin() + index)->key;
}

// ---- popups ------------------------------------------------------------------------------

void Ui::setResponder(Responder* responder) {
    // The object is not deleted here, so it has to live as long as it is set. Null brings back the
    // built-in dialogs.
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

// ---- events ------------------------------------------------------------------------------

void Ui::dispatch(int panel, int control, Event event) {
    if (handler_)
        handler_(panel, control, event);
}

void Ui::fire(int control, Event event) {
    if (const Control* c = ctrl(control))
        dispatch(c->panel, control, event);
}

void Ui::firePanel(int panel, Event event) {
    // Control 0 means the panel itself.
    dispatch(panel, 0, event);
}

void Ui::queueAction(std::function<void()> action) {
    // Nothing runs here: the action waits for the next pump, and actions run in the order they
    // were queued.
    queued_.push_back(std::move(action));
}

void Ui::queueFire(int control, Event event) {
    // The control is looked up when the action runs, so one discarded in the meantime is passed
    // over.
    queueAction([this, control, event] { fire(control, event); });
}

void Ui::queueSetAndCommit(int control, double value) {
    // setValue() is silent, so the two events an operator's entry would cause are sent by hand in
    // the same order.
    queueAction([this, control, value] {
        setValue(control, value);
        fire(control, Event::ValueChanged);
        fire(control, Event::Commit);
    });
}

void Ui::runQueued() {
    // Only what was queued before this pump; actions may queue more for the next one.
    size_t n = queued_.size();
    // The second test is needed because an action may pump events itself, and that nested run may
    // take entries already counted here.
    while (n-- > 0 && !queued_.empty()) {
        // Taken out of the queue before it runs, or a nested pump would start the same action
        // again.
        auto action = std::move(queued_.front());
        queued_.pop_front();
        action();
    }
}

void Ui::processEvents() {
    runQueued();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Ui::armWake(double realSeconds) {
    // Long waits (an answer's time-out) do with Qt's millisecond timers, which cost no system
    // call; short ones (the GO pause) end on the timer descriptor to the microsecond.
    if (wakeFd_ >= 0 && realSeconds < kPreciseWakeSeconds) {
        const auto ns = static_cast<long long>(realSeconds * 1e9);
        itimerspec t{};
        // 0.02 s gives 0 seconds and 20000000 ns. The split matters once the limit for short waits
        // is raised to a second or more, since tv_nsec must stay below 1000000000.
        t.it_value.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        t.it_value.tv_nsec = static_cast<long>(ns % 1000000000LL);
        if (t.it_value.tv_sec == 0 && t.it_value.tv_nsec == 0)
            t.it_value.tv_nsec = 1; // zero would disarm
        // If the descriptor cannot be set, control falls through to the Qt timer, so some timer
        // ends the wait in either case.
        if (::timerfd_settime(wakeFd_, 0, &t, nullptr) == 0)
            return;
    }
    // Rounded up so that the wait does not end short: 0.0504 s starts 51 ms.
    wake_.start(static_cast<int>(std::ceil(realSeconds * 1000.0)));
}

void Ui::disarmWake() {
    // Setting the timer also clears an expiry nobody read, so the descriptor is no longer
    // readable and the notifier stays quiet.
    const itimerspec off{};
    ::timerfd_settime(wakeFd_, 0, &off, nullptr);
}

void Ui::waitEvents(double maxSeconds) {
    runQueued();
    // maxSeconds is in the clock's time; toReal() says how long that is for the machine. The wait
    // uses the real figure, and the clock is told its own.
    const double real = clock_.toReal(std::max(0.0, maxSeconds));
    // Actions queued while this pump ran are due at the next one, so the call must not block on
    // them.
    if (real <= 0.0 || !queued_.empty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        armWake(real);
        // Returns after the first events it has handled, which may be long before the timer; a
        // caller that needs the full time loops, as waitUntil() does.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // A wait that ended early leaves the timer descriptor running: the next short wait
        // sets it anew, and one that runs out later only wakes the loop once to switch itself
        // off. That saves two system calls on every answered exchange.
        wake_.stop();
    }
    // The clock is told the whole maxSeconds, also when an event ended the wait early.
    clock_.waited(maxSeconds);
}

void Ui::waitUntil(double deadline) {
    // Every event that arrives is handled at once; the pause itself lasts to its deadline.
    double left = deadline - clock_.now();
    // Runs at least once, so events are handled even when the deadline has already passed. The
    // rest is worked out anew each round because an event can end a wait early.
    do {
        waitEvents(std::max(0.0, left));
        left = deadline - clock_.now();
    } while (left > 0.0);
}

void Ui::sleepMs(int milliseconds) {
    const double real = clock_.toReal(milliseconds / 1000.0);
    // The thread sleeps without handling events: no handler runs and nothing is redrawn meanwhile.
    if (real > 0.0)
        QThread::usleep(static_cast<unsigned long>(real * 1e6));
    clock_.waited(milliseconds / 1000.0);
}

int Ui::runLoop() {
    return QApplication::exec();
}

void Ui::quitLoop(int code) {
    // Makes runLoop() return this code; without a running event loop it does nothing.
    QCoreApplication::exit(code);
}

void Ui::setWaitCursor(bool on) {
    // Override cursors stack up, so a second "on" without this check would need two "off" calls to
    // undo.
    if (on == waitCursor_)
        return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Finds whom an event belongs to by climbing from the object it reached. Control 0 with a valid
// panel means the panel's own surface; `panel` and `control` are to be used only when the result
// is true.
bool Ui::ownerOf(QObject* object, int& panel, int& control) const {
    // The nearest control or panel up the parents: also widgets a control made after it was
    // resolved, such as the editor of a table cell, belong to it.
    for (QObject* o = object; o; o = o->parent()) {
        if (auto ci = objectControl_.constFind(o); ci != objectControl_.constEnd()) {
            control = ci.value();
            panel = controls_[control - 1].panel;
            return controls_[control - 1].widget != nullptr;
        }
        if (auto pi = objectPanel_.constFind(o); pi != objectPanel_.constEnd()) {
            control = 0;
            panel = pi.value();
            return true;
        }
        // A top-level panel was already recognised above, so this stops at other windows. Without
        // it a message box whose parent is a panel would have its clicks reported as the panel's.
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            return false; // a dialog or menu of its own
    }
    return false;
}

bool Ui::routeMouse(QObject* watched, QEvent* event) {
    auto* me = static_cast<QMouseEvent*>(event);
    int panel = 0;
    int control = 0;
    if (!ownerOf(watched, panel, control))
        return false;
    // A press a child leaves unaccepted travels on to its parents: it is still one click.
    const LastMouse now{static_cast<int>(event->type()), static_cast<int>(me->button()),
                        me->timestamp(), me->globalPosition()};
    // The filter sees the press again for each parent it travels to, with the same type, button,
    // time and place, and only the first is reported. Events with timestamp 0 carry no time to
    // compare, so they count as new.
    const bool repeat = now.timestamp != 0 && now.type == lastMouse_.type &&
                        now.button == lastMouse_.button && now.timestamp == lastMouse_.timestamp &&
                        now.global == lastMouse_.global;
    lastMouse_ = now;
    const bool dbl = event->type() == QEvent::MouseButtonDblClick;
    if (me->button() == Qt::RightButton) {
        if (!repeat)
            dispatch(panel, control, dbl ? Event::RightDoubleClick : Event::RightClick);
        return true; // a right click never operates the control
    }
    // Sent on the press and before the widget acts, so LeftClick comes ahead of the Commit that a
    // button sends on release. A double click reports LeftClick for its first press and
    // LeftDoubleClick for the second.
    if (me->button() == Qt::LeftButton && !repeat)
        dispatch(panel, control, dbl ? Event::LeftDoubleClick : Event::LeftClick);
    return false;
}

bool Ui::routeContextMenu(QObject* watched, QEvent* event) {
    int panel = 0;
    int control = 0;
    // Dialogs and other windows keep their own context menus.
    if (!ownerOf(watched, panel, control))
        return false;
    // No native menu on our panels (it would hold the program in its own loop). The right
    // press has already shown the help; the keyboard's menu key asks for it here.
    if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
        dispatch(panel, control, Event::RightClick);
    return true;
}

// Sees the events of every object in the application, so each case first finds out whether the
// object is one of our panels or lies in one. Returning true swallows the event; false lets the
// widget handle it as usual.
bool Ui::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return routeMouse(watched, event);
    case QEvent::ContextMenu:
        return routeContextMenu(watched, event);
    case QEvent::Polish: {
        // A spin box or selector of our panels takes the wheel only once it has the focus;
        // otherwise the wheel would give it the focus on the way and change its value.
        auto* w = qobject_cast<QWidget*>(watched);
        int panel = 0;
        int control = 0;
        // Only the wheel's share of the focus policy is taken away; Tab and mouse clicks still
        // give the focus, and any other policy set by the resource is left alone.
        if (w && (qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) &&
            w->focusPolicy() == Qt::WheelFocus && ownerOf(watched, panel, control))
            w->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    case QEvent::Wheel: {
        int panel = 0;
        int control = 0;
        return ownerOf(watched, panel, control) && wheelScrollsInstead(watched, event);
    }
    case QEvent::Close: {
        // Looks for the object itself and not for its owner: only closing a panel counts, not
        // closing something inside it.
        auto pi = objectPanel_.constFind(watched);
        if (pi == objectPanel_.constEnd())
            return false;
        // The logic decides what a close request does.
        event->ignore();
        // The event is already refused at this point, so the window stays open unless the handler
        // hides or discards it.
        dispatch(pi.value(), 0, Event::Close);
        return true;
    }
    case QEvent::Resize: {
        // The native window object behind a top-level widget gets Resize events too, and it is no
        // QWidget to cast to.
        if (!watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        // The widget already has its new size when the event arrives, so the anchors can be worked
        // out from it.
        if (w->property(kDesignSize).isValid())
            applyAnchors(w);
        // Reported after the anchors are applied, so the handler finds the controls at their new
        // places.
        if (auto pi = objectPanel_.constFind(watched); pi != objectPanel_.constEnd())
            dispatch(pi.value(), 0, Event::Resize);
        // Passed on, because the widget and its layout, such as the one holding the scroll area,
        // still need the event.
        return false;
    }
    default:
        return false;
    }
}

} // namespace kavex::platform

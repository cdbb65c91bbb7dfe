// Panels and resources: the panel resource, loading and discarding panels, showing, placing
// and titling them, modal panels, and the layout of a window larger or smaller than its
// design (scrolling canvas, anchors, fitting to the screen).
#include "platform/ui/Ui.h"

#include "platform/ui/Led.h"
#include "platform/ui/Painted.h"
#include "platform/ui/UiDetail.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QResource>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWidget>

#include <qcustomplot.h>

#include <algorithm>

namespace kavex::platform {

using namespace detail;

namespace {

// Creates the widgets our panels use beyond Qt's own set.
class PanelLoader final : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* w = nullptr;
        if (className == QLatin1String("QCustomPlot"))
            w = new KPlot(parent);
        else if (className == QLatin1String("QGroupBox"))
            w = new KGroupBox(parent);
        else if (className == QLatin1String("QProgressBar"))
            w = new KBar(parent);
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

} // namespace

// ---- Ui ----------------------------------------------------------------------------------

Ui::Ui(EventPump& pump, QObject* parent) : QObject(parent), pump_(pump) {
    frameClock_.start();
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &Ui::frameDue);
    // Our panels use Qt's widgets and our own, which the loader makes itself. A new loader
    // loads every Designer widget plugin in the library paths (one pulls in the whole of Qt
    // Quick), so it is made with none and the paths are put back after.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    loader_ = new PanelLoader();
    QCoreApplication::setLibraryPaths(libraryPaths);
    // Right clicks and context menus of every widget of our panels, also of those a control
    // creates later (a table's cell editor), pass through one filter.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

Ui::~Ui() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    for (auto& p : panels_) {
        if (p.widget && p.parent == 0)
            delete p.widget;
    }
    delete loader_;
    if (waitCursor_)
        QApplication::restoreOverrideCursor();
}

bool Ui::loadResourceFile(const QString& path) {
    if (!QFile::exists(path))
        return false;
    return QResource::registerResource(path);
}

int Ui::loadPanel(int parent, const QString& name) {
    QWidget* parentWidget = nullptr;
    if (parent != 0) {
        if (parent < 1 || parent > static_cast<int>(panels_.size()) || !panels_[parent - 1].widget)
            return -1;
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
    w->hide();
    // Anchored controls remember where the resource put them.
    w->setProperty(kDesignSize, w->size());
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
        content = w->findChild<QScrollArea*>(QStringLiteral("kavexScroll"))->widget();
    }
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
        if (p.widget && (p.widget == w || w->isAncestorOf(p.widget))) {
            objectPanel_.remove(p.widget);
            p.widget = nullptr;
        }
    }
    for (auto& c : controls_) {
        if (c.widget && (w->isAncestorOf(c.widget))) {
            c.widget = nullptr;
            c.valueDue = false;
        }
    }
    for (auto it = objectControl_.begin(); it != objectControl_.end();) {
        if (!controls_[it.value() - 1].widget)
            it = objectControl_.erase(it);
        else
            ++it;
    }
    w->removeEventFilter(this);
    delete w;
}

QWidget* Ui::panelWidget(int panel) const {
    if (panel < 1 || panel > static_cast<int>(panels_.size()))
        return nullptr;
    return panels_[panel - 1].widget;
}

void Ui::displayPanel(int panel) {
    if (QWidget* w = panelWidget(panel)) {
        const int parent = panels_[panel - 1].parent;
        // A scrolling panel's controls lie on a canvas of their own.
        const bool scrolls = panels_[panel - 1].content != w;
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
    return w && !w->isHidden();
}

void Ui::setPanelPos(int panel, int top, int left) {
    QWidget* w = panelWidget(panel);
    if (!w)
        return;
    w->move(left, top);
    if (w->property(kAnchors).isValid()) {
        w->setProperty(kDesignRect, QRect(QPoint(left, top), w->property(kDesignSize).toSize()));
        if (QWidget* parent = w->parentWidget())
            applyAnchors(parent);
    }
}

void Ui::setPanelAnchors(int panel, int anchors) {
    QWidget* w = panelWidget(panel);
    if (!w || panels_[panel - 1].parent == 0)
        return;
    w->setProperty(kAnchors, anchors);
    // Its size is what the anchors give it, larger or smaller than designed.
    w->setMinimumSize(QSize(0, 0));
    w->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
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
    canvas->setMinimumSize(least.isValid() ? least.toSize().boundedTo(design) : design);
    canvas->setProperty(kDesignSize, design);
    const QList<QWidget*> children = panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QRect g = child->geometry();
        const bool hidden = child->isHidden();
        child->setParent(canvas);
        child->setGeometry(g);
        child->setVisible(!hidden);
    }
    auto* area = new QScrollArea(panel);
    area->setObjectName(QStringLiteral("kavexScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(canvas);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    // A child panel takes the size its anchors give it and scrolls inside itself.
    panel->setMinimumSize(panel->parentWidget() ? QSize(0, 0) : QSize(320, 240));
    panel->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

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
    const QSize frame = w->frameGeometry().size() - w->geometry().size();
    const QSize room = area.size() - frame;
    QSize fits = w->size().boundedTo(room);
    // The scroll bar that a cut side brings takes room from the other side: give it back.
    const int bar = w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w);
    if (fits.height() < w->height())
        fits.setWidth(std::min(fits.width() + bar, room.width()));
    if (fits.width() < w->width())
        fits.setHeight(std::min(fits.height() + bar, room.height()));
    fits = fits.expandedTo(w->minimumSize());
    if (w->size() == fits)
        return;
    w->resize(fits);
    if (!area.contains(QRect(w->pos(), fits + frame)))
        w->move(area.topLeft());
}

void Ui::displayPanelMaximized(int panel) {
    QWidget* w = panelWidget(panel);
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
        w->setWindowModality(Qt::ApplicationModal);
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void Ui::removePopup(int panel) {
    if (QWidget* w = panelWidget(panel)) {
        w->hide();
        w->setWindowModality(Qt::NonModal);
    }
}

} // namespace kavex::platform

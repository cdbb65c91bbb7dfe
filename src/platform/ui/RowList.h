#pragma once

// Controls the service tools make on top of the panels, reached only through `Ui` handles: a
// small button on a panel, a window-wide shortcut, and a list of text rows that are asked for
// only when drawn.

#include <QString>

#include <functional>
#include <vector>

namespace kavex::platform {

class Ui;

// A small button named `name` with `text` beside control `beside` (on its panel, in the same
// container) at (top, left); returns its id (a Button: commit when pressed, a right click as on
// any control), or a negative value.
int addPanelButton(Ui& ui, int beside, const char* name, const QString& text, int top, int left);

// Presses button `button` when `key` ("Ctrl+T") is typed anywhere in the window of `panel`.
void addWindowShortcut(Ui& ui, int panel, const QString& key, int button);

// Makes the list control `list` (a list view of a panel) show `rowCount()` rows whose texts
// come from `rowText(row)` as they are drawn, so a long list costs only the rows on screen.
// False when `list` is not a list view.
bool makeRowList(Ui& ui, int list, std::function<int()> rowCount,
                 std::function<QString(int row)> rowText);
// The rows changed (and maybe their count): the list is drawn again with the window's next
// frame, kept at its end when it was there.
void rowsChanged(Ui& ui, int list);
// The selected rows in rising order.
std::vector<int> selectedRows(Ui& ui, int list);
void selectRows(Ui& ui, int list, int first, int count);

// Puts `text` on the clipboard.
void copyToClipboard(const QString& text);
QString clipboardText();

} // namespace kavex::platform

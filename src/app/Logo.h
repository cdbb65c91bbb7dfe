#pragma once

#include "platform/ui/Panels.h"
#include "platform/ui/Ui.h"

#include <QString>

namespace kavex::app {

// The header of the main panel: firm, telephone, web address, logo and title of an edition.
class Logo {
public:
    Logo(platform::Ui& ui, const platform::Panels& panels, QString programDir);

    // Draws the header of `edition` (1, 2, 3; any other value: the title only).
    void DrawEditionHeader(int edition);
    // Creates one text control on the main panel; returns its id.
    int AddHeaderText(const QString& text, int left, int top, int pointSize,
                      platform::Rgb background, platform::Rgb textColor);

    // Ids of the texts the last header created, in the order they were added.
    const std::vector<int>& texts() const { return texts_; }

private:
    platform::Ui& ui_;
    const platform::Panels& p_;
    QString programDir_;
    std::vector<int> texts_;
};

} // namespace kavex::app

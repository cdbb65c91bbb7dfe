/*
 * Builds the header of the main panel from a fixed table with one row per edition.
 * DrawEditionHeader picks the row and passes its four texts to AddHeaderText, which creates one
 * new control for each. The band and the logo picture are existing controls that are looked up by
 * name and then coloured, placed and filled.
 */
#include "app/Logo.h"

#include <QFontDatabase>

namespace kavex::app {

namespace {

constexpr platform::Rgb kWhite = 0xFFFFFF;
constexpr platform::Rgb kBlack = 0x000000;
constexpr platform::Rgb kBlue = 0x0080FF;
// Background of the edition texts, so that the band's colour shows behind them.
constexpr platform::Rgb kNone = platform::kTransparent;

// Positions are left before top here, while newTextMessage and setControlPos take top first.
struct HeaderText {
    const char* text;
    int left;
    int top;
    int size;
};

struct Edition {
    HeaderText title, firm, phone, web;
    platform::Rgb textColor;
    platform::Rgb band;
    const char* logo;
    int logoLeft;
    int logoTop;
};

// Telephone numbers and web addresses are placeholders, not real contacts.
const Edition kEditions[3] = {
    {{"KAVEX-Rudaz V4.8", 323, 29, 19},
     {"Quellor GmbH", 15, 6, 11},
     {"Tel.: +49 (0) 0000 000 00-0", 15, 22, 11},
     {"www.quellor.example", 15, 36, 11},
     kWhite,
     kBlue,
     "logoQX.bmp",
     325,
     6},
    {{"KAVEX-Rudaz V4.8", 15, 18, 20},
     {"Tavrin gmbh", 585, 6, 11},
     {"Tel.: +49 (0) 0000 111 11-1", 550, 23, 11},
     {"www.tavrin.example", 622, 38, 11},
     kBlack,
     kWhite,
     "logoTVR.bmp",
     705,
     5},
    {{"KAVEX-Rudaz V4.8", 285, 18, 22},
     {"Orvanta GmbH", 15, 6, 11},
     {"Tel.: +49 (0) 0000 222 22-2", 15, 23, 11},
     {"www.orvanta.example", 15, 38, 11},
     kBlack,
     kWhite,
     "logoOV.bmp",
     710,
     5},
};

} // namespace

// Only references to ui and panels are kept, so both must outlive this object.
Logo::Logo(platform::Ui& ui, const platform::Panels& panels, QString programDir)
    : ui_(ui), p_(panels), programDir_(std::move(programDir)) {}

int Logo::AddHeaderText(const QString& text, int left, int top, int pointSize,
                        platform::Rgb background, platform::Rgb textColor) {
    // The control starts empty and gets its text last, once font, colours and size are set.
    const int id = ui_.newTextMessage(p_.MAINP, QString(), top, left);
    // The dialog font of the platform stands in for the engine's dialog meta font.
    ui_.setFont(id, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    ui_.setTextBgColor(id, background);
    ui_.setTextColor(id, textColor);
    ui_.setPointSize(id, pointSize);
    ui_.setText(id, text);
    texts_.push_back(id);
    return id;
}

void Logo::DrawEditionHeader(int edition) {
    // Editions count from 1 and the table from 0, so edition 3 reads kEditions[2]. Values such as
    // 0 or 4 end here and leave band and logo untouched.
    if (edition < 1 || edition > 3) {
        AddHeaderText(QStringLiteral("KAVEX-Rudaz V4.8"), 286, 20, 22, kWhite, kBlack);
        return;
    }
    const Edition& e = kEditions[edition - 1];
    // This order is also the order in which the ids enter texts_.
    for (const HeaderText* t : {&e.title, &e.firm, &e.phone, &e.web})
        AddHeaderText(QString::fromUtf8(t->text), t->left, t->top, t->size, kNone, e.textColor);
    ui_.setFrameColor(ui_.control(p_.MAINP, "HeaderBand", platform::Kind::Decoration), e.band);
    const int logo = ui_.control(p_.MAINP, "LogoPicture", platform::Kind::Picture);
    ui_.setControlPos(logo, e.logoTop, e.logoLeft);
    // A missing logo leaves the picture empty; the start goes on without a message.
    ui_.displayImageFile(logo, programDir_ + QLatin1Char('/') + QString::fromLatin1(e.logo));
    ui_.setVisible(logo, true);
}

} // namespace kavex::app

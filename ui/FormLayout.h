#pragma once

#include <map>

#include <QFont>
#include <QSize>
#include <QStringList>

class QComboBox;
class QLabel;
class QWidget;

// Helpers for forms laid out at fixed pixel positions, as the boards' users know them.
namespace cd::ui {

// The window frame the given outer sizes include: 4-pixel borders and a 19-pixel caption.
inline constexpr int kFrameWidth = 8;
inline constexpr int kFrameHeight = 27;

inline QSize ClientSizeForOuter(int outerWidth, int outerHeight) {
    return {outerWidth - kFrameWidth, outerHeight - kFrameHeight};
}

// The forms' font: a small sans serif that exists on every machine the tool runs on.
QFont FormFont();

// The application-wide look the forms are laid out and coloured for: the Fusion style, its own
// light palette whatever the desktop's theme (the captions' navy and green are meant against
// it), and the form font. Called once at start.
void UseFormLook();
QFont BoldFont(int pixelSize = 11);

// A label sized to its text at `left`, `top` of its parent.
QLabel* PlaceLabel(QWidget* parent, const QString& text, int left, int top, bool bold);

void CenterOnScreen(QWidget* window);

// The items of a board-ID list, "00".."FF", so that the selected index is the board ID; a board
// the site names shows its name beside the ID ("1A  Hall clock"). Every form's lists take the
// same 256 texts.
const QStringList& BoardIdItems();
// The site's boards by ID with their names (empty: not named yet), for the lists made from here
// on, and the site's bus; set once at start.
void SetBoardNames(const std::map<int, QString>& names, const QString& bus = {});
// The site's boards as SetBoardNames was given them: the boards that belong on the bus.
const std::map<int, QString>& SiteBoards();
QString SiteBusName();
// The board ID an item's text or typed text stands for: "1a", "1A  Hall clock", or a board's
// name alone ("hall clock"); -1 when it names none.
int BoardIdOfText(const QString& text);

// A drop-down list that opens as a list of about `rows` rows below the box. Styles that open a
// pick-only box as a menu over it (Fusion among them) would otherwise ignore the row count and
// open all 256 board IDs the height of the screen.
void OpenAsList(QComboBox* box, int rows = 16);

} // namespace cd::ui

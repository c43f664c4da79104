#include "FormLayout.h"

#include "core/protocol/Frames.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

namespace cd::ui {

namespace {

// Marks a box that opens as a list under the form style.
constexpr char kOpensAsList[] = "cdOpensAsList";

// Fusion, with the boxes OpenAsList marks opening as a list. The style answers for them so a box
// needs no style sheet of its own: a style sheet gives each box a style-sheet style, parses it
// and builds the box's drop-down view at once, where the window's start would not need it.
class FormStyle final : public QProxyStyle {
public:
    FormStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ComboBox_Popup && widget && widget->property(kOpensAsList).toBool())
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

QFont FormFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    return font;
}

void UseFormLook() {
    // One look on every desktop, so the fixed positions hold.
    QApplication::setStyle(new FormStyle);
    // A dark desktop theme would otherwise put the navy and green captions on dark grey. The
    // face is the original platform's button face, one step lighter than Fusion's: against it
    // the green keeps a contrast of 4.5:1.
    QPalette palette = QApplication::style()->standardPalette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::Window, QPalette::Button})
            palette.setColor(group, role, QColor(240, 240, 240));
    QApplication::setPalette(palette);
    QApplication::setFont(FormFont());
}

QFont BoldFont(int pixelSize) {
    QFont font = FormFont();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

QLabel* PlaceLabel(QWidget* parent, const QString& text, int left, int top, bool bold) {
    auto* label = new QLabel(text, parent);
    if (bold)
        label->setFont(BoldFont());
    label->move(left, top);
    label->adjustSize();
    return label;
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

void OpenAsList(QComboBox* box, int rows) {
    box->setMaxVisibleItems(rows);
    box->setProperty(kOpensAsList, true);
    // Without the form style (a test's plain Fusion) a style sheet says the same.
    if (!dynamic_cast<const FormStyle*>(box->style()))
        box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}

namespace {

std::map<int, QString>& BoardNames() {
    static std::map<int, QString> names;
    return names;
}

QStringList& BoardItems() {
    static QStringList items;
    return items;
}

} // namespace

const QStringList& BoardIdItems() {
    QStringList& items = BoardItems();
    if (items.isEmpty()) {
        items.reserve(256);
        for (int id = 0; id <= 255; ++id) {
            QString text = QString::fromStdString(frames::BoardIdText(id));
            const auto name = BoardNames().find(id);
            if (name != BoardNames().end() && !name->second.isEmpty())
                text += QStringLiteral("  ") + name->second;
            items.append(text);
        }
    }
    return items;
}

QString& BusName() {
    static QString name;
    return name;
}

void SetBoardNames(const std::map<int, QString>& names, const QString& bus) {
    BoardNames() = names;
    BusName() = bus;
    BoardItems().clear();
}

const std::map<int, QString>& SiteBoards() {
    return BoardNames();
}

QString SiteBusName() {
    return BusName();
}

int BoardIdOfText(const QString& text) {
    const QString typed = text.trimmed();
    const QString id = typed.section(QLatin1Char(' '), 0, 0);
    bool ok = false;
    const int value = id.toInt(&ok, 16);
    if (ok && id.size() == 2 && value >= 0 && value <= 255) {
        const QString rest = typed.mid(2).trimmed();
        const auto name = BoardNames().find(value);
        if (rest.isEmpty() ||
            (name != BoardNames().end() && rest.compare(name->second, Qt::CaseInsensitive) == 0))
            return value;
    }
    for (const auto& [board, name] : BoardNames())
        if (!name.isEmpty() && typed.compare(name, Qt::CaseInsensitive) == 0)
            return board;
    return -1;
}

} // namespace cd::ui

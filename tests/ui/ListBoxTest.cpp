#include "ui/FormLayout.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cd::ui {
namespace {

// How a box's drop-down came up: as a list (rows below the box) or as a menu over it.
struct Opened {
    std::string delegate;
    int rowsShown = 0;
};

Opened Open(QComboBox& box) {
    box.show();
    box.showPopup();
    QAbstractItemView* view = box.view();
    Opened opened{view->itemDelegate()->metaObject()->className(),
                  view->viewport()->height() / std::max(1, view->sizeHintForRow(0))};
    box.hidePopup();
    return opened;
}

std::unique_ptr<QComboBox> BoardBox(bool openAsList) {
    auto box = std::make_unique<QComboBox>();
    box->addItems(BoardIdItems());
    if (openAsList)
        OpenAsList(box.get(), 16);
    return box;
}

// The form look's own style opens the board lists as lists of their rows without a style sheet;
// other boxes keep Fusion's menu. Without the form look a style sheet does it.
TEST(ListBoxTest, BoardListsOpenAsListsOfTheirRowsWithAndWithoutTheFormLook) {
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    struct Row {
        bool formLook;
        bool openAsList;
        const char* delegate;
        bool styleSheet;
    };
    for (const Row& row : {Row{true, true, "QComboBoxDelegate", false},
                           Row{true, false, "QComboMenuDelegate", false},
                           Row{false, true, "QComboBoxDelegate", true},
                           Row{false, false, "QComboMenuDelegate", false}}) {
        SCOPED_TRACE(std::string(row.formLook ? "form look" : "plain Fusion") +
                     (row.openAsList ? ", opens as list" : ", plain box"));
        if (row.formLook)
            UseFormLook();
        else
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        auto box = BoardBox(row.openAsList);
        EXPECT_EQ(!box->styleSheet().isEmpty(), row.styleSheet);
        const Opened opened = Open(*box);
        EXPECT_EQ(opened.delegate, row.delegate);
        if (row.openAsList) {
            EXPECT_GE(opened.rowsShown, 15);
            EXPECT_LE(opened.rowsShown, 16);
        }
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette);
    QApplication::setFont(font);
}

} // namespace
} // namespace cd::ui

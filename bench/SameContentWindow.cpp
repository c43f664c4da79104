// The yardstick of the start-up benchmark under Wine: a plain Qt Widgets program built with the
// same Qt that shows what the tool's main window shows at its usual start (the menus, the
// up-counter panel with its 256 board IDs and two buttons), so the ratio tells what the tool's
// own start costs beyond drawing that content. Content means what a user sees: the tool's style,
// palette and fonts (Fusion with its light face, an 11 px sans, the bold caption), the panel's
// navy text and the status bar with its four sunken parts, each drawn here with plain Qt calls.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette look = QApplication::style()->standardPalette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::Window, QPalette::Button})
            look.setColor(group, role, QColor(240, 240, 240));
    QApplication::setPalette(look);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    QFont bold = font;
    bold.setBold(true);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Same Content"));
    QMenuBar* bar = window.menuBar();
    bar->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("E&xit"));
    bar->addMenu(QStringLiteral("&Set Com"))->addAction(QStringLiteral("&Set COM..."));
    QMenu* functions = bar->addMenu(QStringLiteral("F&unctions"));
    functions->addMenu(QStringLiteral("&Advanced Setting..."))
        ->addAction(QStringLiteral("Set Display Board ID..."));
    functions->addSeparator();
    functions->addAction(QStringLiteral("Show Function Selection..."));
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(QStringLiteral("&Traffic..."));
    view->addAction(QStringLiteral("&Boards on the Bus..."));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Read Me"));
    help->addAction(QStringLiteral("&About..."));

    auto* central = new QWidget(&window);
    window.setCentralWidget(central);
    auto* panel = new QGroupBox(QStringLiteral("Model N-1 : Up-Counter"), central);
    panel->setGeometry(11, 8, 473, 273);
    QPalette navy = panel->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    navy.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    panel->setPalette(navy);
    auto* label = new QLabel(QStringLiteral("Display Board ID:"), panel);
    label->setFont(bold);
    label->setPalette(look);
    label->move(63, 41);
    auto* ids = new QComboBox(panel);
    ids->setGeometry(185, 37, 145, 21);
    navy.setColor(QPalette::Text, QColor(0, 0, 128));
    ids->setPalette(navy);
    for (int id = 0; id < 256; ++id)
        ids->addItem(QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper());
    auto* inc = new QPushButton(QStringLiteral("INC   (+1)"), panel);
    inc->setGeometry(103, 144, 75, 25);
    auto* reset = new QPushButton(QStringLiteral("Reset"), panel);
    reset->setGeometry(272, 144, 75, 25);
    auto* status = new QStatusBar(&window);
    status->setFixedHeight(19);
    for (int width : {100, 50, 50, 0}) {
        auto* part = new QLabel(status);
        if (width > 0)
            part->setFixedWidth(width);
        part->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        status->addWidget(part, width > 0 ? 0 : 1);
    }
    window.setStatusBar(status);
    window.resize(490, 362);
    window.show();
    return QApplication::exec();
}

// The yardstick of the start-up benchmark under Wine: a plain Qt Widgets program built with the
// same Qt that shows what the tool's main window shows at its usual start (the menus, the
// up-counter panel with its 256 board IDs and two buttons), so the ratio tells what the tool's
// own start costs beyond drawing that content.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
    auto* label = new QLabel(QStringLiteral("Display Board ID:"), panel);
    label->move(63, 41);
    auto* ids = new QComboBox(panel);
    ids->setGeometry(185, 37, 145, 21);
    for (int id = 0; id < 256; ++id)
        ids->addItem(QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper());
    auto* inc = new QPushButton(QStringLiteral("INC   (+1)"), panel);
    inc->setGeometry(103, 144, 97, 57);
    auto* reset = new QPushButton(QStringLiteral("Reset"), panel);
    reset->setGeometry(272, 144, 97, 57);
    window.resize(498, 350);
    window.show();
    return QApplication::exec();
}

// The yardstick of the start-up benchmark: a Qt program that shows nothing but an empty main
// window, so the tool's cost can be read as a ratio to what the toolkit alone costs.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Window"));
    window.show();
    return QApplication::exec();
}

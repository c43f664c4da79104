#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

// GUI tests need one QApplication for the whole run. The offscreen platform is the default even
// outside ctest's environment: test discovery runs the binary too, often without a display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

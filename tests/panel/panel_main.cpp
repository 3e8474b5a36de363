// The panel's tests run without a display: Qt's offscreen platform, one QApplication.
#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    return RUN_ALL_TESTS();
}

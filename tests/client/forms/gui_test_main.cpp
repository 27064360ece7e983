// Runs GUI tests inside one QApplication on the offscreen platform unless another one is chosen.
#include <QApplication>
#include <gtest/gtest.h>

namespace {
struct ApplicationEnvironment : ::testing::Environment {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as the client does, for the pages' engine
        static int argc = 1;
        static char name[] = "gui_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    QApplication* app = nullptr;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
}  // namespace

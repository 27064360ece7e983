#pragma once
// platform::MainLoop on the Qt event loop: posted work and timers run as Qt events, pump() lets
// pending window events run (the model's "keep the window alive" between blocks).

#include <QObject>
#include <map>

#include "platform/main_loop.h"

class QTimer;

namespace updater {

class QtMainLoop final : public platform::MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;
    void post(Task task) override;
    void invoke(Task task) override;
    TimerId startTimer(std::chrono::milliseconds interval, bool repeat, Task task) override;
    void stopTimer(TimerId id) override;
    void pump() override;
    bool isMainThread() const override;
    int run() override;
    void quit(int code = 0) override;

private:
    QObject context_;  // lives on the main thread; posted work runs in its context
    std::map<TimerId, QTimer*> timers_;
    TimerId lastTimerId_ = 0;
};

}  // namespace updater

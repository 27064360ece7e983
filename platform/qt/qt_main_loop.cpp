#include "platform/qt/qt_main_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <map>
#include <mutex>

#include "platform/task_queue.h"

namespace platform {
namespace {

class QtMainLoop final : public MainLoop {
public:
    QtMainLoop() : context_(new QObject) {}
    ~QtMainLoop() override {
        for (auto& [id, timer] : timers_) delete timer;
        delete context_;
    }

    void post(Task task) override {
        tasks_.push(std::move(task));
        scheduleRound();
    }

    TimerId startTimer(std::chrono::milliseconds interval, bool repeat, Task task) override {
        TimerId id;
        {
            std::lock_guard lock(mutex_);
            id = ++lastTimerId_;
        }
        auto create = [this, id, interval, repeat, task = std::move(task)]() mutable {
            auto* timer = new QTimer(context_);
            timer->setSingleShot(!repeat);
            timer->setInterval(static_cast<int>(interval.count()));
            timer->setTimerType(Qt::PreciseTimer);
            auto shared = std::make_shared<Task>(std::move(task));
            QObject::connect(timer, &QTimer::timeout, context_, [this, id, repeat, shared] {
                if (!repeat) forget(id);
                runGuarded(*shared);
            });
            timers_[id] = timer;
            timer->start();
        };
        if (isMainThread())
            create();
        else
            post(std::move(create));
        return id;
    }

    void stopTimer(TimerId id) override {
        if (isMainThread())
            forget(id);
        else
            post([this, id] { forget(id); });
    }

    void pump() override {
        runPosted();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    bool isMainThread() const override {
        return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    int run() override { return QCoreApplication::exec(); }

    void quit(int code) override {
        QMetaObject::invokeMethod(context_, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    }

private:
    // Runs the tasks queued before this call (see TaskQueue::runRound).
    void runPosted() {
        tasks_.runRound();
        // Whatever is left behind (posted meanwhile) gets a round of its own.
        scheduleRound();
    }

    // At most one queued round is outstanding while tasks wait; it drains everything posted before
    // it runs, and a round that leaves tasks behind queues the next.
    void scheduleRound() {
        {
            std::lock_guard lock(mutex_);
            if (roundQueued_ || tasks_.empty()) return;
            roundQueued_ = true;
        }
        QMetaObject::invokeMethod(
            context_,
            [this] {
                {
                    std::lock_guard lock(mutex_);
                    roundQueued_ = false;
                }
                runPosted();
            },
            Qt::QueuedConnection);
    }

    void forget(TimerId id) {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->stop();
        it->second->deleteLater();  // may be the timer whose signal is running now
        timers_.erase(it);
    }

    QObject* context_;            // lives on the main thread; owns the timers
    TaskQueue tasks_;
    std::mutex mutex_;            // guards roundQueued_ and lastTimerId_
    bool roundQueued_ = false;
    TimerId lastTimerId_ = 0;
    std::map<TimerId, QTimer*> timers_;  // main thread only
};

}  // namespace

std::unique_ptr<MainLoop> makeQtMainLoop() { return std::make_unique<QtMainLoop>(); }

}  // namespace platform

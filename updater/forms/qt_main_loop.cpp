/*
 * Runs platform::MainLoop work on the Qt event loop of the thread that constructed this object.
 * Posted tasks and timer callbacks arrive as queued calls in context_, and any exception they
 * throw is dropped, while invoke blocks its caller until the task has run and rethrows the task's
 * exception there.
 */
#include "updater/forms/qt_main_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace updater {
namespace {

void runGuarded(const platform::MainLoop::Task& task) {
    try {
        task();
    } catch (...) {
        // An error that escapes an event handler is ignored, as a window's handler would be.
    }
}

}  // namespace

QtMainLoop::QtMainLoop() = default;

QtMainLoop::~QtMainLoop() {
    for (auto& [id, timer] : timers_) delete timer;
}

void QtMainLoop::post(Task task) {
    QMetaObject::invokeMethod(&context_, [task = std::move(task)] { runGuarded(task); }, Qt::QueuedConnection);
}

void QtMainLoop::invoke(Task task) {
    // A blocking queued call made from context_'s own thread would wait on itself, so here the
    // task runs directly.
    if (isMainThread()) {
        task();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        &context_,
        [&] {
            try {
                task();
            } catch (...) {
                // The exception is captured by reference and rethrown on the calling thread once
                // the blocking call returns.
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

platform::MainLoop::TimerId QtMainLoop::startTimer(std::chrono::milliseconds interval, bool repeat, Task task) {
    TimerId id = ++lastTimerId_;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(!repeat);
    timer->setInterval(static_cast<int>(interval.count()));
    QObject::connect(timer, &QTimer::timeout, &context_, [this, id, repeat, task = std::move(task)] {
        // A one-shot timer is removed before its task runs, so the task can start new timers and a
        // later stopTimer(id) does nothing.
        if (!repeat) stopTimer(id);
        runGuarded(task);
    });
    timers_[id] = timer;
    timer->start();
    return id;
}

void QtMainLoop::stopTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // deleteLater, because stopTimer may be running inside this timer's own timeout handler.
    it->second->deleteLater();
    timers_.erase(it);
}

void QtMainLoop::pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool QtMainLoop::isMainThread() const { return QThread::currentThread() == context_.thread(); }

int QtMainLoop::run() { return QCoreApplication::exec(); }

void QtMainLoop::quit(int code) { QCoreApplication::exit(code); }

}  // namespace updater

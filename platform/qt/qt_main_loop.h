#pragma once
// platform::MainLoop on the Qt event loop: posted tasks, hand-overs and timers run on the thread
// that owns the QApplication, between window events, with the same contract as the thread loop.

#include <memory>

#include "platform/main_loop.h"

namespace platform {

// Needs a QCoreApplication (or QApplication) that exists for the loop's whole life; the thread that
// created it is the main thread.
std::unique_ptr<MainLoop> makeQtMainLoop();

}  // namespace platform

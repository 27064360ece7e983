// Prints where the client would take its page view from: "loaded" when the plugin loads, else the
// loader's problem. A test runs it from the build tree and as a copy outside it.
#include <QCoreApplication>
#include <cstdio>

#include "client/forms/web_pages_loader.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (forms::WebPages()) {
        std::puts("loaded");
        return 0;
    }
    std::puts(forms::WebPagesProblem().toUtf8().constData());
    return 1;
}

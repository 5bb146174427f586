// The server binary: finds its settings, then runs the application until the API listener stops.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app.h"
#include "platform/log.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    tark::AppOptions opts;
    try {
        fs::path started = argc > 0 ? fs::path(argv[0]).parent_path() : fs::path();
        opts.settings = tark::Settings::load(fs::current_path(), started);
    } catch (const std::exception& e) {
        tark::console(e.what());
        return 1;
    }
    tark::App app(std::move(opts));
    if (int rc = app.start()) return rc;
    int rc = app.wait();
    // Nothing is saved at exit: end at once, without waiting for handlers that may hang on the
    // database, once the last lines are out.
    app.context().log->flush();
    std::fflush(stdout);
    std::_Exit(rc);
}

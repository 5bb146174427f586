// The server binary: finds its settings, then runs the application until the API listener stops.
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
    return app.wait();
}

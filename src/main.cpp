// The server binary: finds its settings, then runs the application until the API listener stops.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app.h"
#include "platform/log.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Buffers of a megabyte and more (request bodies, replies, exports' reads) are mapped of their
    // own and unmapped when freed; left to itself the allocator raises that line to the largest
    // buffer it saw and keeps such memory afterwards.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Setting that line also fixes, at 128 KiB, how much free memory at the top of a thread's heap
    // goes back to the system: working memory of a few megabytes that a thread frees and needs
    // again at once (cairo's font subsetting in every report PDF) would be handed back and faulted
    // in again each time. A few MiB are kept instead.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // The local time zone is read once here, before any thread converts a local time.
    tzset();
    tark::AppOptions opts;
    try {
        fs::path started = argc > 0 ? fs::path(argv[0]).parent_path() : fs::path();
        opts.settings = tark::Settings::load(fs::current_path(), started);
    } catch (const std::exception& e) {
        // Told by start(), once the log is open.
        opts.settings_error = e.what();
    }
    // SIGTERM (the service manager's stop) and SIGINT are taken by one thread of their own; every
    // other thread, started after this, has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tark::App app(std::move(opts));
    std::thread([&app, stop_signals] {
        int sig = 0;
        if (sigwait(&stop_signals, &sig) == 0) app.terminate();
    }).detach();
    if (int rc = app.start()) return rc;
    int rc = app.wait();
    // Nothing is saved at exit: end at once, without waiting for handlers that may hang on the
    // database, once the last lines are out.
    app.context().log->flush();
    std::fflush(stdout);
    std::_Exit(rc);
}

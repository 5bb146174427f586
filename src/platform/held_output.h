#pragma once
// Console and log lines of one thread held back until the work they tell of stands. A bulk request
// runs its rows in short transactions; when one of them is lost its rows run again, each statement
// by itself, and what the first attempt printed or logged must not be seen twice, nor seen at all
// when its statements were undone. While a HeldOutput lives on a thread, that thread's console and
// log lines go into it; release() writes them in their order, drop() forgets them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tark {

class Log;

class HeldOutput {
public:
    HeldOutput();
    ~HeldOutput();  // forgets what is still held
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    // Writes every held line and runs every held action, in the order they came; goes on holding.
    void release();
    // Forgets what is held.
    void drop();
    // Runs `fn` at the next release, after the lines that came before it (at once when nothing
    // holds on this thread).
    static void after_release(std::function<void()> fn);

    // While one lives, the thread's lines go out at once, whatever holds them: for what the
    // administrator must be told (a database the server cannot write), which is no part of the
    // work that may be undone.
    class Unheld {
    public:
        Unheld();
        ~Unheld();
        Unheld(const Unheld&) = delete;
        Unheld& operator=(const Unheld&) = delete;

    private:
        HeldOutput* held_;
    };

    // For the log and the console: true when the line was taken by the thread's HeldOutput.
    static bool hold_log(Log* log, int level, std::string_view msg);
    static bool hold_console(std::string_view line, bool raw);

private:
    struct Item {
        enum class Kind : uint8_t { Log, Console, ConsoleRaw, Action } kind;
        int level = 0;
        Log* log = nullptr;
        std::string text;
        std::function<void()> action;
    };
    std::vector<Item> items_;
    HeldOutput* outer_;
};

}  // namespace tark

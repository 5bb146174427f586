#pragma once
// Console and log lines of one thread held back until the work they tell of stands. A bulk request
// runs its rows in short transactions; when one of them is lost its rows run again, each statement
// by itself, and what the first attempt printed or logged must not be seen twice, nor seen at all
// when its statements were undone. While a HeldOutput lives on a thread, that thread's console and
// log lines, and what it hands to after_release, wait in it; release() lets them out in their
// order, and whatever it still holds when it goes is forgotten.
#include <functional>
#include <vector>

namespace tark {

class HeldOutput {
public:
    HeldOutput();
    ~HeldOutput();  // forgets what is still held
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    // Runs what is held, in the order it came, into the enclosing HeldOutput if there is one;
    // goes on holding.
    void release();

    // Whether something holds the calling thread's output.
    static bool holding();
    // Runs `fn` at the next release (at once when nothing holds): the log and the console hand
    // their lines over so, and a step whatever it passes on once its rows stand.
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

private:
    std::vector<std::function<void()>> held_;
    HeldOutput* outer_;
};

}  // namespace tark

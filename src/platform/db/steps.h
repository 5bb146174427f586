#pragma once
// The rows of a bulk request (an import, a transfer of many tasks, the message loop's copies), with
// every statement standing by itself as if each ran alone, and the speed of few transactions.
//
// Each row is one step: a function that runs the row's statements on the Statements it is given
// and answers whether the run goes on, handling a failed statement as its rule says (stop, or log
// and go on). On SQLite the steps run in short transactions that hold the write turn; one ends
// after a number of steps, after some milliseconds, or as soon as another writer waits (on a bulk
// thread, also as soon as any interactive work waits). Between two transactions, or two steps on
// SQL Server, a bulk thread gives way to interactive work waiting (see thread_policy.h). When a
// statement fails inside a transaction, the transaction is rolled back (the engine may have
// ended it already: a trigger's RAISE(ROLLBACK), a full disk, an I/O error), the steps before the
// failing one run again in a new transaction, and the failing step runs by itself, each of its
// statements standing alone: the step's rule then decides on the failure exactly as it would
// have without transactions. When a commit fails, each of its steps runs again by itself. While a
// step runs in a transaction its console and log lines are held and written when the transaction
// is committed (forgotten when it is rolled back, since the steps run again), and whatever it
// hands to HeldOutput::after_release runs after its rows stand. On SQL Server every statement
// runs by itself.
//
// So a step must be safe to run twice: all it changes outside its statements goes through the
// console, the log or after_release. It runs its statements only on the Statements it is given.
#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/db/db.h"

namespace tark::db {

using Step = std::function<bool(size_t index, Statements& db)>;

struct StepLimits {
    size_t max_steps = 4096;                  // steps in one transaction at most
    std::chrono::milliseconds max_time{200};  // a transaction ends after the step that passes this
};

// Runs step(i, db) for i from 0 to n - 1; false when a step stopped the run. `settled`, when given,
// runs each time steps have come to stand: after each committed transaction (once what it held is
// written) and after each step that ran by itself.
bool run_steps(Pool& pool, size_t n, const Step& step, const std::function<void()>& settled = {},
               StepLimits limits = {});

}  // namespace tark::db

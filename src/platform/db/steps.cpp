#include "platform/db/steps.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/held_output.h"

namespace tark::db {

namespace {

// A statement of the transaction failed: its steps run again, each statement by itself. Not a
// db::Error, so that the step's own handling of a failed statement does not see it.
struct Lost {};

// The Statements a step gets inside a transaction: a failure loses the transaction for the step.
class InTransaction final : public Statements {
public:
    explicit InTransaction(Tx& tx) : tx_(tx) {}
    Rows query(std::string_view sql, const Params& params) override {
        if (tx_.failed()) throw Lost{};
        try {
            return tx_.query(sql, params);
        } catch (const Error&) {
            throw Lost{};
        }
    }
    int64_t exec(std::string_view sql, const Params& params) override {
        if (tx_.failed()) throw Lost{};
        try {
            return tx_.exec(sql, params);
        } catch (const Error&) {
            throw Lost{};
        }
    }

private:
    Tx& tx_;
};

}  // namespace

bool run_steps(Pool& pool, size_t n, const Step& step, const std::function<void()>& settled, StepLimits limits) {
    // One step by itself, each statement standing alone.
    auto alone = [&](size_t i) {
        const bool go = step(i, pool);
        if (settled) settled();
        return go;
    };
    if (pool.dialect().kind() != Kind::Sqlite) {
        for (size_t i = 0; i < n; ++i)
            if (!alone(i)) return false;
        return true;
    }
    // After a lost transaction the next ones start small again, so rows that keep failing run
    // about once each, not once per step of a long transaction.
    size_t batch = limits.max_steps;
    size_t i = 0;
    while (i < n) {
        const size_t first = i;
        size_t again_until = first;  // the steps to run again by themselves, [first, again_until)
        bool stopped = false;
        bool committed = false;
        {
            HeldOutput held;
            try {
                std::optional<Tx> tx;
                try {
                    tx.emplace(pool.begin());
                } catch (const Error&) {
                    again_until = first + 1;  // no transaction: this step runs by itself
                    throw Lost{};
                }
                InTransaction db(*tx);
                const auto start = std::chrono::steady_clock::now();
                while (i < n) {
                    again_until = i + 1;
                    const bool go = step(i, db);
                    if (tx->failed()) throw Lost{};  // a fetch failed inside the step
                    ++i;
                    if (!go) {
                        stopped = true;
                        break;
                    }
                    if (i - first >= batch || pool.writers_waiting() ||
                        std::chrono::steady_clock::now() - start >= limits.max_time)
                        break;
                }
                again_until = i;
                try {
                    tx->commit();
                } catch (const Error&) {
                    throw Lost{};
                }
                committed = true;
            } catch (const Lost&) {
            }
            if (committed) held.release();
            // else: what the steps held is forgotten with `held`; they run again below.
        }
        if (committed) {
            if (settled) settled();
            if (stopped) return false;
            batch = std::min(batch * 2, limits.max_steps);
            continue;
        }
        for (size_t j = first; j < again_until; ++j)
            if (!alone(j)) return false;
        i = again_until;
        batch = 1;
    }
    return true;
}

}  // namespace tark::db

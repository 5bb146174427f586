#include "platform/db/steps.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/held_output.h"
#include "platform/thread_policy.h"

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
        return guarded([&] { return tx_.query(sql, params); });
    }
    int64_t exec(std::string_view sql, const Params& params) override {
        return guarded([&] { return tx_.exec(sql, params); });
    }

private:
    template <class Run>
    std::invoke_result_t<Run> guarded(Run run) {
        if (tx_.failed()) throw Lost{};
        try {
            return run();
        } catch (const Error&) {
            throw Lost{};
        }
    }
    Tx& tx_;
};

// Bulk work gives way to waiting interactive work between two transactions, for as long as the
// transaction before took at most (and a millisecond at least): however much interactive work
// comes, bulk work keeps half its pace.
class Turns {
public:
    explicit Turns(std::chrono::milliseconds longest) : longest_(longest), bulk_(current_lane() == Lane::Bulk) {}
    // Whether the transaction under way should end after its current step.
    bool someone_waits(const Pool& pool) const { return pool.writers_waiting() || (bulk_ && interactive_waiting()); }
    // Between two transactions, holding nothing.
    void between() {
        const auto now = std::chrono::steady_clock::now();
        if (bulk_ && started_) give_way(std::clamp<std::chrono::nanoseconds>(now - *started_, kLeast, longest_));
        started_ = std::chrono::steady_clock::now();
    }

private:
    static constexpr std::chrono::nanoseconds kLeast = std::chrono::milliseconds(1);
    const std::chrono::nanoseconds longest_;
    const bool bulk_;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace

bool run_steps(Pool& pool, size_t n, const Step& step, const std::function<void()>& settled, StepLimits limits) {
    Turns turns(limits.max_time);
    // One step by itself, each statement standing alone.
    auto alone = [&](size_t i) {
        turns.between();
        const bool go = step(i, pool);
        if (settled) settled();
        return go;
    };
    if (pool.dialect().kind() != Kind::Sqlite) {
        for (size_t i = 0; i < n; ++i)
            if (!alone(i)) return false;
        return true;
    }
    // The steps a statement failed in, still to run by themselves, the next one last.
    std::vector<size_t> failed_in;
    size_t i = 0;
    while (i < n) {
        if (!failed_in.empty() && failed_in.back() == i) {
            failed_in.pop_back();
            if (!alone(i++)) return false;
            continue;
        }
        const size_t until = failed_in.empty() ? n : failed_in.back();
        const size_t first = i;
        enum { Committed, LostInStep, LostAtCommit, NoTransaction } end = Committed;
        bool stopped = false;
        turns.between();
        {
            HeldOutput held;
            try {
                std::optional<Tx> tx;
                try {
                    tx.emplace(pool.begin());
                } catch (const Error&) {
                    end = NoTransaction;
                    throw Lost{};
                }
                InTransaction db(*tx);
                const auto start = std::chrono::steady_clock::now();
                end = LostInStep;
                while (i < until) {
                    const bool go = step(i, db);
                    if (tx->failed()) throw Lost{};  // a fetch failed inside the step
                    ++i;
                    if (!go) {
                        stopped = true;
                        break;
                    }
                    if (i - first >= limits.max_steps || turns.someone_waits(pool) ||
                        std::chrono::steady_clock::now() - start >= limits.max_time)
                        break;
                }
                end = LostAtCommit;
                try {
                    tx->commit();
                } catch (const Error&) {
                    throw Lost{};
                }
                end = Committed;
            } catch (const Lost&) {}
            if (end == Committed) held.release();
            // Otherwise what the steps held is forgotten with `held`: they run again.
        }
        switch (end) {
            case Committed:
                if (settled) settled();
                if (stopped) return false;
                break;
            case LostInStep:
                // The steps before the failing one run again in a transaction, and the failing one by
                // itself after them, where its rule meets the failure as it would without transactions.
                failed_in.push_back(i);
                i = first;
                break;
            case LostAtCommit:
                // Which statement the commit could not keep is unknown: each runs again by itself.
                for (size_t j = first; j < i; ++j)
                    if (!alone(j)) return false;
                break;
            case NoTransaction:
                if (!alone(i++)) return false;
                break;
        }
    }
    return true;
}

}  // namespace tark::db

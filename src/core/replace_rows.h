#pragma once
// Rows replaced as one transaction: deletes whose outcome is not looked at, then the inserts that
// take the deleted rows' place, committed together or not at all (the inspection basis import, a
// template save, a report submission).
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/db/db.h"

namespace tark::core {

// Runs `del(tx, i)` for i in [0, deletes), each failure let pass, then `insert(tx)`, in one
// transaction of `pool`, and commits it. A failed delete may have ended the transaction with it (a
// trigger's RAISE(ROLLBACK), a full disk, an I/O error), and an insert sent after it would run by
// itself outside: so after a failed delete the transaction is rolled back and run again from its
// start without that delete. The deletes that go through and the inserts stay one transaction, and
// the rows kept are the same whichever way the engine met the failure. Each delete is left out at
// most once, so it runs at most deletes + 1 times. Throws the db::Error of an insert, of the commit
// (all of it is then undone) or of beginning the transaction. The statements' console lines are
// the caller's to print, once.
inline void replace_rows(db::Pool& pool, size_t deletes, const std::function<void(db::Tx&, size_t)>& del,
                         const std::function<void(db::Tx&)>& insert) {
    std::vector<bool> left_out(deletes, false);
    for (;;) {
        auto tx = pool.begin();
        bool failed = false;
        for (size_t i = 0; i < deletes && !failed; ++i) {
            if (left_out[i]) continue;
            try {
                del(tx, i);
            } catch (const db::Error&) {
                // Its outcome is not looked at; the inserts decide.
                left_out[i] = true;
                failed = true;
            }
        }
        if (failed) continue;  // the transaction rolls back as it goes out of scope
        insert(tx);
        tx.commit();
        return;
    }
}

}  // namespace tark::core

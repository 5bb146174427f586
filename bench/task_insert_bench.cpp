// task_insert_bench DB_FILE [N]: N bare inserts of task rows into [plan] of an SQLite file through
// the same database layer the server uses (pool, bound parameters, one statement each), with a
// record of the size an import writes. Prints "bare_inserts_ms <ms>". bench/task_import.sh sets
// this beside the import of N tasks in one request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/db/db.h"
#include "tasks/task_rules.h"
#include "tasks/tark.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: task_insert_bench DB_FILE [N]\n");
        return 2;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000;
    using namespace tark;
    try {
        db::Pool pool(db::connection_string("SQLite3", "", "", "", argv[1]), db::Kind::Sqlite);
        SystemClock clock;
        tasks::tark rec;
        rec.task_id = "T-bench";
        rec.product_id = "P1";
        rec.product_name = "产品1";
        rec.total_num = "5";
        rec.demand_date = "2030/01/01";
        rec.rdm_id = "1234";
        rec.conveyer = "交付人";
        rec.department_name = "生产";
        rec.plan_state = "待分解";
        tasks::task_transfer_update_time(clock, 0, 1, rec);
        const std::string data = tasks::encode_tark(rec);
        const char* sql =
            "insert into [plan] ([time],[month],[data],[start_department_id],[stay_department_id],[scan_flag],"
            "[del_flag],[p_id],[p_name],[group_leader],[p_state],[group_name],[task_id],[conveyer],[rmd_id]) "
            "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        pool.query("select 1").next();  // connect before timing
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            const auto now = clock.now();
            pool.exec(sql, {tasks::time_text(now), tasks::month_number(now), data, int64_t{1}, int64_t{1},
                            int64_t{1}, int32_t{0}, rec.product_id, rec.product_name, std::string(), rec.plan_state,
                            std::string(), rec.task_id, rec.conveyer, rec.rdm_id});
        }
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("bare_inserts_ms %.1f\n", ms);
    } catch (const db::Error& e) {
        std::fprintf(stderr, "task_insert_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

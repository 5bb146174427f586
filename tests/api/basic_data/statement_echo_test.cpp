// Which statements each basic-data route prints on the console and which it runs silently, route
// by route over HTTP against the in-process server: what is printed is read off standard output,
// what is run off the pool's statement observer, and both are compared with one table.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "basic_data/products.h"
#include "platform/db/where.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/json_view.h"
#include "support/multipart.h"
#include "support/statements.h"
#include "support/test_app.h"

using namespace tark;
using namespace tark::test;

namespace {

using db::Echo;

// The cache loop's full load: every plan_file row in ID order, with no filing_user column.
constexpr const char* kCacheLoad =
    "select [ID],[p_id],[p_name],[plan_name],[process_file],[filing_time],[project_file],[p_filing_time],"
    "[op_time] from [plan_file] order by ID asc";
// The cache loop's reload: only rows whose op_time is later than the watermark bound to ?.
constexpr const char* kCacheReload =
    "select [ID],[p_id],[p_name],[plan_name],[process_file],[filing_time],[project_file],[p_filing_time],"
    "[op_time] from [plan_file] where [op_time] > ? order by ID asc";

// One statement of a route: its text, whether the console shows it, how often the route runs it,
// and the text the console puts in front of it.
struct Stmt {
    std::string text;
    Echo echo;
    // A shown statement must be printed exactly this many times, a silent one never.
    size_t runs = 1;
    // When empty, the statement is printed bare; otherwise the console line is this label followed
    // by the text.
    std::string label = {};
};

// The server with its administrator logged in, once the cache loop's full load has run (so that
// only the routes' statements, and the reloads their uploads cause, are seen afterwards).
struct BasicDataStatementEcho : ::testing::Test {
    // What the server sends while a route is watched (from before the server starts until its
    // cache loop has loaded).
    std::optional<StatementWatch> watch{std::in_place};
    // Declared after watch, so the watch exists before the server starts and sees its full load.
    TestApp app;
    // Members initialise in declaration order, so the administrator logs in only after the server
    // is up.
    Caller boss = admin(app);

    BasicDataStatementEcho() {
        // Waits for the full load, then drops the watch so each later watch starts empty and the
        // load never counts against a route.
        EXPECT_TRUE(eventually([&] { return ran(watch->seen(), kCacheLoad); }));
        watch.reset();
    }

    // Exact text match over everything seen so far.
    static bool ran(const std::vector<SeenStatement>& seen, const std::string& text) {
        for (const auto& s : seen)
            if (s.sql == text) return true;
        return false;
    }
    // Every route is called as the administrator.
    JV call(const std::string& route, const std::string& rest) {
        return J(app.post("/ptark/" + route, boss.body(rest)).body);
    }
    // Always sends the same two-byte file f.bin, plus the given form fields.
    std::string upload(const std::string& route, const std::vector<std::pair<std::string, std::string>>& fields) {
        return http_request(app.port(), "POST", "/ptark/" + route, form_body(fields, std::make_pair("f.bin", "01")),
                            {kFormContentType})
            .body;
    }
    // Writes through app.db() directly, before the test loop starts its watch, so setup never
    // shows among a route's statements. The highest ID is taken as the inserted row's.
    int64_t add_row(const std::string& insert, const db::Params& values, const std::string& table) {
        app.db().exec(insert, values);
        auto r = app.db().query("select max([ID]) from " + table);
        r.next();
        return r.i64(0);
    }
    int64_t add_product(const std::string& p_id) {
        return add_row("insert into [sap] ([p_id],[p_name],[data]) values (?,?,?)", {p_id, "名", std::string()},
                       "[sap]");
    }
    int64_t add_program_row(const std::string& p_id, const std::string& plan) {
        return add_row("insert into [plan_file] ([p_id],[p_name],[plan_name]) values (?,?,?)", {p_id, "名", plan},
                       "[plan_file]");
    }
    int64_t add_sensor_row(const std::string& p_id, const std::string& serial) {
        return add_row("insert into [ds_file] ([p_id],[p_name],[serial_num]) values (?,?,?)", {p_id, "名", serial},
                       "[ds_file]");
    }
    // The paging statement the dialect builds for page 1 of 10 with no filter, so the expected
    // text follows the database in use; the bound params are discarded.
    std::string page(const char* cols, const char* table, bool ascending) {
        db::Params params;
        return app.db().dialect().page(cols, table, "", {}, 1, 10, ascending, params);
    }
};

// Each distinct statement of `seen` once, in the order of its first run, with the times it ran.
std::vector<std::pair<std::string, size_t>> runs_of(const std::vector<SeenStatement>& seen) {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& s : seen) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == s.sql; });
        if (it == out.end())
            out.emplace_back(s.sql, 1);
        else
            ++it->second;
    }
    return out;
}

// Counts whole lines only: "x\ny\nx" holds the line "x" twice, while "xx" does not count.
size_t lines_equal(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
}

// The statements `want` lists ran, in that order and that often, and the console showed each shown
// one as often as it ran and no silent one at all.
void expect_echoes(const char* what, const std::vector<Stmt>& want, const std::vector<SeenStatement>& seen,
                   const std::string& console) {
    std::vector<std::pair<std::string, size_t>> expected;
    for (const auto& s : want) expected.emplace_back(s.text, s.runs);
    // Order and counts are checked together, so an extra, missing or reordered statement fails.
    EXPECT_EQ(runs_of(seen), expected) << what;
    for (const auto& s : want) {
        // Matches the exact console line, label included.
        const size_t printed = lines_equal(console, s.label + s.text);
        EXPECT_EQ(printed, s.echo == Echo::Shown ? s.runs : 0) << what << ": " << s.text << "\n" << console;
        // A labelled statement must not also appear bare.
        if (!s.label.empty()) {
            EXPECT_EQ(lines_equal(console, s.text), 0u) << what << ": " << s.text;
        }
    }
}

struct Row {
    const char* what;
    // Rows the route needs, written before anything is watched; answers the ids the call uses.
    std::function<std::vector<int64_t>(BasicDataStatementEcho&)> setup;
    // The route call, given the ids that setup returned.
    std::function<void(BasicDataStatementEcho&, const std::vector<int64_t>&)> act;
    // The expected statements in run order; they are built from the fixture because some texts
    // come from its dialect.
    std::function<std::vector<Stmt>(BasicDataStatementEcho&)> stmts;
};

// For routes that need no rows.
std::vector<int64_t> nothing(BasicDataStatementEcho&) { return {}; }

// For example, {3, 4} gives [{"id":3},{"id":4}].
std::string ids_of(const std::vector<int64_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) out += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(ids[i]) + "}";
    return out + "]";
}

// The upload `route` for the row ids[0] with `field` as its second form value, then the reload of
// the cache loop that its signal causes.
void upload_and_reload(BasicDataStatementEcho& f, const char* route, const char* field,
                       const std::vector<int64_t>& ids) {
    EXPECT_EQ(f.upload(route, {{"id", std::to_string(ids[0])}, {field, "张三"}}), "{\"ret\":0}\n") << route;
    // The reload runs on the cache loop, so this waits until the watch has seen it; otherwise it
    // could fall outside the watched window.
    EXPECT_TRUE(eventually([&] { return BasicDataStatementEcho::ran(f.watch->seen(), kCacheReload); })) << route;
}

// All rows share one server and database, so rows written for earlier entries stay in the tables.
TEST_F(BasicDataStatementEcho, EachRoutePrintsTheStatementsItsRuleShowsAndRunsTheRestSilently) {
    const std::string lookup_sap(basic_data::kProductIdText);
    const std::string insert_sap(basic_data::kInsertProductText);
    const std::string update_sap(basic_data::kUpdateProductText);
    const std::string lookup_pf = "select [ID] from [plan_file] where [p_id]=? and [plan_name]=?";
    const std::string lookup_ds = "select [ID] from [ds_file] where [p_id]=? and [serial_num]=?";
    // An existing product and one that no earlier row has made.
    const auto plans = [](const char* fresh) {
        return std::string(R"({"p_id":"E-1","p_name":"旧","process":[]},{"p_id":")") + fresh +
               R"(","p_name":"新","process":[]})";
    };
    // Each object fits both import routes. E-1 matches a row from program_rows or sensor_rows and
    // is updated; N-1 is new and inserted. So each route looks up twice, then updates once and
    // inserts once.
    const std::string pair = R"({"p_id":"E-1","p_name":"旧","plan_name":"车","serial_num":"S1"},)"
                             R"({"p_id":"N-1","p_name":"新","plan_name":"铣","serial_num":"S2"})";
    // What a route does to the rows it is handed is the other tests' business: here only what it
    // sends and what it shows.
    const auto existing_product = [](BasicDataStatementEcho& f) { return std::vector<int64_t>{f.add_product("E-1")}; };
    const auto two_products = [](BasicDataStatementEcho& f) {
        return std::vector<int64_t>{f.add_product("D-1"), f.add_product("D-2")};
    };
    // The first id is the row the upload entries send.
    const auto program_rows = [](BasicDataStatementEcho& f) {
        return std::vector<int64_t>{f.add_program_row("E-1", "车"), f.add_program_row("D-2", "铣")};
    };
    const auto sensor_rows = [](BasicDataStatementEcho& f) {
        return std::vector<int64_t>{f.add_sensor_row("E-1", "S1"), f.add_sensor_row("D-2", "S9")};
    };
    const Row rows[] = {
        {"get_p", nothing, [](BasicDataStatementEcho& f, auto&) { f.call("get_p", "\"index\":1,\"count\":10"); },
         [](BasicDataStatementEcho& f) -> std::vector<Stmt> {
             // get_p prints both its count and its page.
             return {{"select count(ID) from [sap]", Echo::Shown},
                     {f.page("[ID],[p_id],[p_name],[data]", "[sap]", true), Echo::Shown}};
         }},
        {"post_p adding a product", nothing,
         [](BasicDataStatementEcho& f, auto&) {
             f.call("post_p", "\"oper_type\":1,\"p_id\":\"N-1\",\"p_name\":\"新\"");
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // The lookup runs silently and the insert is printed.
             return {{lookup_sap, Echo::Silent}, {insert_sap, Echo::Shown}};
         }},
        {"post_p adding a number that is taken", existing_product,
         [](BasicDataStatementEcho& f, auto&) {
             f.call("post_p", "\"oper_type\":1,\"p_id\":\"E-1\",\"p_name\":\"新\"");
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // The number is taken, so only the lookup runs and nothing is printed.
             return {{lookup_sap, Echo::Silent}};
         }},
        {"post_p updating a product", existing_product,
         [](BasicDataStatementEcho& f, auto& ids) {
             f.call("post_p", "\"oper_type\":2,\"id\":" + std::to_string(ids[0]) + ",\"p_id\":\"E-1\"");
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{update_sap, Echo::Shown}};
         }},
        {"del_p", two_products, [](BasicDataStatementEcho& f, auto& ids) { f.call("del_p", "\"ids\":" + ids_of(ids)); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // One printed delete per id, so two runs for two ids.
             return {{"delete from [sap] where [ID]=?", Echo::Shown, 2}};
         }},
        {"get_p_id_options", nothing,
         [](BasicDataStatementEcho& f, auto&) { f.call("get_p_id_options", "\"p_like_id\":\"\""); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"select [p_id] from [sap] order by ID desc", Echo::Shown}};
         }},
        {"get_p_process_options", existing_product,
         [](BasicDataStatementEcho& f, auto&) { f.call("get_p_process_options", "\"p_id\":\"E-1\""); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"select [data] from [sap] where [p_id]=?", Echo::Shown}};
         }},
        {"get_p_info, as the task handlers call it", existing_product,
         [](BasicDataStatementEcho& f, auto&) {
             // Called in-process rather than over HTTP; E-1 exists, so found is true.
             EXPECT_TRUE(basic_data::get_p_info(f.app.app().context(), "E-1").found);
         },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"select [p_name] from [sap] where [p_id]=?", Echo::Shown}};
         }},
        {"import_plan_t of an existing and a new product", existing_product,
         [&](BasicDataStatementEcho& f, auto&) {
             EXPECT_EQ(f.call("import_plan_t", "\"data\":[" + plans("N-2") + "]")["r"].num(), 0);
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // Both lookups are printed, one per product; the update of E-1 and the insert of N-2
             // stay silent.
             return {{lookup_sap, Echo::Shown, 2}, {update_sap, Echo::Silent}, {insert_sap, Echo::Silent}};
         }},
        {"import_p of an existing and a new product", existing_product,
         [&](BasicDataStatementEcho& f, auto&) {
             EXPECT_EQ(f.call("import_p", "\"data\":[" + plans("N-3") + "]")["r"].num(), 0);
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{lookup_sap, Echo::Shown, 2},
                     {"update [sap] set [p_id]=?,[p_name]=? where [ID]=?", Echo::Silent},
                     {"insert into [sap] ([p_id],[p_name]) values (?,?)", Echo::Silent}};
         }},
        {"export_sap", nothing, [](BasicDataStatementEcho& f, auto&) { f.call("export_sap", "\"p_id\":\"\""); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"select [ID],[p_id],[p_name],[data] from [sap] order by ID asc", Echo::Shown}};
         }},
        {"import_pf of an existing and a new row", program_rows,
         [&](BasicDataStatementEcho& f, auto&) {
             EXPECT_EQ(f.call("import_pf", "\"data\":[" + pair + "]")["r"].num(), 0);
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{lookup_pf, Echo::Shown, 2},
                     {"update [plan_file] set [p_id]=?,[p_name]=?,[plan_name]=? where [ID]=?", Echo::Silent},
                     {"insert into [plan_file] ([p_id],[p_name],[plan_name]) values (?,?,?)", Echo::Silent}};
         }},
        {"get_pf", nothing, [](BasicDataStatementEcho& f, auto&) { f.call("get_pf", "\"index\":1,\"count\":10"); },
         [](BasicDataStatementEcho& f) -> std::vector<Stmt> {
             // Unlike get_p, the count is silent, and the page is printed newest first with a
             // label in front.
             return {{"select count(ID) from [plan_file]", Echo::Silent},
                     {f.page("[ID],[p_id],[p_name],[plan_name],[process_file],[filing_user],[filing_time],"
                             "[project_file],[p_filing_time]",
                             "[plan_file]", false),
                      Echo::Shown, 1, "最终的sql======="}};
         }},
        {"del_pf", program_rows,
         [](BasicDataStatementEcho& f, auto& ids) { f.call("del_pf", "\"ids\":" + ids_of(ids)); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"delete from [plan_file] where [ID]=?", Echo::Shown, 2}};
         }},
        {"get_ds", nothing, [](BasicDataStatementEcho& f, auto&) { f.call("get_ds", "\"p_id\":\"\""); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // Written to the log file instead.
             return {
                 {"SELECT [ID],[p_id],[p_name],[serial_num],[file],[archive_user],[archive_time] FROM [ds_file] "
                  "order by [ID] desc",
                  Echo::Silent}};
         }},
        {"import_ds_file of an existing and a new row", sensor_rows,
         [&](BasicDataStatementEcho& f, auto&) {
             EXPECT_EQ(f.call("import_ds_file", "\"data\":[" + pair + "]")["r"].num(), 0);
         },
         [&](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{lookup_ds, Echo::Shown, 2},
                     {"update [ds_file] set [p_id]=?,[p_name]=?,[serial_num]=?,[op_time]=? where [ID]=?", Echo::Silent},
                     {"insert into [ds_file] ([p_id],[p_name],[serial_num],[op_time]) values (?,?,?,?)", Echo::Silent}};
         }},
        {"del_ds", sensor_rows,
         [](BasicDataStatementEcho& f, auto& ids) { f.call("del_ds", "\"ids\":" + ids_of(ids)); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"delete from [ds_file] where [ID]=?", Echo::Shown, 2}};
         }},
        // The uploads: the route's update, then the cache loop's reload that its signal causes.
        {"upload", program_rows,
         [](BasicDataStatementEcho& f, auto& ids) { upload_and_reload(f, "upload", "filing_user", ids); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // The upload's own update is silent; the reload its signal causes is printed.
             return {
                 {"update [plan_file] set [process_file]=?,[filing_user]=?,[filing_time]=?,[op_time]=? where [ID]=?",
                  Echo::Silent},
                 {kCacheReload, Echo::Shown}};
         }},
        {"upload_pf", program_rows,
         [](BasicDataStatementEcho& f, auto& ids) { upload_and_reload(f, "upload_pf", "x", ids); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             // upload_pf and upload_ds_file print their updates, unlike upload.
             return {
                 {"update [plan_file] set [project_file]=?,[p_filing_time]=?,[op_time]=? where [ID]=?", Echo::Shown},
                 {kCacheReload, Echo::Shown}};
         }},
        {"upload_ds_file", sensor_rows,
         [](BasicDataStatementEcho& f, auto& ids) { upload_and_reload(f, "upload_ds_file", "archive_user", ids); },
         [](BasicDataStatementEcho&) -> std::vector<Stmt> {
             return {{"update [ds_file] set [file]=?,[archive_user]=?,[archive_time]=?,[op_time]=? where [ID]=?",
                      Echo::Shown},
                     {kCacheReload, Echo::Shown}};
         }},
    };
    for (const Row& row : rows) {
        // Rows and expected texts are made before the capture and the watch start, so their
        // statements stay out of what is compared.
        const std::vector<int64_t> ids = row.setup(*this);
        const std::vector<Stmt> want = row.stmts(*this);
        // Standard output is captured only around the route call.
        testing::internal::CaptureStdout();
        watch.emplace();
        row.act(*this, ids);
        // seen is copied before the watch is dropped, and both happen before the next entry's
        // setup runs.
        const std::vector<SeenStatement> seen = watch->seen();
        watch.reset();
        expect_echoes(row.what, want, seen, testing::internal::GetCapturedStdout());
    }
}

TEST(BasicDataStatementEchoAtStart, TheCacheLoopPrintsItsFullLoad) {
    // Started before the TestApp, so the full load at startup is observed.
    StatementWatch watch;
    testing::internal::CaptureStdout();
    std::string console;
    {
        TestApp app;
        EXPECT_TRUE(eventually([&] { return BasicDataStatementEcho::ran(watch.seen(), kCacheLoad); }));
        // Read while the app is still alive, right after the load was seen.
        console = testing::internal::GetCapturedStdout();
    }
    std::vector<SeenStatement> loads;
    // Only the full loads are kept; expect_echoes then requires exactly one, printed once.
    for (const auto& s : watch.seen())
        if (s.sql == kCacheLoad) loads.push_back(s);
    expect_echoes("sync_file_cache", {{kCacheLoad, Echo::Shown}}, loads, console);
}

}  // namespace

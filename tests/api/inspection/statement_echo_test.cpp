// The statements of quality inspection, route by route (and the PDF loop's and the history writers'
// besides): which ones a request prints on the console before running them, and which ones it runs
// without a word. One table; each row drives its route over HTTP against the in-process server,
// reads what the console shows and what the pool sends, and compares both with the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "inspection/inspection_state.h"
#include "inspection/report_pdf.h"
#include "inspection/templates.h"
#include "support/accounts.h"
#include "support/statements.h"

using namespace tark;
using namespace tark::test;

namespace {

// The console lines that are statements (the begin and end lines, a reply and other diagnostics
// left out), in the order printed.
std::vector<std::string> statement_lines(const std::string& console) {
    // A line counts as a statement only if it starts with one of the four lowercase verbs and a
    // space. rfind with position 0 tests just the start of the line.
    std::vector<std::string> out;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        for (const char* verb : {"select ", "insert ", "update ", "delete "})
            if (line.rfind(verb, 0) == 0) out.push_back(line);
    return out;
}

// One app, one admin and one member are shared by every row of the table, so rows run in table
// order and later rows see the data earlier rows left behind.
struct InspectionStatementEcho : ::testing::Test {
    TestApp app;
    Caller boss = admin(app);
    Caller worker = member(app, "worker");

    // The background loops are held, so that the only statements are those of the request itself;
    // the rows for the loops run their one pass by hand.
    InspectionStatementEcho() { app.app().context().inspection->stop(); }

    // The ASSERT ends only this helper on a non-200 reply. The row still goes on to compare what
    // was printed.
    void post(const std::string& route, const Caller& who, const std::string& rest) {
        const HttpReply reply = app.post("/ptark/" + route, who.body(rest));
        ASSERT_EQ(reply.status, 200) << route;
    }
};

// Request bodies reused by several rows, so that setup and run post the same product.
const char* const kTemplate = R"("p_name":"阀门","data":[{"inspection_items_cn":"外观","result_contain":[]}])";
const char* const kBasis = R"("data":{"p_name_cn":"阀门","p_name_en":"valve"})";
const char* const kReport = R"("data":{"p_name_cn":"阀门","serial_sets":"S1,S2","inspection_node":"入库"})";

TEST_F(InspectionStatementEcho, EachRoutePrintsTheStatementsItsRuleShowsAndRunsTheRestSilently) {
    enum Who { Admin, Member };
    struct Row {
        const char* what;
        std::function<void(InspectionStatementEcho&)> setup;  // before the watch starts
        std::function<void(InspectionStatementEcho&)> run;    // the request (or the loop's pass)
        std::vector<std::string> shown;                       // printed, in this order, each once
        std::vector<std::string> silent;                      // run, and never printed
    };
    // Captures by value because the returned lambda runs after route() has returned.
    auto route = [](std::string name, Who who, std::string rest) {
        return [=](InspectionStatementEcho& t) { t.post(name, who == Admin ? t.boss : t.worker, rest); };
    };
    auto nothing = [](InspectionStatementEcho&) {};
    const std::string ibase_cols = "[ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]";
    const std::string report_insert =
        "insert into [inspection_report] ([time],[p_name],[inspection_node],[serial],[fin_result],"
        "[non_conformity_treatment],[inspector],[auditor],[data]) values (?,?,?,?,?,?,?,?,?)";
    const std::string template_read = "select [data] from [inspection_template] where [p_name]=?";

    // Rows whose setup is not nothing prepare state before the watch starts, so a route can be
    // seen taking its update path instead of its insert path.
    const Row rows[] = {
        // Names and basis.
        {"postimn, a new name",
         nothing,
         route("postimn", Admin, R"("data":{"imn_cn":"外观","imn_en":"look"})"),
         {"select [ID] from [imn] where [imn_cn]=?", "insert into [imn] ([imn_cn],[imn_en]) values (?,?)"},
         {}},
        {"postimn, a known name",
         route("postimn", Admin, R"("data":{"imn_cn":"外观"})"),
         route("postimn", Admin, R"("data":{"id":1,"imn_cn":"外观","imn_en":"look"})"),
         {"select [ID] from [imn] where [imn_cn]=?", "update [imn] set [imn_cn]=?,[imn_en]=? where [ID]=?"},
         {}},
        {"postimn, refused", nothing, route("postimn", Member, R"("data":{"imn_cn":"外观"})"), {}, {}},
        {"get_imn",
         nothing,
         route("get_imn", Admin, R"("index":1,"count":10)"),
         {"select count(ID) from [imn]", "select [ID],[imn_cn],[imn_en] from [imn] order by ID asc limit ? offset ?"},
         {}},
        {"del_imn, printed once for all rows",
         nothing,
         route("del_imn", Admin, R"("ids":[{"id":1},{"id":2}])"),
         {"delete from [imn] where [ID]=?"},
         {}},
        {"postibase, a new row",
         nothing,
         route("postibase", Admin, kBasis),
         {"select [ID] from [ibase] where [p_name_cn]=?",
          "insert into [ibase] ([p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]) "
          "values (?,?,?,?,?,?)"},
         {}},
        {"postibase, a known row",
         route("postibase", Admin, kBasis),
         route("postibase", Admin, kBasis),
         {"select [ID] from [ibase] where [p_name_cn]=?",
          "update [ibase] set [p_name_cn]=?,[p_name_en]=?,[p_ibase_cn]=?,[p_ibase_en]=?,[p_categories]=?,[p_sub]=? "
          "where [ID]=?"},
         {}},
        {"import_ibase, printed once for all rows",
         nothing,
         route("import_ibase", Admin, R"("data":[{"p_name_cn":"阀门"},{"p_name_cn":"泵"}])"),
         {"delete from [ibase] where [p_name_cn]=?",
          "insert into [ibase] ([p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en],[p_categories],[p_sub]) "
          "values (?,?,?,?,?,?)"},
         {}},
        {"get_ibase",
         nothing,
         route("get_ibase", Admin, R"("index":1,"count":10)"),
         {"select count(ID) from [ibase]", "select " + ibase_cols + " from [ibase] order by ID desc limit ? offset ?"},
         {}},
        {"export_ibase",
         nothing,
         route("export_ibase", Admin, ""),
         {"select " + ibase_cols + " from [ibase] order by ID desc"},
         {}},
        {"export_ibase, filtered",
         nothing,
         route("export_ibase", Admin, R"("p_name":"阀")"),
         {"select " + ibase_cols + R"( from [ibase] where [p_name_cn] like ? escape '\' order by ID desc)"},
         {}},
        {"del_ibase",
         nothing,
         route("del_ibase", Admin, R"("ids":[{"id":1}])"),
         {"delete from [ibase] where [ID]=?"},
         {}},
        {"get_p_name_options",
         nothing,
         route("get_p_name_options", Member, ""),
         {"select [p_name_cn] from [ibase] order by ID desc"},
         {}},

        // Templates and the change histories.
        {"post_inspection",
         nothing,
         route("post_inspection", Admin, kTemplate),
         {"delete from [inspection_template] where [p_name]=?",
          "insert into [inspection_template] ([p_name],[data]) values (?,?)"},
         {}},
        {"get_inspection",
         nothing,
         route("get_inspection", Admin, R"("index":1,"count":10)"),
         {"select count(ID) from [inspection_template]",
          "select [ID],[p_name],[data] from [inspection_template] order by ID desc limit ? offset ?"},
         {}},
        {"del_inspection",
         nothing,
         route("del_inspection", Admin, R"("ids":[{"id":1}])"),
         {"delete from [inspection_template] where [ID]=?"},
         {}},
        {"export_inspection", nothing, route("export_inspection", Admin, R"("p_name":"阀门")"), {template_read}, {}},
        {"get_ibase_op_history",
         nothing,
         route("get_ibase_op_history", Admin, ""),
         {"select [username],[p_name],[context],[op_time] from [ibase_op_history] order by ID desc"},
         {}},
        {"get_inspection_op_history, one product",
         nothing,
         route("get_inspection_op_history", Admin, R"("p_name":"阀门")"),
         {"select [username],[p_name],[context],[op_time] from [inspection_op_history] where [p_name]=? order by ID "
          "desc"},
         {}},
        {"the basis history writer",
         nothing,
         [](InspectionStatementEcho& t) { inspection::do_ibase_op_history(t.app.app().context(), {}); },
         {},
         {"insert into [ibase_op_history] ([username],[p_name],[context],[op_time]) values (?,?,?,?)"}},
        {"the template history writer",
         nothing,
         [](InspectionStatementEcho& t) { inspection::do_inspection_op_history(t.app.app().context(), {}); },
         {},
         {"insert into [inspection_op_history] ([username],[p_name],[context],[op_time]) values (?,?,?,?)"}},

        // Reports and ledgers.
        {"get_report_multi_template, no template",
         nothing,
         route("get_report_multi_template", Member, R"("p_name":"阀门")"),
         {template_read},
         {}},
        {"get_report_multi_template, with a template",
         route("post_inspection", Admin, kTemplate),
         route("get_report_multi_template", Member, R"("p_name":"阀门")"),
         {template_read,
          "select [ID],[p_name_cn],[p_name_en],[p_ibase_cn],[p_ibase_en] from [ibase] where [p_name_cn]=?"},
         {}},
        {"post_report, printed once for all units",
         nothing,
         route("post_report", Member, kReport),
         {"delete from [inspection_report] where [p_name]=? and [serial]=?", report_insert},
         {}},
        {"post_report_s",
         nothing,
         route("post_report_s", Member, kReport),
         {"delete from [inspection_report] where [p_name]=? and [serial]=?", report_insert},
         {}},
        {"get_ledger",
         nothing,
         route("get_ledger", Member, R"("index":1,"count":10)"),
         {"select coalesce(sum([n]),0) from [inspection_report_count]",
          "select [ID],[time],[p_name],[inspection_node],[serial],[fin_result],[non_conformity_treatment],"
          "[inspector],[auditor],[file],[data],[file_en] from [inspection_report] order by ID desc limit ? offset ?"},
         {}},
        {"del_ledger",
         nothing,
         route("del_ledger", Member, R"("ids":[{"id":1},{"id":2}])"),
         {"delete from [inspection_report] where [ID]=?"},
         {}},
        {"the PDF loop's file names",
         nothing,
         [](InspectionStatementEcho& t) {
             // An empty report still runs both updates, file first and then file_en. This row
             // needs only the statements, not any matching row.
             inspection::update_report_file(t.app.app().context(), inspection::report_multi_template{}, "a.pdf",
                                            "b.pdf");
         },
         {"update [inspection_report] set [file]=? where [p_name]=? and [serial]=?",
          "update [inspection_report] set [file_en]=? where [p_name]=? and [serial]=?"},
         {}},
    };

    for (const Row& row : rows) {
        // Setup runs before the watch and outside the capture, so its statements count toward
        // neither list.
        row.setup(*this);
        std::vector<SeenStatement> seen;
        std::string console;
        {
            // The watch lives only in this block, so it records just the run and stops before the
            // comparisons.
            StatementWatch watch;
            testing::internal::CaptureStdout();
            row.run(*this);
            console = testing::internal::GetCapturedStdout();
            seen = watch.seen();
        }
        // The printed statements must match shown exactly, in order and count. A route that
        // deletes two ids therefore has to print its statement only once.
        EXPECT_EQ(statement_lines(console), row.shown) << row.what << "\n" << console;
        std::set<std::string> ran;
        // Collected as a set, so a statement run several times counts once.
        for (const auto& s : seen) ran.insert(s.sql);
        std::set<std::string> expected(row.shown.begin(), row.shown.end());
        expected.insert(row.silent.begin(), row.silent.end());
        // The statements run must be exactly shown plus silent. Any other statement, printed or
        // not, fails the row.
        EXPECT_EQ(ran, expected) << row.what;
        // A silent statement must not appear anywhere in the console, not even inside another
        // line.
        for (const auto& s : row.silent)
            EXPECT_EQ(console.find(s), std::string::npos) << row.what << ": " << s << " printed";
    }
}

}  // namespace

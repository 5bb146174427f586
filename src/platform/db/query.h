#pragma once
// A statement as the code declares it: its text, the name its log lines carry, and whether the
// console shows it just before it runs. Running a Query through db::Statements prints it when it
// is shown, so the echo a statement must have cannot be forgotten at one of its call sites.
//
//   constexpr db::Query kStayRead{"get_cur_did_from_task", "select [stay_department_id] from [plan] where [ID]=?"};
//   auto rows = ctx.db->query(kStayRead, {id});   // prints the text, then runs it
//
// The console shows the text with its placeholders, never the values bound to them. A statement
// whose text is built at run time (a filtered page, a list of ids) is a Query made on the spot.
#include <string_view>

namespace tark::db {

enum class Echo : bool { Silent, Shown };

struct Query {
    // The handler or loop that runs it, as its log lines name it ("task_transfer Query err:...").
    std::string_view name;
    std::string_view text;
    Echo echo = Echo::Shown;

    // The same statement run on behalf of another handler (a shared insert, say).
    constexpr Query as(std::string_view other) const { return {other, text, echo}; }
    constexpr bool shown() const { return echo == Echo::Shown; }
};

// Prints the statement's text on the console when it is shown (held, as every console line, while
// the calling thread runs a step of a bulk request).
void echo(const Query& q);

}  // namespace tark::db

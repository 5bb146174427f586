#pragma once
// The condition of a list or an export, built piece by piece, and the statements every list
// derives from it (the count; the page is Dialect::page).
#include <string>
#include <string_view>

#include "platform/db/db.h"

namespace tark::db {

// A condition: text with ? placeholders (without the word "where") and the values bound to them,
// in placeholder order.
struct Where {
    std::string sql;
    Params params;

    bool empty() const { return sql.empty(); }
    // Joins `cond` (with its values) to what is there with "and"; an empty `cond` adds nothing.
    void add(std::string_view cond, const Params& values = {});
    void add(const Where& other);
};

// The escape character of every "contains" pattern: one that neither T-SQL nor SQLite treats
// specially inside a string literal.
inline constexpr char kLikeEscape = '\\';

// The user's text as a LIKE pattern that matches it anywhere: "%" and "_" in it stay wildcards,
// as the user typed them. Only what SQL Server would read otherwise than SQLite is escaped: "["
// (the start of a character class there, a plain character in SQLite) and the escape character
// itself. Both databases read an escaped character as itself, so one pattern means the same on
// either.
std::string contains_pattern(std::string_view text);

// "<column> like ? escape '\'" bound to contains_pattern(text), joined to `w` when `text` is not
// empty. The one "contains" filter of every list, search and export.
void add_contains(Where& w, std::string_view column, std::string_view text);

// "select count(ID) from <table> where <w>", or without the where part for an empty condition;
// a table text that ends in a blank keeps that single blank before "where".
std::string count_statement(std::string_view table, const Where& w);

// The same number read from counts the schema keeps (`counts`: one row per value of the columns
// `w` tests, with the number of rows in [n]): "select coalesce(sum([n]),0) from <counts> where
// <w>", the counts read through their own index on SQL Server (an indexed view, "with
// (noexpand)"). `w` must test no column but the grouped ones.
std::string kept_count_statement(Kind kind, std::string_view counts, const Where& w);

}  // namespace tark::db

#pragma once
// A look at every statement text as it goes to the driver. Only test programs define the function
// (the T-SQL check collects what the server sends in SQL Server mode); in the server it stays
// undefined, so the weak reference is null and nothing is called.
#include <cstddef>

extern "C" void tark_db_observe_statement(int sqlserver, const char* sql, std::size_t len,
                                          std::size_t params) __attribute__((weak));

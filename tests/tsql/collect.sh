#!/usr/bin/env bash
# The T-SQL check. Runs the API suite in the SQL Server dialect, collects every statement text the
# server sends, and parses each, and db/sqlserver.sql, as T-SQL (check.js). No SQL Server is needed:
# a private unixODBC driver entry named "SQL Server" leads to the SQLite driver, so statements are
# sent (and seen) even where SQLite refuses them; the suite's own verdicts do not count here.
# Usage: collect.sh API_TESTS_BINARY SOURCE_DIR
set -euo pipefail
api_tests=$1
root=$2
here=$root/tests/tsql

command -v node >/dev/null || { echo "node is missing: run tests/tsql/setup.sh" >&2; exit 1; }
[ -d "$here/node_modules/node-sql-parser" ] || { echo "node-sql-parser is missing: run tests/tsql/setup.sh" >&2; exit 1; }

# The checks must refuse known-bad T-SQL before their silence on ours means anything.
node "$here/check.js" --self-test

driver=$(odbcinst -q -d -n SQLite3 2>/dev/null | sed -n 's/^Driver=//p' | head -1)
[ -n "$driver" ] || { echo "the SQLite3 ODBC driver is not registered: run scripts/setup.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/tark-tsql-XXXXXX)
trap 'rm -rf "$work"' EXIT
printf '[SQLite3]\nDriver=%s\n\n[SQL Server]\nDriver=%s\n' "$driver" "$driver" > "$work/odbcinst.ini"

# The same suite on the embedded default reaches statements that the SQL Server run does not, where
# a test stops at the first TOP that SQLite refuses; those without a dialect part (no LIMIT) are the
# very texts SQL Server would get, and are checked too (check.js).
shards=4
pids=()
for ((i = 0; i < shards; i++)); do
  for dialect in sqlserver sqlite; do
    driver_name="SQL Server"; [ $dialect = sqlite ] && driver_name=""
    ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini TARK_TEST_DRIVER=$driver_name \
    TARK_SQL_CAPTURE=$work/statements.$dialect.$i GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    TARK_SOURCE_DIR=$root timeout 900 "$api_tests" >"$work/run.$dialect.$i.log" 2>&1 &
    pids+=($!)
  done
done
# Failing tests are expected in the SQL Server run; a run cut short would leave statements unseen.
cut=0
for p in "${pids[@]}"; do
  rc=0; wait "$p" || rc=$?
  if [ $rc -ge 124 ]; then cut=1; fi
done
if [ $cut = 1 ]; then echo "a run of the API suite was cut short or crashed:" >&2; tail -5 "$work"/run.*.log >&2; exit 1; fi

cat "$work"/statements.* > "$work/statements" 2>/dev/null || true
grep -q '"dialect":"sqlserver"' "$work/statements" ||
  { echo "no SQL Server statement was captured; the runs said:" >&2; tail -20 "$work"/run.*.log >&2; exit 1; }
if [ -n "${TARK_TSQL_KEEP:-}" ]; then cp "$work/statements" "$TARK_TSQL_KEEP"; fi
node "$here/check.js" --schema "$root/db/sqlserver.sql" --statements "$work/statements"

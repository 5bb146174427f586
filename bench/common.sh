# Shared by the server benches: figures from wrk's output, medians, ratios against their goals,
# and the processors the server and the load generator are pinned to. Sourced, not run.

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rps() { awk '/Requests\/sec/ { print $2 }'; }
# The 99th percentile in milliseconds from wrk's --latency distribution.
p99_ms() { awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } print v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
now_ns() { date +%s%N; }
load_avg() { cut -d' ' -f1-3 /proc/loadavg; }

# Prints "<what>: <value> (goal <op> <goal>: met|NOT met)"; op is <= or >=.
goal() {
  local what=$1 value=$2 op=$3 want=$4 verdict
  verdict=$(awk -v v="$value" -v o="$op" -v g="$want" 'BEGIN { ok = (o == "<=") ? v <= g : v >= g; print ok ? "met" : "NOT met" }')
  echo "$what: $value (goal $op $want: $verdict)"
}

# The processors of a list such as "0,1" or "2-5,7", one a line.
cpu_list() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# From PIN (a processor list, empty for none): cores, the number the server may use; srv_cpus,
# the prefix that runs a command on them; load_cpus, the prefix for the load generator, on the
# other processors the script may use (unpinned when PIN takes them all).
pin_setup() {
  srv_cpus=""; load_cpus=""
  if [ -z "${PIN:-}" ]; then
    cores=$(nproc)
    return
  fi
  cores=$(cpu_list "$PIN" | sort -u | wc -l)
  srv_cpus="taskset -c $PIN"
  local rest
  # The others of those this script may run on (all of the machine's, unless it was started pinned).
  rest=$(cpu_list "$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)" | grep -vxF -f <(cpu_list "$PIN") | paste -sd, -)
  [ -n "$rest" ] && load_cpus="taskset -c $rest"
  return 0
}

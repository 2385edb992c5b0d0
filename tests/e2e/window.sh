#!/usr/bin/env bash
# The program of one driver session, as the driver starts it:
#   window.sh RECORD EXECUTABLE ARGS...
# runs EXECUTABLE ARGS with its stderr copied to RECORD.stderr (and to this
# script's, which the driver logs), its process id in RECORD.pid and, once it
# has ended, how it ended in RECORD.exit. While it runs, RECORD.procs gets a
# line a second for it and each process below it (its web and network
# processes): seconds since the start, id, name, state, resident KiB and
# processor ticks, so a page that died or spun shows how it got there. The
# driver ends a session by killing this script; the program is killed with it.
record="$1"
shift
rm -f "$record.exit" "$record.procs"
setpriv --pdeathsig KILL -- "$@" 2> >(tee "$record.stderr" >&2) &
program=$!
echo "$program" > "$record.pid"

page_kib=$(($(getconf PAGESIZE) / 1024))
# The processes below `pid`, itself first.
tree_of() {
  local pid=$1 task child
  echo "$pid"
  for task in /proc/"$pid"/task/*; do
    for child in $(< "$task/children"); do tree_of "$child"; done
  done 2>/dev/null
}
sample() {
  local pid stat rest comm fields
  for pid in $(tree_of "$program"); do
    stat=$(< /proc/"$pid"/stat) 2>/dev/null || continue
    # The name is in parentheses and may hold blanks; the fields after it are fixed.
    comm=${stat#*(}; comm=${comm%)*}
    rest=${stat##*) }
    read -ra fields <<< "$rest"
    # state, then utime and stime (fields 14 and 15 of stat), rss in pages (24)
    echo "$SECONDS $pid ${comm// /_} ${fields[0]} $((fields[21] * page_kib)) $((fields[11] + fields[12]))"
  done >> "$record.procs"
}
(
  while kill -0 "$program" 2>/dev/null; do
    sample
    sleep 1
  done
) &
sampler=$!

wait "$program"
status=$?
kill "$sampler" 2>/dev/null
wait "$sampler" 2>/dev/null
if ((status > 128)); then
  echo "killed by signal SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))" > "$record.exit"
else
  echo "exit status $status" > "$record.exit"
fi
exit "$status"

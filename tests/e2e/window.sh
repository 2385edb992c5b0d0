#!/usr/bin/env bash
# The program of one driver session, as the driver starts it:
#   window.sh RECORD EXECUTABLE ARGS...
# runs EXECUTABLE ARGS with its stderr copied to RECORD.stderr (and to this
# script's, which the driver logs), its process id in RECORD.pid and, once it
# has ended, how it ended in RECORD.exit. The driver ends a session by killing
# this script; the program is killed with it.
record="$1"
shift
rm -f "$record.exit"
setpriv --pdeathsig KILL -- "$@" 2> >(tee "$record.stderr" >&2) &
program=$!
echo "$program" > "$record.pid"
wait "$program"
status=$?
if ((status > 128)); then
  echo "killed by signal SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))" > "$record.exit"
else
  echo "exit status $status" > "$record.exit"
fi
exit "$status"

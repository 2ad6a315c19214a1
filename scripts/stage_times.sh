# Sourced by build.sh and .ci/run: each stage prints its wall time and the
# processor time of what it ran (the children the shell waited for; a stage
# run in a subshell counts that subshell's).
TICK=$(getconf CLK_TCK)
cpu_ticks() { local s; read -r -a s < "/proc/$1/stat"; echo $(( s[15] + s[16] )); }
stage_start=0
stage_cpu=0
# $BASHPID read here, not inside $(...), which runs in a subshell of its own.
stage() { local me=$BASHPID; stage_start=$(date +%s); stage_cpu=$(cpu_ticks "$me"); echo "== $1"; }
stage_done() {
  local me=$BASHPID
  echo "== $1 took $(( $(date +%s) - stage_start ))s (cpu $(( ($(cpu_ticks "$me") - stage_cpu) / TICK ))s)"
}

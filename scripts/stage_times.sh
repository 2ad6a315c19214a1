# Sourced by build.sh and .ci/run: each stage prints its wall time and the
# processor time of what it ran (the children the shell waited for).
TICK=$(getconf CLK_TCK)
cpu_ticks() { local s; read -r -a s < /proc/$BASHPID/stat; echo $(( s[15] + s[16] )); }
stage_start=0
stage_cpu=0
stage() { stage_start=$(date +%s); stage_cpu=$(cpu_ticks); echo "== $1"; }
stage_done() {
  echo "== $1 took $(( $(date +%s) - stage_start ))s (cpu $(( ($(cpu_ticks) - stage_cpu) / TICK ))s)"
}

# Sourced by the scripts that behave differently in CI: em_ci succeeds when
# ZEVO_CI (set by .ci/run) or CI holds anything but "", 0, false or no.
em_ci() {
  local v
  for v in "${ZEVO_CI:-}" "${CI:-}"; do
    case ${v,,} in "" | 0 | false | no) ;; *) return 0 ;; esac
  done
  return 1
}

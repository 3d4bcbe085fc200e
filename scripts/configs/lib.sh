# Sourced by the configuration scripts in this folder. Each configuration builds into its own
# folder, build-<config>, without the benchmarks, runs its steps and ends with the line
#   tests: N passed, M failed
# (ctest's counts, plus one for each further step), exiting non-zero if anything failed.
#
#   config_ctest <config> [cmake options...]   configure, build (with -Werror), run ctest
#   config_step <what> <command...>           one more step, counted as one test
#   config_summary                            the closing line; exits with the status
source "$(dirname "${BASH_SOURCE[0]}")/../env.sh"

config_passed=0
config_failed=0

config_ctest() {
  local config="$1"
  shift
  BUILD_DIR="$TORVANEL_ROOT/build-$config"
  if ! configure_and_build -DTORVANEL_BUILD_BENCH=OFF "$@"; then
    echo "$config: the build failed"
    config_failed=$((config_failed + 1))
    return 1
  fi
  local log="$BUILD_DIR/ctest.log" status=0
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 300) 2>&1 | tee "$log" || status=$?
  local summary
  summary=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    config_failed=$((config_failed + 1))
    return 1
  fi
  local failed=${summary%% *} total=${summary##* }
  config_passed=$((config_passed + total - failed))
  config_failed=$((config_failed + failed))
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    config_failed=$((config_failed + 1))
  fi
  return "$status"
}

config_step() {
  local what="$1"
  shift
  echo "---- $what"
  if "$@"; then
    config_passed=$((config_passed + 1))
  else
    echo "$what: FAILED"
    config_failed=$((config_failed + 1))
  fi
}

config_summary() {
  echo "tests: $config_passed passed, $config_failed failed"
  [ "$config_failed" -eq 0 ]
  exit $?
}

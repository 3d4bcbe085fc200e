# Sourced by the scripts: the root, the build folder, the number of jobs, and use_jdk, which
# settles the JDK to build and run against. Sourcing resolves no JDK and no compiler, so a
# script runs install-deps first and only then looks for what it installed.
TORVANEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$TORVANEL_ROOT/build}"
JOBS="${JOBS:-$(nproc)}"

# The JDK: JAVA_HOME when it is set (by the caller, or by a configuration script for its
# architecture), else Debian's OpenJDK 17 of this machine's architecture, which install-deps
# installs. A JDK that is asked for and not there is an error naming it, never another JDK in
# its place: the programs would be linked against that one's libjvm.
use_jdk() {
  local asked="JAVA_HOME"
  if [ -z "${JAVA_HOME:-}" ]; then
    JAVA_HOME="/usr/lib/jvm/java-17-openjdk-$(dpkg --print-architecture)"
    asked="the default JDK"
  fi
  if [ ! -x "$JAVA_HOME/bin/javac" ]; then
    echo "error: $asked, $JAVA_HOME, is not an installed JDK (no $JAVA_HOME/bin/javac)" >&2
    return 1
  fi
  export JAVA_HOME
}

configure_and_build() {
  use_jdk || return 1
  cmake -S "$TORVANEL_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANEL_WERROR=ON \
    -DTORVANEL_JAVA_HOME="$JAVA_HOME" "$@" || return 1
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

# The trace viewer the viewer check opens a trace in: speedscope of this version from npm, into
# <dir>/node_modules (the check's viewer folder, BUILD_DIR/viewer), unless it is there already.
install_speedscope() {
  local dir="$1" page="$1/node_modules/speedscope/dist/release/index.html"
  mkdir -p "$dir" || return 1
  if [ ! -f "$page" ]; then
    npm install --prefix "$dir" --no-audit --no-fund --no-save speedscope@1.25.0 || return 1
  fi
  [ -f "$page" ]
}

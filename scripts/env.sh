# Sourced by the scripts: the JDK to build and run against, and the build folder.
TORVANEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$TORVANEL_ROOT/build}"
if [ -z "${JAVA_HOME:-}" ] || [ ! -x "$JAVA_HOME/bin/javac" ]; then
  if [ -x /usr/lib/jvm/java-17-openjdk-amd64/bin/javac ]; then
    JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64
  else
    JAVA_HOME="$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")"
  fi
fi
export JAVA_HOME
JOBS="${JOBS:-$(nproc)}"

configure_and_build() {
  cmake -S "$TORVANEL_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANEL_WERROR=ON \
    -DTORVANEL_JAVA_HOME="$JAVA_HOME" "$@"
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

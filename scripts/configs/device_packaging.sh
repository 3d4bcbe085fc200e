# Sourced by a configuration script (after lib.sh): the checks of what a device gets from a
# device build, the jar and the AAR, each one config_step.
#
#   device_packaging_steps <device-build-folder>
#
# The folder holds lib/libtorvanel.so, its symbols file lib/symbols/x86/libtorvanel.so,
# lib/torvanel.jar, lib/torvanel.aar and the Maven repository lib/maven. The checks:
#   - torvanel.jar dexed by dx for API 19, where anything dx prints fails it (dx refuses a
#     lambda below API 26 but only warns about default and static interface methods, exiting 0);
#   - dexdump reads the dex and finds every class of the jar in it;
#   - the jar's sources compile against Android's own API 23 android.jar as Java 8, warnings
#     errors;
#   - every entry of torvanel.aar (the manifest of the project's version and API level 19,
#     the licence and the changelog), and aapt compiling its manifest against android.jar;
#   - the AAR's library: stripped, of its symbols file's build id, its first loadable segment
#     executable, with DT_HASH;
#   - lib/maven: its layout, checksums and POM, and Maven itself resolving the AAR from it
#     (Debian's maven and its dependency plugin, every repository a file:// one: nothing is
#     fetched from a network);
#   - the AAR built again at API level 21 (as an NDK of r26 or later builds it), whose manifest
#     then says minSdkVersion 21;
#   - the Android example (examples/android) compiles against android.jar and the jar as Java 8,
#     warnings errors;
#   - a signed test APK put together from the AAR's parts and the example: the example's
#     manifest, one classes.dex of the jar and the example dexed by dx for API 19, the AAR's
#     library; apksigner verifies it and aapt reads minSdkVersion 19, the x86 library, the
#     application and its launchable activity from it.
# Each check is also run on a part seeded with the fault it looks for, which it must reject.
# dx and android.jar come from the previous Debian release (scripts/fetch-previous-release);
# where it cannot be reached, the checks that need them say "skipped: <reason>" and pass.
# Their work goes to <device-build-folder>/packaging.

# The AAR's package and API level, as java/AndroidManifest.xml.in and the stand-in's default
# level make them; its Maven coordinates.
DEVICE_PACKAGE=com.vantrixstudio.android.plugins.torvanel
DEVICE_MIN_SDK=19
DEVICE_ABI=x86
DEVICE_MAVEN_GROUP=com.vantrixstudio.android.plugins
DEVICE_MAVEN_ARTIFACT=torvanel

# The project's version, as the build read it from the top CMakeLists.txt.
device_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$device_build/CMakeCache.txt"
}

# dx's command and android.jar, or why they are not there.
device_dx=""
device_android_jar=""
device_missing=""

device_fetch() {
  local output status=0
  output="$("$TORVANEL_ROOT/scripts/fetch-previous-release")" || status=$?
  case "$status" in
    0)
      echo "$output"
      device_dx="$(sed -n 's/^dx=//p' <<<"$output")"
      device_android_jar="$(sed -n 's/^android\.jar=//p' <<<"$output")"
      [ -x "$device_dx" ] && [ -f "$device_android_jar" ]
      ;;
    3)
      device_missing="$(tail -n 1 <<<"$output")"
      echo "skipped: $device_missing"
      ;;
    *)
      echo "$output"
      return 1
      ;;
  esac
}

# True (after saying so) when the previous release could not be reached: the caller then
# skips.
device_skip() {
  if [ -n "$device_missing" ]; then
    echo "skipped: $device_missing"
    return 0
  fi
  return 1
}

# False (after saying so) when the fetch failed otherwise: the caller then fails.
device_fetched() {
  if [ -z "$device_dx" ] || [ -z "$device_android_jar" ]; then
    echo "no dx or android.jar: scripts/fetch-previous-release failed"
    return 1
  fi
}

# dx <jar> <dex>: dexes a jar for API 19; any output of dx is a failure.
device_dex() {
  local output status=0
  rm -f "$2"
  output="$("$device_dx" --dex --min-sdk-version="$DEVICE_MIN_SDK" --output="$2" "$1" 2>&1)" ||
    status=$?
  if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "dx --min-sdk-version=$DEVICE_MIN_SDK $1 (exit status $status):"
    echo "$output"
    return 1
  fi
  [ -s "$2" ] || { echo "dx made no $2"; return 1; }
}

# dexdump <dex> <jar>: dexdump verifies the dex and lists every class of the jar in it.
device_dexdump() {
  local dump classes class missing=0
  dump="$(dexdump "$1" 2>&1)" || { echo "dexdump $1 failed:"; echo "$dump" | tail -n 5; return 1; }
  classes="$("$JAVA_HOME/bin/jar" tf "$2" | sed -n 's/\.class$//p')"
  [ -n "$classes" ] || { echo "$2 has no classes"; return 1; }
  for class in $classes; do
    if ! grep -qF "Class descriptor  : 'L$class;'" <<<"$dump"; then
      echo "dexdump of $1 has no class $class"
      missing=1
    fi
  done
  [ "$missing" -eq 0 ] && echo "dexdump read $(wc -w <<<"$classes") classes from $1"
}

# javac <out> <sources...>: Java 8 against android.jar, every lint warning an error. The
# options lint is off: it warns about the compiler's own -source/-target 8, which later JDKs
# call obsolete, not about the code.
device_javac() {
  local out="$1"
  shift
  rm -rf "$out" && mkdir -p "$out" &&
    "$JAVA_HOME/bin/javac" -source 8 -target 8 -bootclasspath "$device_android_jar" \
      -encoding UTF-8 -Xlint:all -Xlint:-options -Werror -d "$out" "$@" 2>&1
}

# The jar's sources, as java/CMakeLists.txt lists them for add_jar: those of java/, and those
# that configuring the device build wrote from templates (java/generated, the version).
device_jar_sources() {
  awk '/add_jar\(torvanel_jar/ { on = 1 } on && /OUTPUT_NAME/ { exit } on' \
    "$TORVANEL_ROOT/java/CMakeLists.txt" | grep -Eo '[^[:space:]]+\.java' |
    sed "s|^|$TORVANEL_ROOT/java/|"
  find "$device_build/java/generated" -name '*.java' | sort
}

# Expects a command to fail with a text in its output: runs <pattern> <command...>.
device_rejects() {
  local pattern="$1" output
  shift
  if output="$("$@" 2>&1)"; then
    echo "not rejected: $*"
    echo "$output"
    return 1
  fi
  if ! grep -qE -- "$pattern" <<<"$output"; then
    echo "rejected, but without /$pattern/: $*"
    echo "$output"
    return 1
  fi
  echo "rejected as expected: $(grep -E -m 1 -- "$pattern" <<<"$output")"
}

# A folder of tiny seeded Java sources, compiled for Java 8 into a jar: <name> <class body>
# pairs, each into p/<name>.java.
device_seed_jar() {
  local dir="$1" jar="$2" name
  shift 2
  rm -rf "$dir" && mkdir -p "$dir/src/p" "$dir/classes" || return 1
  while [ $# -ge 2 ]; do
    name="$1"
    printf 'package p;\n%s\n' "$2" >"$dir/src/p/$name.java"
    shift 2
  done
  "$JAVA_HOME/bin/javac" --release 8 -nowarn -d "$dir/classes" "$dir"/src/p/*.java &&
    "$JAVA_HOME/bin/jar" cf "$jar" -C "$dir/classes" .
}

device_dx_jar() {
  device_skip && return 0
  device_fetched || return 1
  device_dex "$device_build/lib/torvanel.jar" "$device_work/classes.dex" &&
    echo "dx dexed torvanel.jar for API $DEVICE_MIN_SDK without a word"
}

device_dx_seeded() {
  device_skip && return 0
  device_fetched || return 1
  local seeds="$device_work/seeds" ok=0
  device_seed_jar "$seeds/lambda" "$seeds/lambda.jar" \
    Lambda 'public final class Lambda { public static Runnable make() { return () -> { }; } }' &&
    device_seed_jar "$seeds/interface" "$seeds/interface.jar" \
      Defaults 'public interface Defaults { default int one() { return 1; } }' \
      Statics 'public interface Statics { static int two() { return 2; } }' || return 1
  device_rejects 'invokedynamic requires --min-sdk-version >= 26' \
    device_dex "$seeds/lambda.jar" "$seeds/lambda.dex" || ok=1
  # Warnings only: dx exits 0 and writes the dex, and the check still fails.
  device_rejects 'default interface method requires' \
    device_dex "$seeds/interface.jar" "$seeds/interface.dex" || ok=1
  device_rejects 'static interface method requires' \
    device_dex "$seeds/interface.jar" "$seeds/interface.dex" || ok=1
  return "$ok"
}

device_dexdump_jar() {
  device_skip && return 0
  device_fetched || return 1
  [ -s "$device_work/classes.dex" ] || { echo "no classes.dex: dx failed"; return 1; }
  device_dexdump "$device_work/classes.dex" "$device_build/lib/torvanel.jar" || return 1
  # The same dex with one byte of its code changed: its checksum no longer holds.
  local bad="$device_work/seeds/flipped.dex"
  mkdir -p "$device_work/seeds" && cp "$device_work/classes.dex" "$bad" &&
    printf '\377' | dd of="$bad" bs=1 seek=200 conv=notrunc status=none &&
    device_rejects 'Bad checksum' device_dexdump "$bad" "$device_build/lib/torvanel.jar"
}

device_javac_sources() {
  device_skip && return 0
  device_fetched || return 1
  local sources=() count
  mapfile -t sources < <(device_jar_sources)
  count=${#sources[@]}
  [ "$count" -ge 5 ] || { echo "found only $count sources in java/CMakeLists.txt"; return 1; }
  device_javac "$device_work/javac" "${sources[@]}" || return 1
  echo "$count sources compile as Java 8 against $(basename "$device_android_jar") of API 23"
  # A class of API 24 (java.util.function) is not in android.jar, and a warning fails.
  local seeds="$device_work/seeds" ok=0
  mkdir -p "$seeds/javac" &&
    printf 'package p;\npublic final class Later { java.util.function.Supplier<String> s; }\n' \
      >"$seeds/javac/Later.java" &&
    printf 'package p;\npublic final class Raw { java.util.List<?> l = new java.util.ArrayList(); }\n' \
      >"$seeds/javac/Raw.java" || return 1
  device_rejects 'package java\.util\.function does not exist' \
    device_javac "$seeds/javac/out" "$seeds/javac/Later.java" || ok=1
  device_rejects 'warning: \[rawtypes\]' \
    device_javac "$seeds/javac/out" "$seeds/javac/Raw.java" || ok=1
  return "$ok"
}

# aar <aar> <jar> <so> <rules> [min-sdk]: the AAR holds exactly its six entries, each as it
# must be.
device_check_aar() {
  local aar="$1" jar="$2" so="$3" rules="$4" min_sdk="${5:-$DEVICE_MIN_SDK}" dir entries expected
  local failed=0 version file
  version="$(device_version)"
  [ -f "$aar" ] || { echo "no $aar"; return 1; }
  dir="$(mktemp -d "$device_work/aar.XXXXXX")" || return 1
  entries="$("$JAVA_HOME/bin/jar" tf "$aar" | grep -v '/$' | sort)"
  expected="$(printf '%s\n' AndroidManifest.xml classes.jar proguard.txt \
    "jni/$DEVICE_ABI/libtorvanel.so" META-INF/LICENSE META-INF/CHANGELOG.md | sort)"
  if [ "$entries" != "$expected" ]; then
    echo "the entries of $aar are"
    echo "$entries"
    echo "in place of"
    echo "$expected"
    failed=1
  fi
  (cd "$dir" && cmake -E tar xf "$aar") || { echo "cannot unpack $aar"; return 1; }
  local manifest="$dir/AndroidManifest.xml"
  if [ ! -f "$manifest" ] ||
    ! grep -qF "package=\"$DEVICE_PACKAGE\"" "$manifest" ||
    [ "$(grep -c '<uses-sdk' "$manifest")" -ne 1 ] ||
    ! grep -qF "android:minSdkVersion=\"$min_sdk\"" "$manifest" ||
    ! grep -qF "android:versionName=\"$version\"" "$manifest"; then
    echo "AndroidManifest.xml lacks package $DEVICE_PACKAGE, versionName $version or one uses-sdk of minSdkVersion $min_sdk"
    failed=1
  fi
  cmp -s "$dir/classes.jar" "$jar" || { echo "classes.jar is not $jar"; failed=1; }
  cmp -s "$dir/proguard.txt" "$rules" || { echo "proguard.txt is not $rules"; failed=1; }
  # The rules the jar itself carries are the same file.
  mkdir -p "$dir/jar" && (cd "$dir/jar" && cmake -E tar xf "$jar") || return 1
  cmp -s "$dir/jar/META-INF/proguard/torvanel.pro" "$rules" ||
    { echo "the jar's META-INF/proguard/torvanel.pro is not $rules"; failed=1; }
  cmp -s "$dir/jni/$DEVICE_ABI/libtorvanel.so" "$so" ||
    { echo "jni/$DEVICE_ABI/libtorvanel.so is not $so"; failed=1; }
  # The licence and the changelog, in the AAR's META-INF/ and the jar's.
  for file in LICENSE CHANGELOG.md; do
    cmp -s "$dir/META-INF/$file" "$TORVANEL_ROOT/$file" ||
      { echo "the AAR's META-INF/$file is not $file"; failed=1; }
    cmp -s "$dir/jar/META-INF/$file" "$TORVANEL_ROOT/$file" ||
      { echo "the jar's META-INF/$file is not $file"; failed=1; }
  done
  rm -rf "$dir"
  [ "$failed" -eq 0 ]
}

# A copy of the real AAR's files to seed a fault into: <seeds> <name>; prints its folder.
device_seed_aar() {
  rm -rf "${1:?}/$2" && cp -a "$1/real" "$1/$2" && echo "$1/$2"
}

# An AAR made of the given folder's files.
device_zip() {
  (cd "$1" && rm -f "$2" && cmake -E tar cf "$2" --format=zip -- *)
}

device_aar_entries() {
  local aar="$device_build/lib/torvanel.aar" jar="$device_build/lib/torvanel.jar"
  local so="$device_build/lib/libtorvanel.so"
  local rules="$TORVANEL_ROOT/java/META-INF/proguard/torvanel.pro"
  device_check_aar "$aar" "$jar" "$so" "$rules" || return 1
  "$JAVA_HOME/bin/jar" tf "$aar"
  # Seeded AARs, each one fault away from the real one.
  local seeds="$device_work/seeds/aar" ok=0 stage
  rm -rf "$seeds" && mkdir -p "$seeds/real" && (cd "$seeds/real" && cmake -E tar xf "$aar") ||
    return 1
  stage="$(device_seed_aar "$seeds" min-sdk-21)" &&
    sed -i 's/minSdkVersion="19"/minSdkVersion="21"/' "$stage/AndroidManifest.xml" &&
    stage="$(device_seed_aar "$seeds" other-classes)" && cp "$so" "$stage/classes.jar" &&
    stage="$(device_seed_aar "$seeds" no-rules)" && rm "$stage/proguard.txt" &&
    stage="$(device_seed_aar "$seeds" other-library)" &&
    printf 'x' >>"$stage/jni/$DEVICE_ABI/libtorvanel.so" &&
    stage="$(device_seed_aar "$seeds" extra-entry)" && printf '\n' >"$stage/R.txt" &&
    stage="$(device_seed_aar "$seeds" other-version)" &&
    sed -i 's/versionName="[^"]*"/versionName="0.0.1"/' "$stage/AndroidManifest.xml" &&
    stage="$(device_seed_aar "$seeds" no-license)" && rm "$stage/META-INF/LICENSE" || return 1
  local fault pattern
  for fault in min-sdk-21:minSdkVersion other-classes:'classes.jar is not' \
    no-rules:'proguard.txt is not' other-library:'libtorvanel.so is not' extra-entry:'R.txt' \
    other-version:versionName no-license:'META-INF/LICENSE is not'; do
    pattern="${fault#*:}"
    fault="${fault%%:*}"
    device_zip "$seeds/$fault" "$seeds/$fault.aar" || return 1
    device_rejects "$pattern" device_check_aar "$seeds/$fault.aar" "$jar" "$so" "$rules" || ok=1
  done
  return "$ok"
}

# library <so> <symbols>: the library as an app ships it, through the device library's own
# checks (tests/device): stripped, of the symbols file's build id, its first loadable segment
# executable, with DT_HASH.
device_check_library() {
  local check
  for check in check_symbols check_segments check_hash; do
    cmake -DLIBRARY="$1" -DSYMBOLS="$2" -DREADELF=readelf \
      -P "$TORVANEL_ROOT/tests/device/$check.cmake" 2>&1 || return 1
  done
}

device_aar_library() {
  local dir="$device_work/library" symbols="$device_build/lib/symbols/$DEVICE_ABI/libtorvanel.so"
  rm -rf "$dir" && mkdir -p "$dir" &&
    (cd "$dir" && cmake -E tar xf "$device_build/lib/torvanel.aar" "jni/$DEVICE_ABI/libtorvanel.so") ||
    return 1
  device_check_library "$dir/jni/$DEVICE_ABI/libtorvanel.so" "$symbols" || return 1
  # Its imports are those the device tests checked: it is their library, byte for byte.
  cmp "$dir/jni/$DEVICE_ABI/libtorvanel.so" "$device_build/lib/libtorvanel.so" || return 1
  echo "the AAR's library is lib/libtorvanel.so, whose imports device.imports_of_api_level_$DEVICE_MIN_SDK checked"
  # The symbols file itself in the AAR's place: not stripped.
  device_rejects 'is not stripped' device_check_library "$symbols" "$symbols"
}

# maven_files <repository>: checks the layout, the checksums and the POM of the repository.
device_check_maven() {
  local repo="$1" version artifact_dir version_dir base file algorithm sum expected failed=0
  version="$(device_version)"
  artifact_dir="$repo/${DEVICE_MAVEN_GROUP//.//}/$DEVICE_MAVEN_ARTIFACT"
  version_dir="$artifact_dir/$version"
  base="$version_dir/$DEVICE_MAVEN_ARTIFACT-$version"
  for file in "$base.aar" "$base.pom" "$base-sources.jar" "$base-javadoc.jar" \
    "$artifact_dir/maven-metadata.xml"; do
    [ -s "$file" ] || { echo "no $file"; failed=1; continue; }
    for algorithm in md5 sha1 sha256 sha512; do
      sum="$("${algorithm}sum" "$file" | cut -d ' ' -f 1)"
      expected="$(cat "$file.$algorithm" 2>/dev/null)"
      [ "$sum" = "$expected" ] || { echo "$file.$algorithm is '$expected', not $sum"; failed=1; }
    done
  done
  [ "$failed" -eq 0 ] || return 1
  cmp -s "$base.aar" "$device_build/lib/torvanel.aar" || { echo "$base.aar is not torvanel.aar"; return 1; }
  local pom="$base.pom" tag
  for tag in "<groupId>$DEVICE_MAVEN_GROUP</groupId>" \
    "<artifactId>$DEVICE_MAVEN_ARTIFACT</artifactId>" "<version>$version</version>" \
    "<packaging>aar</packaging>" "<name>Torvanel</name>" "<name>MIT License</name>"; do
    grep -qF "$tag" "$pom" || { echo "the POM lacks $tag"; failed=1; }
  done
  grep -q '<dependencies>' "$pom" && { echo "the POM has dependencies"; failed=1; }
  grep -qF "<version>$version</version>" "$artifact_dir/maven-metadata.xml" ||
    { echo "maven-metadata.xml does not list $version"; failed=1; }
  # The sources and the Javadoc of the public class.
  "$JAVA_HOME/bin/jar" tf "$base-sources.jar" |
    grep -qx 'com/vantrixstudio/android/plugins/torvanel/Torvanel.java' ||
    { echo "the sources jar has no Torvanel.java"; failed=1; }
  "$JAVA_HOME/bin/jar" tf "$base-javadoc.jar" |
    grep -qx 'com/vantrixstudio/android/plugins/torvanel/Torvanel.html' ||
    { echo "the Javadoc jar has no Torvanel.html"; failed=1; }
  [ "$failed" -eq 0 ] && echo "$version_dir: layout, checksums and POM as a Maven repository has them"
}

# mvn <repository> <out>: Maven resolving the AAR as a dependency of type aar from the file://
# repository, checksums verified (a wrong one fails), into <out>. Its plugin comes from Debian's
# own repository of Maven plugins (/usr/share/maven-repo), every other repository mirrored to
# it: nothing is fetched from a network. (-o, offline, would not do: it refuses file://
# repositories too.)
device_mvn() {
  local repo="$1" out="$2" version dir
  version="$(device_version)"
  dir="$out.project"
  rm -rf "$dir" "$out" && mkdir -p "$dir" || return 1
  cat >"$dir/settings.xml" <<EOF_SETTINGS
<settings>
  <localRepository>$dir/local</localRepository>
  <mirrors>
    <mirror><id>debian</id><mirrorOf>*,!torvanel</mirrorOf><url>file:///usr/share/maven-repo</url></mirror>
  </mirrors>
</settings>
EOF_SETTINGS
  cat >"$dir/pom.xml" <<EOF_POM
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>test</groupId>
  <artifactId>app</artifactId>
  <version>1</version>
  <packaging>pom</packaging>
  <repositories>
    <repository>
      <id>torvanel</id>
      <url>file://$repo</url>
      <releases><checksumPolicy>fail</checksumPolicy></releases>
    </repository>
  </repositories>
  <dependencies>
    <dependency>
      <groupId>$DEVICE_MAVEN_GROUP</groupId>
      <artifactId>$DEVICE_MAVEN_ARTIFACT</artifactId>
      <version>$version</version>
      <type>aar</type>
    </dependency>
  </dependencies>
</project>
EOF_POM
  mvn -B -q -Dstyle.color=never -s "$dir/settings.xml" -f "$dir/pom.xml" \
    org.apache.maven.plugins:maven-dependency-plugin:3.5.0:copy-dependencies \
    -DoutputDirectory="$out" 2>&1 || return 1
  [ -f "$out/$DEVICE_MAVEN_ARTIFACT-$version.aar" ] ||
    { echo "Maven resolved no $DEVICE_MAVEN_ARTIFACT-$version.aar"; return 1; }
}

device_maven() {
  local repo="$device_build/lib/maven" out="$device_work/maven/resolved" version
  version="$(device_version)"
  device_check_maven "$repo" || return 1
  device_mvn "$repo" "$out" || return 1
  cmp -s "$out/$DEVICE_MAVEN_ARTIFACT-$version.aar" "$device_build/lib/torvanel.aar" ||
    { echo "Maven resolved another AAR"; return 1; }
  echo "mvn resolved $DEVICE_MAVEN_GROUP:$DEVICE_MAVEN_ARTIFACT:$version@aar from file://$repo"
  # Seeded repositories: a checksum that does not hold, which Maven refuses as the layout check
  # does, and a POM with a dependency.
  local seeds="$device_work/seeds/maven" ok=0 pom
  local base="${DEVICE_MAVEN_GROUP//.//}/$DEVICE_MAVEN_ARTIFACT/$version/$DEVICE_MAVEN_ARTIFACT-$version"
  rm -rf "$seeds" && mkdir -p "$seeds" && cp -a "$repo" "$seeds/bad-sum" &&
    printf '0000' >"$seeds/bad-sum/$base.aar.sha1" && cp -a "$repo" "$seeds/dependency" || return 1
  pom="$seeds/dependency/$base.pom"
  sed -i 's|</licenses>|</licenses><dependencies><dependency><groupId>a</groupId><artifactId>b</artifactId><version>1</version></dependency></dependencies>|' "$pom" &&
    for algorithm in md5 sha1 sha256 sha512; do
      "${algorithm}sum" "$pom" | cut -d ' ' -f 1 | tr -d '\n' >"$pom.$algorithm"
    done || return 1
  device_rejects "\\.aar\\.sha1 is '0000'" device_check_maven "$seeds/bad-sum" || ok=1
  device_rejects 'Checksum validation failed' device_mvn "$seeds/bad-sum" "$seeds/bad-sum.out" || ok=1
  device_rejects 'the POM has dependencies' device_check_maven "$seeds/dependency" || ok=1
  return "$ok"
}

# The AAR at API level 21, as an NDK of r26 or later builds it: the stand-in configured again
# for that level without the desktop parts, only the AAR built; its manifest says 21.
device_aar_api21() {
  local dir="$device_work/api21" aar
  rm -rf "$dir" || return 1
  cmake -S "$TORVANEL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANEL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$TORVANEL_ROOT/cmake/toolchains/device-standin.cmake" \
    -DTORVANEL_DEVICE_API_LEVEL=21 -DTORVANEL_AAR=ON -DTORVANEL_BUILD_HOST=OFF \
    -DTORVANEL_HOST_LIBRARY="$device_build/lib/libvantrix.so" \
    -DTORVANEL_JAVA_HOME="$JAVA_HOME" >"$dir.log" 2>&1 &&
    cmake --build "$dir" -j "$JOBS" --target torvanel_aar >>"$dir.log" 2>&1 ||
    { tail -n 30 "$dir.log"; return 1; }
  aar="$dir/lib/torvanel.aar"
  device_check_aar "$aar" "$dir/lib/torvanel.jar" "$dir/lib/libtorvanel.so" \
    "$TORVANEL_ROOT/java/META-INF/proguard/torvanel.pro" 21 || return 1
  echo "the AAR built at API level 21 says minSdkVersion 21"
  # The same AAR is refused as one of API level 19.
  device_rejects minSdkVersion device_check_aar "$aar" "$dir/lib/torvanel.jar" \
    "$dir/lib/libtorvanel.so" "$TORVANEL_ROOT/java/META-INF/proguard/torvanel.pro" 19
}

device_aapt_manifest() {
  device_skip && return 0
  device_fetched || return 1
  local dir="$device_work/aapt" badging
  rm -rf "$dir" && mkdir -p "$dir" &&
    (cd "$dir" && cmake -E tar xf "$device_build/lib/torvanel.aar" AndroidManifest.xml) || return 1
  aapt package -f -M "$dir/AndroidManifest.xml" -I "$device_android_jar" -F "$dir/manifest.ap_" ||
    { echo "aapt cannot compile the AAR's manifest against $device_android_jar"; return 1; }
  badging="$(aapt dump badging "$dir/manifest.ap_")" || return 1
  grep -E "^package: name='$DEVICE_PACKAGE'|^sdkVersion:" <<<"$badging"
  grep -qx "sdkVersion:'$DEVICE_MIN_SDK'" <<<"$badging" ||
    { echo "the compiled manifest has no sdkVersion:'$DEVICE_MIN_SDK'"; return 1; }
}

# The Android example: an app's Application and launcher activity, as the README shows them.
DEVICE_EXAMPLE_PACKAGE=com.example.game
DEVICE_EXAMPLE_ACTIVITY=com.example.game.GameActivity
DEVICE_EXAMPLE_APPLICATION=com.example.game.GameApplication

# The example's classes, compiled against android.jar and the AAR's classes.jar (on javac's
# class path through CLASSPATH), as device_javac compiles the jar's own sources, into
# <device-build-folder>/packaging/example/example.jar.
device_example_jar() {
  device_skip && return 0
  device_fetched || return 1
  local dir="$device_work/example" sources=()
  mapfile -t sources < <(find "$TORVANEL_ROOT/examples/android/src" -name '*.java' | sort)
  [ "${#sources[@]}" -ge 2 ] ||
    { echo "found only ${#sources[@]} sources in examples/android/src"; return 1; }
  rm -rf "$dir" && mkdir -p "$dir/aar" &&
    (cd "$dir/aar" && cmake -E tar xf "$device_build/lib/torvanel.aar" classes.jar) || return 1
  CLASSPATH="$dir/aar/classes.jar" device_javac "$dir/classes" "${sources[@]}" || return 1
  "$JAVA_HOME/bin/jar" cf "$dir/example.jar" -C "$dir/classes" . || return 1
  echo "${#sources[@]} sources of examples/android compile as Java 8 against" \
    "$(basename "$device_android_jar") of API 23 and the AAR's classes.jar"
}

# What aapt must read from the test APK: <apk>.
device_check_badging() {
  local badging
  badging="$(aapt dump badging "$1")" || return 1
  grep -E "^(package|sdkVersion|native-code|application|launchable-activity):" <<<"$badging"
  if ! grep -qE "^package: name='$DEVICE_EXAMPLE_PACKAGE'" <<<"$badging" ||
    ! grep -qx "sdkVersion:'$DEVICE_MIN_SDK'" <<<"$badging" ||
    ! grep -qx "native-code: '$DEVICE_ABI'" <<<"$badging"; then
    echo "aapt dump badging lacks package $DEVICE_EXAMPLE_PACKAGE, sdkVersion:'$DEVICE_MIN_SDK'" \
      "or native-code: '$DEVICE_ABI'"
    return 1
  fi
  if ! grep -qE "^launchable-activity: name='$DEVICE_EXAMPLE_ACTIVITY'" <<<"$badging"; then
    echo "aapt dump badging has no launchable-activity $DEVICE_EXAMPLE_ACTIVITY"
    return 1
  fi
  # The application element's class, as the manifest names it (in full, or from the package).
  local application
  application="$(aapt dump xmltree "$1" AndroidManifest.xml | awk '
    /E: application/ { on = 1; next }
    on && /E: / { exit }
    on && /android:name\(/ { print; exit }')"
  echo "application ${application#*A: }"
  if ! grep -qE "=\"($DEVICE_EXAMPLE_PACKAGE)?\.${DEVICE_EXAMPLE_APPLICATION##*.}\"" \
    <<<"$application"; then
    echo "the manifest's application is not $DEVICE_EXAMPLE_APPLICATION"
    return 1
  fi
}

# An unsigned APK: <manifest> <stage> <apk>, the manifest compiled by aapt, then the stage's
# classes.dex and library added.
device_package_apk() {
  aapt package -f -M "$1" -I "$device_android_jar" -F "$3" || return 1
  (cd "$2" && aapt add "$3" classes.dex "lib/$DEVICE_ABI/libtorvanel.so") >/dev/null
}

# The test APK: the example's manifest compiled by aapt; the AAR's classes.jar and the example
# dexed together as classes.dex, which dexdump reads with every class of both; the AAR's
# library as lib/x86/libtorvanel.so; aligned, signed with a key made for it, verified, read.
# The same APK from a manifest without the launcher activity fails the badging check.
device_apk() {
  device_skip && return 0
  device_fetched || return 1
  local dir="$device_work/apk" stage example="$device_work/example/example.jar"
  stage="$dir/stage"
  [ -s "$example" ] || { echo "no $example: the example did not compile"; return 1; }
  rm -rf "$dir" && mkdir -p "$stage/lib/$DEVICE_ABI" "$dir/aar" &&
    (cd "$dir/aar" && cmake -E tar xf "$device_build/lib/torvanel.aar") || return 1
  cp "$dir/aar/jni/$DEVICE_ABI/libtorvanel.so" "$stage/lib/$DEVICE_ABI/" || return 1
  # The app's classes: the example's and those of the AAR's classes.jar, in one jar for dx.
  mkdir -p "$dir/aar/classes" && (cd "$dir/aar/classes" && cmake -E tar xf ../classes.jar) &&
    rm -f "$dir/aar/classes/META-INF/MANIFEST.MF" &&
    "$JAVA_HOME/bin/jar" cf "$dir/app.jar" -C "$device_work/example/classes" . \
      -C "$dir/aar/classes" . || return 1
  device_dex "$dir/app.jar" "$stage/classes.dex" || return 1
  device_dexdump "$stage/classes.dex" "$dir/app.jar" || return 1
  device_package_apk "$TORVANEL_ROOT/examples/android/AndroidManifest.xml" "$stage" \
    "$dir/unaligned.apk" || return 1
  zipalign -f -p 4 "$dir/unaligned.apk" "$dir/aligned.apk" || return 1
  # A key of its own for each run, thrown away with the folder.
  "$JAVA_HOME/bin/keytool" -genkeypair -keystore "$dir/test.jks" -storetype PKCS12 \
    -storepass torvanel -keypass torvanel -alias test -keyalg RSA -keysize 2048 -validity 2 \
    -dname "CN=Torvanel test APK" -noprompt 2>&1 || return 1
  apksigner sign --ks "$dir/test.jks" --ks-pass pass:torvanel --key-pass pass:torvanel \
    --min-sdk-version "$DEVICE_MIN_SDK" --out "$dir/torvanel-test.apk" "$dir/aligned.apk" ||
    return 1
  apksigner verify --min-sdk-version "$DEVICE_MIN_SDK" --verbose "$dir/torvanel-test.apk" ||
    { echo "apksigner does not verify $dir/torvanel-test.apk"; return 1; }
  zipalign -c -p 4 "$dir/torvanel-test.apk" || { echo "the signed APK is not aligned"; return 1; }
  device_check_badging "$dir/torvanel-test.apk" || return 1
  "$JAVA_HOME/bin/jar" tf "$dir/torvanel-test.apk"
  # Seeded: the example's manifest without the launcher's intent filter.
  local seeds="$device_work/seeds/apk"
  rm -rf "$seeds" && mkdir -p "$seeds" &&
    sed '/<intent-filter>/,/<\/intent-filter>/d' "$TORVANEL_ROOT/examples/android/AndroidManifest.xml" \
      >"$seeds/AndroidManifest.xml" &&
    device_package_apk "$seeds/AndroidManifest.xml" "$stage" "$seeds/no-launcher.apk" || return 1
  device_rejects 'no launchable-activity' device_check_badging "$seeds/no-launcher.apk"
}

device_packaging_steps() {
  device_build="$1"
  device_work="$device_build/packaging"
  use_jdk || return 1
  rm -rf "$device_work" && mkdir -p "$device_work" || return 1
  config_step "dx and android.jar of the previous release" device_fetch
  config_step "torvanel.jar dexed by dx for API $DEVICE_MIN_SDK, nothing printed" device_dx_jar
  config_step "dx check: a lambda, a default and a static interface method fail it" device_dx_seeded
  config_step "dexdump reads the dex, every class of the jar in it" device_dexdump_jar
  config_step "the jar's sources compile as Java 8 against android.jar, warnings errors" device_javac_sources
  config_step "torvanel.aar: every entry, each as built" device_aar_entries
  config_step "the AAR's library: stripped, its symbols' build id, first segment executable, DT_HASH" device_aar_library
  config_step "lib/maven: layout, checksums, POM; Maven resolves the AAR from it" device_maven
  config_step "the AAR at API level 21: minSdkVersion 21" device_aar_api21
  config_step "aapt compiles the AAR's manifest against android.jar" device_aapt_manifest
  config_step "examples/android compiles against android.jar and the jar, warnings errors" device_example_jar
  config_step "signed test APK of the example and the AAR's parts: verified, API $DEVICE_MIN_SDK, x86, launchable" device_apk
}

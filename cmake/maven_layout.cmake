# Lays out one version of an artifact in a Maven repository folder, as Maven's deploy does:
#   cmake -DREPOSITORY=lib/maven -DGROUP=com.example -DARTIFACT=name -DVERSION=1.0.4
#         -DAAR=name.aar -DPOM=name.pom -DSOURCES_JAR=... -DJAVADOC_JAR=... -P maven_layout.cmake
# The version's folder is made anew; maven-metadata.xml lists that version alone.
cmake_minimum_required(VERSION 3.20)

foreach(variable REPOSITORY GROUP ARTIFACT VERSION AAR POM SOURCES_JAR JAVADOC_JAR)
  if(NOT ${variable})
    message(FATAL_ERROR "maven_layout.cmake needs -D${variable}=...")
  endif()
endforeach()

string(REPLACE "." "/" group_path ${GROUP})
set(artifact_dir ${REPOSITORY}/${group_path}/${ARTIFACT})
set(version_dir ${artifact_dir}/${VERSION})
set(base ${version_dir}/${ARTIFACT}-${VERSION})

# `file` and its checksums, each a file of the digest alone.
function(with_checksums file)
  foreach(algorithm MD5 SHA1 SHA256 SHA512)
    file(${algorithm} ${file} digest)
    string(TOLOWER ${algorithm} extension)
    file(WRITE ${file}.${extension} "${digest}")
  endforeach()
endfunction()

file(REMOVE_RECURSE ${version_dir})
file(MAKE_DIRECTORY ${version_dir})
foreach(pair "${AAR}|.aar" "${POM}|.pom" "${SOURCES_JAR}|-sources.jar" "${JAVADOC_JAR}|-javadoc.jar")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 suffix)
  file(COPY_FILE ${from} ${base}${suffix})
  with_checksums(${base}${suffix})
endforeach()

string(TIMESTAMP updated "%Y%m%d%H%M%S" UTC)
file(WRITE ${artifact_dir}/maven-metadata.xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<metadata>
  <groupId>${GROUP}</groupId>
  <artifactId>${ARTIFACT}</artifactId>
  <versioning>
    <latest>${VERSION}</latest>
    <release>${VERSION}</release>
    <versions>
      <version>${VERSION}</version>
    </versions>
    <lastUpdated>${updated}</lastUpdated>
  </versioning>
</metadata>
")
with_checksums(${artifact_dir}/maven-metadata.xml)

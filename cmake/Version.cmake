# Generates version.h at build time from `git describe`, so the version text follows the
# repository without a re-configure. Outside a repository the text is "Development".
set(ZORVA_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/version.h)
add_custom_target(zorva_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${ZORVA_VERSION_HEADER}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${ZORVA_VERSION_HEADER}
  COMMENT "Writing version header")

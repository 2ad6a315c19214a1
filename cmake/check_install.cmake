# Installs the build into a fresh prefix, then builds and runs a host
# program against it once through the CMake package and once through
# pkg-config; the library's version text, the package's and pkg-config's must
# all name the project's version.
# cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK= -DCXX= -DVERSION= -P check_install.cmake
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_version program)
  run("${program}" ${program})
  if(NOT last_output MATCHES "(^|\n)qvivs_vds-TXR0100_V${VERSION}\n")
    message(FATAL_ERROR "${program} printed: ${last_output}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run("configure with the package" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/with_cmake
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DEXPECT_VERSION=${VERSION})
run("build with the package" ${CMAKE_COMMAND} --build ${WORK}/with_cmake)
expect_version(${WORK}/with_cmake/install_check)
expect_version(${WORK}/with_cmake/install_check_c)

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
list(JOIN pc_dirs ":" pc_path)
set(ENV{PKG_CONFIG_PATH} "${pc_path}")
run("pkg-config version" pkg-config --modversion qvivs_vds)
string(STRIP "${last_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config names version ${pc_version}, the build ${VERSION}")
endif()
run("pkg-config" pkg-config --cflags --libs qvivs_vds)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("build with pkg-config" ${CXX} ${SOURCE_DIR}/install_check.cpp ${flags}
    -o ${WORK}/with_pkg_config)
expect_version(${WORK}/with_pkg_config)

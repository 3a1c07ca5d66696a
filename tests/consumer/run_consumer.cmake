# Installs the mrcops build into a fresh prefix, then builds the consumer
# program against it twice, through find_package(mrcops) and through
# pkg-config, and runs both; and a C++ program on the image core's C++
# companion, through pkg-config.
# It also checks the rest of the installed tree: the tool runs, its manual
# page is where man looks, and Tcl finds the Tk extension through the
# prefix's pkgIndex.tcl.
# The tool and the headers both say the project's version.
# With PYTHON (an interpreter) and PYTHON_DIR (the module's directory in the
# prefix), the Python module is imported from the prefix alone.  With
# SHARED set, the libraries installed must be shared ones.
#   cmake -DMAIN_BUILD=... -DWORK=... -DSOURCE=... -DLIBDIR=... -DMANDIR=... -DGENERATOR=...
#         -DC_COMPILER=... -DCXX_COMPILER=... -DPKG_CONFIG=... -DTCLSH=... -DVERSION=... [-DEXTRA_FLAGS=...]
#         [-DPYTHON=... -DPYTHON_DIR=...] [-DSHARED=ON] -P run_consumer.cmake
foreach(var MAIN_BUILD WORK SOURCE LIBDIR MANDIR GENERATOR C_COMPILER CXX_COMPILER PKG_CONFIG TCLSH VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_consumer.cmake: ${var} is not set")
  endif()
endforeach()
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "consumer: ${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(run_consumer program)
  step("running ${program}" ${program} ${WORK}/scratch.mrc)
  if(NOT step_output MATCHES "consumer: all results as expected" OR
     NOT step_output MATCHES "consumer: headers of mrcops ${VERSION}\n")
    message(FATAL_ERROR "consumer: ${program} printed:\n${step_output}")
  endif()
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK}/prefix ${WORK}/find-package ${WORK}/pkg-config)
step("cmake --install" ${CMAKE_COMMAND} --install ${MAIN_BUILD} --prefix ${prefix})
file(GLOB static ${prefix}/${LIBDIR}/mrcops/*.a)
file(GLOB shared ${prefix}/${LIBDIR}/mrcops/*.so)
if(SHARED AND (static OR NOT shared))
  message(FATAL_ERROR "consumer: a shared build installed ${static} ${shared}")
endif()

step("the installed tool" ${prefix}/bin/mrcops --version)
if(NOT step_output STREQUAL "mrcops ${VERSION}\n")
  message(FATAL_ERROR "consumer: mrcops --version printed: ${step_output}")
endif()
if(NOT EXISTS ${prefix}/${MANDIR}/man1/mrcops.1)
  message(FATAL_ERROR "consumer: no manual page at ${prefix}/${MANDIR}/man1/mrcops.1")
endif()
step("Tcl finding the extension" ${TCLSH} ${CMAKE_CURRENT_LIST_DIR}/find-extension.tcl ${prefix}/${LIBDIR}/tcltk)

# find_package, searched for through the prefix path.
set(build ${WORK}/find-package)
step("configuring with find_package" ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
file(STRINGS ${build}/CMakeCache.txt found REGEX "^mrcops_DIR:")
if(NOT found STREQUAL "mrcops_DIR:PATH=${prefix}/${LIBDIR}/cmake/mrcops")
  message(FATAL_ERROR "consumer: find_package took another mrcops: ${found}")
endif()
step("building with find_package" ${CMAKE_COMMAND} --build ${build})
run_consumer(${build}/consumer)

# pkg-config, told only where the prefix's .pc files are.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
# consumer_with_pkg_config(PROGRAM [SUFFIX]): the program built with the
# flags of every library's mrcops-NAME${SUFFIX}.pc, and run.
set(pkg_config_names mrcops-imagejobs mrcops-imageops mrcops-numerics mrcops-layerline mrcops-tkipformat)
function(consumer_with_pkg_config program)
  set(names ${pkg_config_names})
  list(TRANSFORM names APPEND "${ARGN}")
  step("pkg-config ${names}" ${PKG_CONFIG} --cflags --libs ${names})
  separate_arguments(flags UNIX_COMMAND "${step_output}")
  get_filename_component(dir ${program} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  step("building with pkg-config ${names}" ${C_COMPILER} ${extra} ${SOURCE}/consumer.c -o ${program} ${flags})
  run_consumer(${program})
endfunction()
consumer_with_pkg_config(${WORK}/pkg-config/consumer)

# The image core's C++ companion, header-only, through the same flags.
step("pkg-config ${pkg_config_names}" ${PKG_CONFIG} --cflags --libs ${pkg_config_names})
separate_arguments(flags UNIX_COMMAND "${step_output}")
step("building the C++ consumer" ${CXX_COMPILER} -std=c++17 ${extra} ${SOURCE}/consumer.cpp
  -o ${WORK}/pkg-config/consumer++ ${flags})
step("running the C++ consumer" ${WORK}/pkg-config/consumer++)
if(NOT step_output STREQUAL "consumer++: all results as expected\n")
  message(FATAL_ERROR "consumer: the C++ consumer printed:\n${step_output}")
endif()

if(PYTHON)
  # The module from the prefix alone (no build tree on the path), the
  # libraries it needs found from its own place.
  set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
  step("importing the Python module" ${PYTHON} -c
    "import mrcops, numpy\nprint(mrcops._mrcops.__file__)\nprint(mrcops.paste(numpy.zeros((2, 3), numpy.float32), numpy.ones((1, 1), numpy.int16), at=(2, 1)).tolist())")
  # The package, its compiled part beside it.
  string(FIND "${step_output}" "${prefix}/${PYTHON_DIR}/mrcops/_mrcops." at)
  string(FIND "${step_output}" "\n[[0.0, 0.0, 0.0], [0.0, 0.0, 1.0]]\n" pasted)
  if(NOT at EQUAL 0 OR pasted EQUAL -1)
    message(FATAL_ERROR "consumer: the Python module printed:\n${step_output}")
  endif()
endif()

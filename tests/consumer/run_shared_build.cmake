# Builds the project with shared libraries (no tests, no benchmarks) and
# checks its installed prefix as run_consumer.cmake does: the C program both
# ways, the tool, the Tk extension's index and the Python module.
#   cmake -DPROJECT_SOURCE=... -DBUILD_TYPE=... -DCXX_COMPILER=... and the
#         variables of run_consumer.cmake (MAIN_BUILD is made here)
#         [-DSTATIC_BUILD=...] -P run_shared_build.cmake
set(MAIN_BUILD ${WORK}/build)
set(SHARED ON)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(PYTHON)
  set(python ON)
else()
  set(python OFF)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE} -B ${MAIN_BUILD} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DBUILD_SHARED_LIBS=ON -DMRCOPS_BUILD_TESTS=OFF -DMRCOPS_BUILD_BENCH=OFF
    -DMRCOPS_BUILD_PYTHON=${python} -DPython3_EXECUTABLE=${PYTHON}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shared build: configuring failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${MAIN_BUILD} --parallel ${cores}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shared build: building failed:\n${out}\n${err}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)

# With STATIC_BUILD, a static build of the tree installed into the same
# prefix and then the shared build once more, as the Debian package holds
# both kinds: each way of building the consumer then links the kind it asks
# for.  Before that, a request for the static targets is refused, saying so.
if(STATIC_BUILD)
  # Quoted words stay words (run_consumer.cmake has a variable named static).
  cmake_policy(SET CMP0054 NEW)
  function(expect_kind program kind)
    file(STRINGS ${program} needed REGEX "^libimagejobs\\.so$")
    if(needed)
      set(linked shared)
    else()
      set(linked static)
    endif()
    if(NOT linked STREQUAL kind)
      message(FATAL_ERROR "consumer: ${program} is linked to the ${linked} libraries, not the ${kind} ones")
    endif()
  endfunction()
  function(configure_consumer build)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} ${ARGN}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(configure_status ${status} PARENT_SCOPE)
    set(configure_output "${out}${err}" PARENT_SCOPE)
  endfunction()

  file(REMOVE_RECURSE ${WORK}/kinds)
  configure_consumer(${WORK}/kinds/missing -Dmrcops_USE_STATIC_LIBS=ON)
  string(REGEX REPLACE "[ \n]+" " " message "${configure_output}")  # as CMake wrapped it
  if(configure_status EQUAL 0 OR
     NOT message MATCHES "asks for the static libraries, which are not installed in ${prefix}")
    message(FATAL_ERROR "consumer: static targets asked of a shared prefix:\n${configure_output}")
  endif()

  step("cmake --install of the static build" ${CMAKE_COMMAND} --install ${STATIC_BUILD} --prefix ${prefix})
  step("cmake --install of the shared build" ${CMAKE_COMMAND} --install ${MAIN_BUILD} --prefix ${prefix})
  foreach(use_static "" ON OFF)
    set(build ${WORK}/kinds/find-package-${use_static})
    if(use_static STREQUAL "")
      set(kind shared)
      configure_consumer(${build})
    else()
      set(kind static)
      if(NOT use_static)
        set(kind shared)
      endif()
      configure_consumer(${build} -Dmrcops_USE_STATIC_LIBS=${use_static})
    endif()
    if(NOT configure_status EQUAL 0)
      message(FATAL_ERROR "consumer: configuring with mrcops_USE_STATIC_LIBS '${use_static}' failed:\n${configure_output}")
    endif()
    step("building with mrcops_USE_STATIC_LIBS '${use_static}'" ${CMAKE_COMMAND} --build ${build})
    run_consumer(${build}/consumer)
    expect_kind(${build}/consumer ${kind})
  endforeach()

  consumer_with_pkg_config(${WORK}/kinds/pkg-config-shared)
  expect_kind(${WORK}/kinds/pkg-config-shared shared)
  consumer_with_pkg_config(${WORK}/kinds/pkg-config-static -static)
  expect_kind(${WORK}/kinds/pkg-config-static static)
endif()

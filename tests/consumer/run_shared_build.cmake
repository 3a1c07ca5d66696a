# Builds the project with shared libraries (no tests, no benchmarks) and
# checks its installed prefix as run_consumer.cmake does: the C program both
# ways, the tool, the Tk extension's index and the Python module.
#   cmake -DPROJECT_SOURCE=... -DBUILD_TYPE=... -DCXX_COMPILER=... and the
#         variables of run_consumer.cmake (MAIN_BUILD is made here)
#         -P run_shared_build.cmake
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

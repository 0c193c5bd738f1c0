# Installs the build tree's package into a scratch prefix, then configures,
# builds and runs the consumer project against it. Arguments (-D):
# VOXFILL_BUILD_DIR, VOXFILL_SOURCE_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX; PYTHON and
# PYTHON_DIR (site directory under the prefix) when the Python package is built.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${VOXFILL_BUILD_DIR}" --prefix "${prefix}")
foreach(header vuraruro/transform.h magfield/magfield.h fortio/fortio.h voxfill/engine.h)
  if(NOT EXISTS "${prefix}/include/${header}")
    message(FATAL_ERROR "installed package lacks include/${header}")
  endif()
endforeach()
# The grid builder installs its public headers only.
file(GLOB installed RELATIVE "${prefix}/include/voxfill" "${prefix}/include/voxfill/*")
list(SORT installed)
if(NOT installed STREQUAL "drivers.h;engine.h")
  message(FATAL_ERROR "include/voxfill holds ${installed}, not the grid builder's public headers only")
endif()
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer")
message(STATUS "consumer: ${last_output}")

# The installed Python package imports from the prefix's site directory and
# calls the libraries.
if(PYTHON)
  set(ENV{PYTHONPATH} "${prefix}/${PYTHON_DIR}")
  run(${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_python.py "${prefix}/${PYTHON_DIR}")
  message(STATUS "installed Python package: ${last_output}")
endif()

# Taken in with add_subdirectory: the libraries only (checked by the
# subproject's own configure step).
run(${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}/subproject" -B "${WORK_DIR}/subproject" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX} -DVOXFILL_SOURCE_DIR=${VOXFILL_SOURCE_DIR})

# A version the package does not promise must be refused.
execute_process(COMMAND ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build2" -G "${GENERATOR}"
                -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} -DVOXFILL_WANT_VERSION=2.0
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE "${WORK_DIR}")
if(rc EQUAL 0)
  message(FATAL_ERROR "find_package accepted version 2.0 of a version 1 package")
endif()

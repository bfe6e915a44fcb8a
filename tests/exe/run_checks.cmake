# Builds the Windows programs and runs the checks of the built files on them, for CTest:
#   cmake -DSOURCE_DIR=<repo> -DBUILD_DIR=<folder> [-DPRESET=win32|win64] [-DPYTHON=python3] -P run_checks.cmake
# The folder is configured with the preset on first use and then only built again.
if(NOT PRESET)
    set(PRESET win32)
endif()
if(NOT PYTHON)
    set(PYTHON python3)
endif()
set(ARCH i386)
if(PRESET STREQUAL "win64")
    set(ARCH amd64)
endif()

# The end-to-end runners build in the same folder and may run at the same time: one build at a
# time, under the lock they take too (a POSIX record lock on this file).
get_filename_component(build_parent ${BUILD_DIR} DIRECTORY)
get_filename_component(build_name ${BUILD_DIR} NAME)
file(MAKE_DIRECTORY ${build_parent})
file(LOCK ${build_parent}/.${build_name}.lock GUARD PROCESS TIMEOUT 3600 RESULT_VARIABLE lock_result)
if(lock_result)
    message(FATAL_ERROR "cannot lock ${build_parent}/.${build_name}.lock: ${lock_result}")
endif()
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
    execute_process(COMMAND ${CMAKE_COMMAND} --preset ${PRESET} -B ${BUILD_DIR}
        WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result)
    if(result)
        message(FATAL_ERROR "configuring ${BUILD_DIR} with the ${PRESET} preset failed")
    endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j2 --target update preflight RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "building update.exe and preflight.exe in ${BUILD_DIR} failed")
endif()
file(LOCK ${build_parent}/.${build_name}.lock RELEASE)

# Both programs carry the version written in VERSION.
file(STRINGS ${SOURCE_DIR}/VERSION version LIMIT_COUNT 1)
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/exe/check_exe.py --arch ${ARCH} --version ${version}
    ${BUILD_DIR}/update.exe RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "check_exe.py failed")
endif()
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/exe/check_exe_test.py --arch ${ARCH} ${BUILD_DIR}/update.exe
    RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "check_exe_test.py failed")
endif()

# The preflight tool's Windows build: a console program with the same headers and imports.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/exe/check_exe.py --arch ${ARCH} --program preflight
    --version ${version} ${BUILD_DIR}/tools/preflight/preflight.exe RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "check_exe.py --program preflight failed")
endif()

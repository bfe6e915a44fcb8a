# Host build: unit tests of the logic against the test double, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_compile_options(updater_logic PRIVATE ${SANITIZERS})
target_link_options(updater_logic PUBLIC ${SANITIZERS})

add_library(platform_double STATIC platform/testdouble/test_double.cpp platform/sha256.cpp)
target_include_directories(platform_double PUBLIC ${CMAKE_SOURCE_DIR})
# The double measures paths in UTF-16 as the logic's text module converts them; the two static
# libraries need each other, which CMake resolves by naming them twice on the link line.
target_link_libraries(platform_double PUBLIC updater_logic)
target_compile_options(platform_double PRIVATE ${PROJECT_WARNINGS} ${SANITIZERS})
target_link_options(platform_double PUBLIC ${SANITIZERS})

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(test_support STATIC tests/unit/support/test_support.cpp)
target_compile_options(test_support PRIVATE ${PROJECT_WARNINGS} ${SANITIZERS})
target_link_libraries(test_support PUBLIC updater_logic platform_double GTest::gtest)

# One test program per file of tests/unit, so that each module's tests build on their own.
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS tests/unit/*_test.cpp)
foreach(source ${UNIT_TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE ${PROJECT_WARNINGS} ${SANITIZERS})
    target_link_libraries(${name} PRIVATE test_support GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endforeach()
# The code page tables are held to the iconv conversion they are made from.
target_sources(code_page_test PRIVATE tools/code_page_tables/code_page_iconv.cpp)
# The table generator takes no option for its output file.
add_test(NAME code_page_tables_refuses_an_option COMMAND sh -c
    "cd \"$1\" && ! \"$2\" --help 2>/dev/null && test ! -e --help && test ! -e --help.part" sh
    ${CMAKE_CURRENT_BINARY_DIR} $<TARGET_FILE:code_page_tables>)
# The publisher's tool's message table, both languages.
target_sources(preflight_messages_test PRIVATE tools/preflight/messages.cpp)
target_sources(preflight_authenticode_test PRIVATE tools/preflight/authenticode.cpp tools/preflight/messages.cpp)

# Checks of the built Windows program (PE headers, imports, manifest, dialog template). The test
# builds the 32-bit program itself, into the folder named here.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(UPDATER_WIN32_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/win32 CACHE PATH "Where the built-file checks build the 32-bit program")
add_test(NAME exe_checks COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_DIR=${UPDATER_WIN32_BUILD_DIR}
    -DPYTHON=${Python3_EXECUTABLE} -P ${CMAKE_SOURCE_DIR}/tests/exe/run_checks.cmake)
set_tests_properties(exe_checks PROPERTIES TIMEOUT 1200)

# End-to-end scenarios: the real program under Wine, driven by the project's Win32 driver. The
# runner builds what it runs (32-bit where the kernel runs i386 programs, else 64-bit). Each runner
# has its own Xvfb display and Wine prefix, so two run at once (ctest -j2): a Wine process spends
# most of its start on one core, above all through qemu-user. COST starts the longest first.
add_test(NAME e2e COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_e2e.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch} --locale ja_JP)
set_tests_properties(e2e PROPERTIES TIMEOUT 3600 LABELS e2e COST 600)
# The cases the table marks for the other system code pages (1252, 936, 949), one session each:
# a runner of its own, so that it runs beside the others.
add_test(NAME e2e_locales COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_e2e.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch} --locale en_US --locale zh_CN --locale ko_KR)
set_tests_properties(e2e_locales PROPERTIES TIMEOUT 3600 LABELS e2e COST 500)
# Faults during the copy (killed, disk full, source gone, read-only game), each with its rerun:
# the short form (three kill points, ten updates in a row); scripts/e2e.sh --long runs the long one.
add_test(NAME e2e_faults COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_faults.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch})
set_tests_properties(e2e_faults PROPERTIES TIMEOUT 1500 LABELS e2e COST 240)

# The updater as the desktop sees it during a long copy: never called hung, a session end refused
# while files are copied, keys typed ahead kept from the next box, a refused write named.
add_test(NAME e2e_desktop COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_desktop.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch})
set_tests_properties(e2e_desktop PROPERTIES TIMEOUT 1200 LABELS e2e COST 180)

# The game changed whole or not at all: every write tried before the first (rights, a file in use,
# room, folders, path length), a refused game run again with an administrator's rights, the
# update's checked files kept from other programs' writes, the progress window kept through close
# requests. About 2.5 minutes through qemu-user, the en_US prefix template made.
add_test(NAME e2e_whole_write COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/run_whole_write.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch} --host-tool ${CMAKE_BINARY_DIR}/tools/preflight/preflight)
set_tests_properties(e2e_whole_write PROPERTIES TIMEOUT 900 LABELS e2e COST 120)

# Games put in place by real installers (makensis's byte-string and Unicode stubs, built at test
# time) under each system code page, then updated by the PE32.
add_test(NAME e2e_installers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/installers.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch})
set_tests_properties(e2e_installers PROPERTIES TIMEOUT 1800 LABELS e2e COST 200)

# The runners' retry rule (a case runs again only when Wine itself broke under it).
add_test(NAME e2e_harness COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/harness_test.py)

# The DLL search restricted before anything can load a library: the rules on a recorded relay
# trace, then update.exe and preflight.exe under Wine's relay trace.
add_test(NAME dll_search_rules COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/dll_search_test.py)
# The benchmark's count of calls per file on hand-written relay traces.
add_test(NAME bench_calls COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/run_bench_test.py)
# The page for players and the guide's boxes against the program's message table.
add_test(NAME players_page COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/players_page.py --check)
add_test(NAME e2e_dll_search COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/dll_search.py
    --build-dir ${CMAKE_SOURCE_DIR}/build/{arch})
set_tests_properties(e2e_dll_search PROPERTIES TIMEOUT 1200 LABELS e2e COST 60)

# The publisher's preflight tool, as a Linux program, and its tests; its forecast is checked
# against the real updater under Wine on the same fixtures, and the updates it builds are applied
# by the real updater.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/preflight/CMakeLists.txt)
    add_subdirectory(tools/preflight)
    add_test(NAME preflight_forecast_vs_updater COMMAND ${Python3_EXECUTABLE}
        ${CMAKE_SOURCE_DIR}/tests/preflight/compare_wine.py --build-dir ${CMAKE_SOURCE_DIR}/build/{arch}
        --host-tool $<TARGET_FILE:preflight>)
    set_tests_properties(preflight_forecast_vs_updater PROPERTIES TIMEOUT 1200 LABELS e2e COST 230)
    # Updates built by the tool (Linux and Windows builds, unsigned and signed) applied by the real
    # updater under Wine.
    add_test(NAME preflight_build_vs_updater COMMAND ${Python3_EXECUTABLE}
        ${CMAKE_SOURCE_DIR}/tests/preflight/build_wine.py --build-dir ${CMAKE_SOURCE_DIR}/build/{arch}
        --host-tool $<TARGET_FILE:preflight>)
    # Its host tool's English is read whatever the shell's locale; Wine's locale is the session's.
    set_tests_properties(preflight_build_vs_updater PROPERTIES TIMEOUT 1200 LABELS e2e COST 70
        ENVIRONMENT "LC_ALL=C.UTF-8")
endif()

# The release, built twice from clones of the current commit in two folders, at two times, under
# two umasks: every file of the two must be the same, byte for byte. Two full release builds.
add_test(NAME release_reproducible COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/release/reproducible.py)
set_tests_properties(release_reproducible PROPERTIES TIMEOUT 1800 LABELS release COST 150)
# The release's Linux tool is linked statically and builds and checks an update in an empty root.
add_test(NAME release_portable COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/release/portable.py)
set_tests_properties(release_portable PROPERTIES TIMEOUT 600 LABELS release COST 20)
# A signed release's own Linux tool commits its unsigned update.exe to an update and signs it, and
# that update.exe applies the update under Wine (skipped where no 32-bit program starts).
add_test(NAME release_signed_vs_updater COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/release/signed_wine.py)
set_tests_properties(release_signed_vs_updater PROPERTIES TIMEOUT 1200 LABELS "e2e;release" COST 90
    SKIP_RETURN_CODE 77)

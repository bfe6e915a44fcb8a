# Fuzz targets (clang's libFuzzer) with AddressSanitizer and UndefinedBehaviorSanitizer, over the
# same logic and the same test double as the unit tests.
set(FUZZ_INSTRUMENT -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
target_compile_options(updater_logic PRIVATE ${FUZZ_INSTRUMENT})

add_library(platform_double STATIC platform/testdouble/test_double.cpp platform/sha256.cpp)
target_include_directories(platform_double PUBLIC ${CMAKE_SOURCE_DIR})
# The double measures paths in UTF-16 as the logic's text module converts them; the two static
# libraries need each other, which CMake resolves by naming them twice on the link line.
target_link_libraries(platform_double PUBLIC updater_logic)
target_compile_options(platform_double PRIVATE ${PROJECT_WARNINGS} ${FUZZ_INSTRUMENT})

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS tests/fuzz/fuzz_*.cpp)
foreach(source ${FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE ${PROJECT_WARNINGS} ${FUZZ_INSTRUMENT})
    target_link_libraries(${name} PRIVATE updater_logic platform_double)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
# The publisher's tool's archive reader, over bytes in memory.
find_package(ZLIB REQUIRED)
target_sources(fuzz_zip_reader PRIVATE tools/preflight/zip_reader.cpp tools/preflight/messages.cpp)
target_link_libraries(fuzz_zip_reader PRIVATE ZLIB::ZLIB)

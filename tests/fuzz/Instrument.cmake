# Included before the subsystems when CALVENOR_FUZZ is on: every library and program of
# this build is compiled with the address and undefined-behaviour sanitizers and with
# the fuzzer's coverage, so the fuzz targets see and check all of our code. Qt and the
# system libraries stay uninstrumented.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CALVENOR_FUZZ needs clang with libFuzzer, for example "
                        "-DCMAKE_CXX_COMPILER=clang++-14 (libclang-rt-14-dev)")
endif()

# Undefined behaviour stops the run like a crash, so no report can scroll by unnoticed.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# Builds one libFuzzer target with clang (address and undefined-behaviour sanitisers) and runs
# it briefly over a fresh corpus seeded from fuzz/seeds/<name>.
string(REPLACE "^" ";" source_list "${SOURCES}")
# MARVANE_FUZZ_SECONDS in the environment of ctest runs the fuzzers longer (default 10 s).
set(FUZZ_SECONDS 10)
if(DEFINED ENV{MARVANE_FUZZ_SECONDS})
    set(FUZZ_SECONDS $ENV{MARVANE_FUZZ_SECONDS})
endif()
file(MAKE_DIRECTORY "${WORK_DIR}/corpus")
set(binary "${WORK_DIR}/fuzzer")

# Linked under a name of its own, then renamed into place: another run of this test in the same
# build tree may be executing the previous binary, which cannot be written while it runs.
execute_process(COMMAND mktemp "${WORK_DIR}/fuzzer.XXXXXX" OUTPUT_VARIABLE building
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "could not make a file in ${WORK_DIR}")
endif()
execute_process(
    COMMAND "${CLANGXX}" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -I "${SOURCE_ROOT}" ${source_list} -o "${building}"
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    file(REMOVE "${building}")
    message(FATAL_ERROR "building the fuzzer failed (${built})")
endif()
file(RENAME "${building}" "${binary}")

# Seeds in <name>_long (inputs of a MiB and more) get a phase of their own at the end of the
# same time budget: inputs that long run a few hundred times a second, so they would starve
# the short ones if both shared one run.
set(short_seconds ${FUZZ_SECONDS})
set(long_seconds 0)
if(EXISTS "${SEEDS}_long")
    math(EXPR long_seconds "(${FUZZ_SECONDS} * 3 + 9) / 10")
    math(EXPR short_seconds "${FUZZ_SECONDS} - ${long_seconds}")
    if(short_seconds LESS 1)
        set(short_seconds 1)
    endif()
endif()

execute_process(
    COMMAND "${binary}" -max_total_time=${short_seconds} -timeout=5 -rss_limit_mb=2048
            -artifact_prefix=${WORK_DIR}/ "${WORK_DIR}/corpus" "${SEEDS}"
    RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "the fuzzer found a fault (${ran}); see the crash file in ${WORK_DIR}")
endif()

if(long_seconds GREATER 0)
    file(MAKE_DIRECTORY "${WORK_DIR}/corpus_long")
    execute_process(
        COMMAND "${binary}" -max_total_time=${long_seconds} -max_len=2097152 -timeout=5 -rss_limit_mb=2048
                -artifact_prefix=${WORK_DIR}/ "${WORK_DIR}/corpus_long" "${SEEDS}_long" "${WORK_DIR}/corpus"
        RESULT_VARIABLE ran)
    if(NOT ran EQUAL 0)
        message(FATAL_ERROR "the fuzzer found a fault in long inputs (${ran}); see the crash file in ${WORK_DIR}")
    endif()
endif()

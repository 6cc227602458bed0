# marvane_add_library(<name> <folder>...): a static library of every .cpp directly in the folders
# (globbed, so adding a source file needs no CMake edit). Includes are relative to the repo root.
function(marvane_add_library name)
    set(sources)
    foreach(folder IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC marvane_juce PRIVATE juce::juce_recommended_warning_flags)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE CXX_VISIBILITY_PRESET hidden)
endfunction()

# marvane_add_plugin(<TARGET> CODE <4cc> ENGINE <lib> SOURCES <folder>)
function(marvane_add_plugin target)
    cmake_parse_arguments(P "" "CODE;ENGINE;SOURCES" "" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${target}"
        COMPANY_NAME Marvane
        PLUGIN_MANUFACTURER_CODE Mrvn
        PLUGIN_CODE ${P_CODE}
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT TRUE
        IS_MIDI_EFFECT TRUE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        NEEDS_WEB_BROWSER TRUE
        VST3_CATEGORIES Fx Instrument
        VERSION 0.1.4
        COPY_PLUGIN_AFTER_BUILD ${MARVANE_INSTALL_PLUGINS})
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${P_SOURCES}/*.cpp")
    target_sources(${target} PRIVATE ${sources})
    target_link_libraries(${target} PRIVATE ${P_ENGINE} juce::juce_recommended_warning_flags)
endfunction()

# marvane_add_test(<area> LIBS <libs>...): one GoogleTest executable test_<area> of every .cpp in
# tests/<area>, with the common JUCE-initialising main; each test case is registered with CTest.
function(marvane_add_test area)
    cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${area}/*.cpp")
    add_executable(test_${area} ${sources})
    target_link_libraries(test_${area} PRIVATE ${T_LIBS} marvane_test_main GTest::gtest GTest::gmock)
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${area}." PROPERTIES TIMEOUT 120)
endfunction()

# marvane_add_fixture_plugin(<TARGET> CODE <4cc> SOURCE <file>): a bare MIDI-effect VST3 for the
# tests and benchmarks to drive through the command-line host; never installed.
function(marvane_add_fixture_plugin target)
    cmake_parse_arguments(P "" "CODE;SOURCE" "" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${target}"
        COMPANY_NAME Marvane
        PLUGIN_MANUFACTURER_CODE Mrvn
        PLUGIN_CODE ${P_CODE}
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT TRUE
        IS_MIDI_EFFECT TRUE
        VST3_CATEGORIES Fx Instrument
        VERSION 0.1.4
        COPY_PLUGIN_AFTER_BUILD FALSE)
    target_sources(${target} PRIVATE "${P_SOURCE}")
    target_link_libraries(${target} PRIVATE marvane_juce juce::juce_recommended_warning_flags)
endfunction()

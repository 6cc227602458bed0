# The JUCE modules are compiled once, into marvane_juce, and linked by every plug-in,
# engine library and test. The command-line host compiles its own copy (it hosts plug-ins).
set(MARVANE_JUCE_DEFS
    JUCE_WEB_BROWSER=1
    # https for the update check: JUCE's own client speaks only http. libcurl is opened at run
    # time, so a module does not fail to load on a machine without it.
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_ALSA=1
    JUCE_JACK=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_STANDALONE_APPLICATION=0
    JucePlugin_Build_VST3=1
    JucePlugin_Build_Standalone=0
    JucePlugin_Build_AU=0
    JucePlugin_Build_AUv3=0
    JucePlugin_Build_AAX=0
    JucePlugin_Build_LV2=0
    JucePlugin_Build_Unity=0
    JucePlugin_Build_VST=0
    JucePlugin_Enable_ARA=0)

add_library(marvane_juce STATIC)
target_link_libraries(marvane_juce
    PRIVATE juce::juce_audio_processors juce::juce_audio_devices juce::juce_gui_extra
            juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
    PUBLIC  juce::juce_recommended_config_flags
            juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
juce_link_with_embedded_linux_subprocess(marvane_juce)
target_compile_definitions(marvane_juce PUBLIC ${MARVANE_JUCE_DEFS})
# Consumers see the modules' include paths and definitions without compiling the modules again.
target_compile_definitions(marvane_juce INTERFACE
    $<TARGET_GENEX_EVAL:marvane_juce,$<TARGET_PROPERTY:marvane_juce,COMPILE_DEFINITIONS>>)
target_include_directories(marvane_juce INTERFACE
    $<TARGET_GENEX_EVAL:marvane_juce,$<TARGET_PROPERTY:marvane_juce,INCLUDE_DIRECTORIES>>)
set_target_properties(marvane_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
# juce_add_plugin links juce_audio_plugin_client, whose interface links would pull the module
# sources into every plug-in again.
set_property(TARGET juce_audio_plugin_client PROPERTY INTERFACE_LINK_LIBRARIES "")

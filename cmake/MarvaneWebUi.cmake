# The product pages, built from webui/ by Vite into the five files each module embeds.
# The build runs only when a page source, the build configuration or the locked npm packages
# change. MARVANE_WEBUI_PLACEHOLDER embeds the small placeholder page instead, for a machine
# without Node (the modules then show no instrument page).
option(MARVANE_WEBUI_PLACEHOLDER "Embed webui/placeholder instead of building the pages (no Node needed)" OFF)

set(MARVANE_NODE_MIN_VERSION 20.19.0)
set(MARVANE_WEBUI_FILES app.css app.js chunk-init.js chunk-webworkerAll.js index.html)

if(NOT MARVANE_WEBUI_PLACEHOLDER)
    find_program(MARVANE_NODE_EXECUTABLE node)
    if(NOT MARVANE_NODE_EXECUTABLE)
        message(FATAL_ERROR "The pages need Node ${MARVANE_NODE_MIN_VERSION} or newer and none was found: "
            "run scripts/setup.sh, or configure with -DMARVANE_WEBUI_PLACEHOLDER=ON to embed a placeholder page.")
    endif()
    execute_process(COMMAND "${MARVANE_NODE_EXECUTABLE}" --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "^v" "" node_version "${node_version}")
    if(node_version VERSION_LESS MARVANE_NODE_MIN_VERSION)
        message(FATAL_ERROR "The pages need Node ${MARVANE_NODE_MIN_VERSION} or newer; ${MARVANE_NODE_EXECUTABLE} is ${node_version}. "
            "Install a newer Node (scripts/setup.sh says how), or configure with -DMARVANE_WEBUI_PLACEHOLDER=ON.")
    endif()
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/node_modules/vite/package.json")
        message(FATAL_ERROR "The npm packages are not installed: run `npm ci` in ${PROJECT_SOURCE_DIR} (scripts/build.sh does).")
    endif()
    set(MARVANE_JUCE_FRONTEND "${JUCE_MODULES_DIR}/juce_gui_extra/native/javascript/index.js")
    if(NOT EXISTS "${MARVANE_JUCE_FRONTEND}")
        message(FATAL_ERROR "JUCE's page-side module is missing: ${MARVANE_JUCE_FRONTEND}")
    endif()
endif()

# marvane_web_page(<product folder> <out variable>): sets <out variable> to the folder holding
# the product's five page files, with the build step that makes them (when not the placeholder).
# Call it in the directory that embeds the files, so the embedding depends on the build step.
function(marvane_web_page product out_var)
    if(MARVANE_WEBUI_PLACEHOLDER)
        set(${out_var} "${PROJECT_SOURCE_DIR}/webui/placeholder" PARENT_SCOPE)
        return()
    endif()
    set(web "${PROJECT_SOURCE_DIR}/webui")
    set(out "${CMAKE_BINARY_DIR}/webui/${product}")
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${web}/shared/*" "${web}/${product}/*")
    set(outputs)
    foreach(f IN LISTS MARVANE_WEBUI_FILES)
        list(APPEND outputs "${out}/${f}")
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND "${MARVANE_NODE_EXECUTABLE}" "${web}/build.mjs" ${product} "${out}" "${JUCE_MODULES_DIR}"
        DEPENDS ${inputs} "${web}/build.mjs" "${web}/vite.config.mjs" "${PROJECT_SOURCE_DIR}/package-lock.json"
                "${MARVANE_JUCE_FRONTEND}" "${JUCE_MODULES_DIR}/juce_gui_extra/native/javascript/check_native_interop.js"
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        COMMENT "Building the ${product} page (webui/${product})"
        VERBATIM)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# The run path a newcomer takes: building the korvo target alone in a fresh
# tree makes everything the program loads (the skin, the named images, the key
# bindings and the help guide), not only the program. The tree is configured
# afresh and asked, without building, what building korvo would run.
#   cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P korvo_target_test.cmake
if(NOT SOURCE OR NOT WORK)
  message(FATAL_ERROR "SOURCE and WORK must be given")
endif()
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -G Ninja -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE configure_out ERROR_VARIABLE configure_out)
if(NOT configured EQUAL 0)
  file(REMOVE_RECURSE "${WORK}")
  message(FATAL_ERROR "a fresh tree does not configure:\n${configure_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target korvo -- -n
                RESULT_VARIABLE planned OUTPUT_VARIABLE plan ERROR_VARIABLE plan)
file(REMOVE_RECURSE "${WORK}")
if(NOT planned EQUAL 0)
  message(FATAL_ERROR "building korvo cannot be planned:\n${plan}")
endif()
foreach(step "Drawing the skin" "Copying the key bindings" "Copying the help guide: KorvoDocs.html"
        "Linking CXX executable app/korvo")
  string(FIND "${plan}" "${step}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "building korvo alone does not run \"${step}\":\n${plan}")
  endif()
endforeach()
message(STATUS "building korvo alone draws the skin and copies the key bindings and the help guide")

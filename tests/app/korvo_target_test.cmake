# The run path a newcomer takes: building the korvo target alone in a fresh
# tree makes everything the program loads (the skin, the named images, the key
# bindings and the help guide), not only the program. The tree is configured
# afresh and asked, without building, for every command that building korvo
# depends on (a dry run would stop at the check of the globbed folders).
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
find_program(NINJA ninja REQUIRED)
execute_process(COMMAND ${NINJA} -C "${WORK}" -t commands korvo
                RESULT_VARIABLE planned OUTPUT_VARIABLE plan ERROR_VARIABLE plan)
file(REMOVE_RECURSE "${WORK}")
if(NOT planned EQUAL 0)
  message(FATAL_ERROR "building korvo cannot be planned:\n${plan}")
endif()
# What each step is known by in its command: the skin drawn by korvo_skingen,
# the key bindings and the help guide copied, the program linked.
foreach(step "korvo_skingen" "resources/Binding\\ Data.xml" "Korvo\\ Documentation/KorvoDocs.html" "-o app/korvo ")
  string(FIND "${plan}" "${step}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "building korvo alone does not run the step of \"${step}\":\n${plan}")
  endif()
endforeach()
message(STATUS "building korvo alone draws the skin and copies the key bindings and the help guide")

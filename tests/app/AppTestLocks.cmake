# Run by ctest after the app tests were listed.
foreach(test IN LISTS app_window_tests_TESTS app_tick_tests_TESTS app_e2e_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "sound;display")
endforeach()
# The recordings, end to end and in-process, measure timing (frames against
# wall time, the flash against the click, tone levels and pitch): they run with no
# other test beside them, so that what they measure is the recorder and not
# the load of the run.
foreach(test IN LISTS app_window_tests_TESTS app_e2e_tests_TESTS)
  if(test MATCHES "^Recording\\." OR test MATCHES "/Pitch\\." OR test MATCHES "/HeldUp\\.")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()

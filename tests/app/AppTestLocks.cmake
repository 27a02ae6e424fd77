# Run by ctest after the app tests were listed.
foreach(test IN LISTS app_window_tests_TESTS app_tick_tests_TESTS app_e2e_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "sound;display")
endforeach()

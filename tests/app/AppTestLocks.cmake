# Run by ctest after the app tests were listed.
foreach(test IN LISTS app_window_tests_TESTS app_tick_tests_TESTS app_e2e_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "sound;display")
endforeach()
# The long runs of simulated devices on the fake clock play nothing and show
# no window (their window stays hidden, its sources replaced): they need
# neither the display nor the sound server to themselves, only the CPU, and
# run beside the others, one at a time.
foreach(test IN LISTS app_tick_tests_TESTS)
  if(test MATCHES "^Devices/DevicesForAnHour\\." OR test MATCHES "^Deliveries/DriftingDevices\\.")
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "simulated")
  endif()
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
